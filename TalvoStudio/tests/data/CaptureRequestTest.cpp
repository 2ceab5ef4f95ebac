/*
 * Checks the values a new capture request starts with and the order in which captureKind() picks
 * its kind: raw wins over live, live over HDR, and a request with none of these is a single
 * capture.
 */
#include <TalvoStudio/CaptureRequest.h>

#include <gtest/gtest.h>

namespace Talvo {
namespace {

TEST(FrameSpec, FreshRequestIsASingleCaptureAtFullBrightness)
{
    const FrameSpec spec;
    EXPECT_FALSE(spec.raw);
    EXPECT_FALSE(spec.live);
    EXPECT_TRUE(spec.useMaxBrightness);
    EXPECT_EQ(spec.brightness, 1.0f);
    EXPECT_EQ(spec.exposureTime, 0);
    EXPECT_EQ(spec.iris, 0u);
    EXPECT_TRUE(spec.irisHDRValues.empty());
    EXPECT_EQ(captureKind(spec), CaptureKind::Single);
}

TEST(FrameSpec, RequestsAreDispatchedRawLiveHdrSingle)
{
    struct Case {
        bool raw, live;
        std::vector<std::uint64_t> iris;
        CaptureKind expected;
    };
    // The first three rows clear one flag at a time with the same two iris values, so each shows
    // what the flag above it was hiding. One value, as in {7}, is not yet HDR.
    const Case cases[] = {
        {true, true, {1, 2}, CaptureKind::Raw},
        {false, true, {1, 2}, CaptureKind::Live},
        {false, false, {1, 2}, CaptureKind::HDR},
        {false, false, {7}, CaptureKind::Single},
        {false, false, {}, CaptureKind::Single},
    };
    for (const Case& c : cases) {
        FrameSpec spec;
        spec.raw = c.raw;
        spec.live = c.live;
        spec.irisHDRValues = c.iris;
        EXPECT_EQ(captureKind(spec), c.expected) << c.raw << c.live << c.iris.size();
    }
}

} // namespace
} // namespace Talvo
