/*
 * Checks the memory layout of an ImageSet and the sizes its constructor refuses. All images lie
 * back to back in one shared buffer, each cv::Mat being a view at a multiple of bytesPerImage, so
 * the total byte count has to fit a signed 32-bit integer.
 */
#include <TalvoAPI/ImageSet.h>

#include <TalvoCommon/InternalExceptions.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace Talvo {
namespace {

TEST(ImageSet, OneContinuousAllocationImageAfterImage)
{
    // bytesPerImage is cols * rows * channels, so 4 x 2 in colour gives 24. It is set even for a
    // count of 0, where the loop over the images checks nothing.
    const struct {
        std::int32_t count, cols, rows;
        ImageType type;
        int matType;
        std::int32_t bytesPerImage;
    } table[] = {
        {3, 4, 2, ImageType::COLOR, CV_8UC3, 24},
        {2, 5, 3, ImageType::RAW, CV_8UC1, 15},
        {1, 7, 1, ImageType::GRAY, CV_8UC1, 7},
        {0, 4, 2, ImageType::GRAY, CV_8UC1, 8},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.count);
        const ImageSet set(row.count, row.cols, row.rows, row.type);
        EXPECT_EQ(set.type, row.type);
        EXPECT_EQ(set.bytesPerImage, row.bytesPerImage);
        ASSERT_EQ(set.images.size(), static_cast<std::size_t>(row.count));
        for (std::int32_t i = 0; i < row.count; ++i) {
            const cv::Mat& image = set.images[i];
            EXPECT_EQ(image.rows, row.rows);
            EXPECT_EQ(image.cols, row.cols);
            EXPECT_EQ(image.type(), row.matType);
            EXPECT_TRUE(image.isContinuous());
            EXPECT_EQ(image.data, set.data.get() + i * row.bytesPerImage);
        }
    }

    // Copies share the pixels.
    ImageSet set(2, 3, 1, ImageType::GRAY);
    set.images[1].setTo(cv::Scalar(9));
    const ImageSet copy = set;
    EXPECT_EQ(copy.data.get(), set.data.get());
    // Each image has 3 * 1 bytes, so byte 3 is the first pixel of the second image, the one filled
    // with 9.
    EXPECT_EQ(copy.data[3], 9);
}

TEST(ImageSet, RefusesSizesThatAreNegativeOrBeyondThirtyTwoBitsBeforeAllocating)
{
    // Each limit is the 32-bit maximum divided by the sizes already accepted, in the order
    // channels, cols, rows, count: 1920 * 1200 * 3 is 6912000 bytes, and 2147483647 / 6912000
    // gives 310 images. A negative size is reported against the full range instead, so a count of
    // -1 shows 2147483647 although 4 x 2 gray images would allow fewer.
    constexpr std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const struct {
        std::int32_t count, cols, rows;
        ImageType type;
        std::string expected;
    } table[] = {
        {-1, 4, 2, ImageType::GRAY,
            "Parameter 'count' was invalid. The valid value range for the parameter is [0, 2147483647] but the passed "
            "value was: -1"},
        {1, -4, 2, ImageType::GRAY,
            "Parameter 'cols' was invalid. The valid value range for the parameter is [0, 2147483647] but the passed "
            "value was: -4"},
        {1, 4, -2, ImageType::GRAY,
            "Parameter 'rows' was invalid. The valid value range for the parameter is [0, 2147483647] but the passed "
            "value was: -2"},
        // 370 colour images of 1920 x 1200 would wrap a 32-bit product.
        {370, 1920, 1200, ImageType::COLOR,
            "Parameter 'count' was invalid. The valid value range for the parameter is [0, 310] but the passed value "
            "was: 370"},
        {1, 65536, 32768, ImageType::GRAY,
            "Parameter 'rows' was invalid. The valid value range for the parameter is [0, 32767] but the passed value "
            "was: 32768"},
        {1, big, 1, ImageType::COLOR,
            "Parameter 'cols' was invalid. The valid value range for the parameter is [0, 715827882] but the passed "
            "value was: 2147483647"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.expected);
        try {
            ImageSet(row.count, row.cols, row.rows, row.type);
            ADD_FAILURE() << "made";
        } catch (const ArgumentOutOfRangeException& e) {
            EXPECT_EQ(std::string(e.what()), row.expected);
        }
    }
    // An image of 2147483647 bytes just fits the limit, and none of them makes an empty buffer, so
    // nothing is refused.
    EXPECT_NO_THROW(ImageSet(0, big, 1, ImageType::GRAY));
}

} // namespace
} // namespace Talvo
