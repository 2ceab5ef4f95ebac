/*
 * Checks which display geometry a probe settles on, and that constructing it leaves the window
 * closed. The first test passes monitor lists straight to the constructor, so it needs no real
 * display; the other two construct the probe without a list, once with DISPLAY withheld and once
 * under an X server. All three compare the result through one shared helper.
 */
#include "decoding/StructuredLightWindowOpenCV.h"

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Talvo {
namespace {

struct Expected {
    // Size is unsigned but position is signed, because a monitor left of or above the desktop
    // origin has negative coordinates.
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t x;
    std::int32_t y;
};

void expectProbe(const StructuredLightWindowOpenCV& probe, const Expected& e)
{
    EXPECT_EQ(probe.width, e.width);
    EXPECT_EQ(probe.height, e.height);
    EXPECT_EQ(probe.x, e.x);
    EXPECT_EQ(probe.y, e.y);
    EXPECT_EQ(probe.windowOpen, 0);
}

TEST(StructuredLightWindow, TakesTheSecondMonitorOfTheList)
{
    struct Case {
        const char* name;
        std::vector<MonitorGeometry> monitors;
        Expected probe;
        std::vector<std::string> log;
    };
    const MonitorGeometry primary{0, 0, 1920, 1080};
    // Selection goes by list position: with three monitors the probe takes index 1, 1280x800 at
    // (-1280,-200), and ignores the 1024x768 one after it. Fewer than two leave 800x600 at (0,0)
    // and log nothing.
    const std::vector<Case> cases = {
        {"no monitor", {}, {800, 600, 0, 0}, {}},
        {"one monitor", {primary}, {800, 600, 0, 0}, {}},
        {"projector right of the desktop", {primary, {1920, 0, 912, 1140}}, {912, 1140, 1920, 0},
            {"Found secondary display (Win32) - 912x1140 @ virtual position (1920,0)"}},
        {"projector left of and above the desktop", {primary, {-1280, -200, 1280, 800}, {1920, 0, 1024, 768}},
            {1280, 800, -1280, -200}, {"Found secondary display (Win32) - 1280x800 @ virtual position (-1280,-200)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the probe, whose constructor writes the message.
        Testing::CapturingLogger logger;
        const StructuredLightWindowOpenCV probe(c.monitors);
        expectProbe(probe, c.probe);
        EXPECT_EQ(logger.messages(), c.log);
        // front() on an empty list is undefined, so the silent cases skip the level check.
        if (!c.log.empty()) {
            EXPECT_EQ(logger.records().front().level, 1);
        }
    }
}

TEST(StructuredLightWindow, KeepsTheDefaultsWithoutADisplay)
{
    Testing::ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    Testing::CapturingLogger logger;
    EXPECT_TRUE(queryMonitors().empty());
    const StructuredLightWindowOpenCV probe;
    expectProbe(probe, {800, 600, 0, 0});
    EXPECT_TRUE(logger.messages().empty());
}

// Runs on an X server of its own (one virtual screen, one monitor) as its own test; skipped elsewhere.
TEST(StructuredLightWindowUnderX, OneMonitorKeepsTheDefaults)
{
    if (std::getenv("DISPLAY") == nullptr || std::getenv("TALVO_XVFB") == nullptr)
        GTEST_SKIP() << "needs the X server of its own test";
    Testing::CapturingLogger logger;
    const std::vector<MonitorGeometry> monitors = queryMonitors();
    // ASSERT rather than EXPECT, since the next lines index element 0.
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_GT(monitors[0].width, 0u);
    EXPECT_GT(monitors[0].height, 0u);
    const StructuredLightWindowOpenCV probe;
    expectProbe(probe, {800, 600, 0, 0});
    EXPECT_TRUE(logger.messages().empty());
}

} // namespace
} // namespace Talvo
