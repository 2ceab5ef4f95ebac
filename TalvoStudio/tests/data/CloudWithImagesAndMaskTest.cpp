// The record of a shown cloud: the mask's decision order, the z range, the shared images and
// the masked cloud.

#include <TalvoStudio/CloudWithImagesAndMask.h>

#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/ExpectThrow.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace Talvo {
namespace {

// Stands for a missing depth, and in one case for an undefined contrast.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One point and the code it must get. Names such as "low contrast before range" mark points that
// meet two conditions, where the code tells which one is tested first.
struct MaskCase {
    const char* name;
    float z;
    float contrast;
    std::uint8_t red, green, blue;
    std::uint8_t code;
};

// Threshold 0.5, range 100 to 200.
const MaskCase maskCases[] = {
    {"usable", 150.0f, 0.9f, 10, 20, 30, MaskCode::Usable},
    {"white is saturated even without depth", nan, 0.0f, 255, 255, 255, MaskCode::Saturated},
    {"white is saturated even out of range", 500.0f, 0.9f, 255, 255, 255, MaskCode::Saturated},
    {"two channels at 255 are not saturated", 150.0f, 0.9f, 255, 255, 254, MaskCode::Usable},
    {"low contrast before range", 500.0f, 0.2f, 10, 20, 30, MaskCode::LowContrast},
    {"low contrast before missing depth", nan, 0.2f, 10, 20, 30, MaskCode::LowContrast},
    {"NaN contrast is not low", 150.0f, nan, 10, 20, 30, MaskCode::Usable},
    {"contrast equal to the threshold passes", 150.0f, 0.5f, 10, 20, 30, MaskCode::Usable},
    {"below the range", 99.9f, 0.9f, 10, 20, 30, MaskCode::OutOfRange},
    {"above the range", 200.1f, 0.9f, 10, 20, 30, MaskCode::OutOfRange},
    {"the minimum is in range", 100.0f, 0.9f, 10, 20, 30, MaskCode::Usable},
    {"the maximum is in range", 200.0f, 0.9f, 10, 20, 30, MaskCode::Usable},
    {"no depth", nan, 0.9f, 10, 20, 30, MaskCode::Irrelevant},
};

// The order is: all three channels at 255, then contrast below the threshold, then the depth. A
// white point at 500 with good contrast is therefore Saturated and not OutOfRange.
TEST(CloudWithImagesAndMask, MaskCodeOfEveryPointFollowsTheDecisionOrder)
{
    const int count = int(std::size(maskCases));
    // A single row, so that column i of the mask and of both images belongs to case i.
    PointCloud cloud{1, std::size_t(count)};
    for (int i = 0; i < count; ++i) {
        Point& p = cloud(std::size_t(i));
        p.z = maskCases[i].z;
        p.x = float(i);
        p.contrast = maskCases[i].contrast;
        p.setRgb(maskCases[i].red, maskCases[i].green, maskCases[i].blue);
    }
    const auto record = makeCloudWithImagesAndMask(cloud, 0.5f, 100.0f, 200.0f);
    const cv::Mat_<uchar> mask = record->mask();
    const cv::Mat_<float> depth = record->depthImage();
    const cv::Mat color = record->colorImage();
    ASSERT_EQ(mask.rows, 1);
    ASSERT_EQ(mask.cols, count);
    ASSERT_EQ(color.type(), CV_8UC3);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(maskCases[i].name);
        EXPECT_EQ(int(mask(0, i)), int(maskCases[i].code));
        // Compared as bits, because a NaN depth is unequal to itself and would fail a float
        // comparison.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(depth(0, i)), std::bit_cast<std::uint32_t>(maskCases[i].z));
        // The colour image holds its channels in OpenCV's order of blue, green, red, the reverse
        // of the table's.
        EXPECT_EQ(color.at<cv::Vec3b>(0, i), cv::Vec3b(maskCases[i].blue, maskCases[i].green, maskCases[i].red));
    }
    // The range covers points that the mask rejects too: 99.9 is OutOfRange, and 500 belongs to
    // saturated and low-contrast points. The cast matters because 99.9f widened to double differs
    // from the double 99.9.
    EXPECT_DOUBLE_EQ(record->zMin(), double(99.9f));
    EXPECT_DOUBLE_EQ(record->zMax(), 500.0);
    // The masked cloud is the cloud until the mask is applied.
    EXPECT_EQ(record->maskedPointCloud().dataPtr(), cloud.dataPtr());
}

// Points are numbered row by row: with three columns, index i lies at row i / 3 and column i % 3.
TEST(CloudWithImagesAndMask, ImagesFollowRowsAndColumns)
{
    PointCloud cloud{2, 3};
    for (int i = 0; i < 6; ++i) {
        cloud(std::size_t(i)).z = float(10 * i);
        cloud(std::size_t(i)).contrast = 1.0f;
        cloud(std::size_t(i)).setRgb(std::uint8_t(i), std::uint8_t(2 * i), std::uint8_t(3 * i));
    }
    const auto record = makeCloudWithImagesAndMask(cloud, 0.0f, 0.0f, 35.0f);
    // Row 1, column 2 is index 5, so its depth is 10 x 5 = 50.
    EXPECT_EQ(record->depthImage()(1, 2), 50.0f);
    // Index 3 was given red 3, green 6 and blue 9, which reads 9, 6, 3 in the image.
    EXPECT_EQ(record->colorImage().at<cv::Vec3b>(1, 0), cv::Vec3b(9, 6, 3));
    // Index 3 has depth 30, inside the maximum of 35, and index 4 has depth 40, beyond it.
    EXPECT_EQ(int(record->mask()(1, 0)), int(MaskCode::Usable));
    EXPECT_EQ(int(record->mask()(1, 1)), int(MaskCode::OutOfRange));
}

// With no depth to take in, the minimum stays at plus infinity and the maximum at minus infinity.
// Code that uses the range must expect a minimum above the maximum.
TEST(CloudWithImagesAndMask, CloudWithoutDepthHasAnEmptyRange)
{
    PointCloud cloud{2, 2};
    for (int i = 0; i < 4; ++i) {
        cloud(std::size_t(i)).z = nan;
        cloud(std::size_t(i)).contrast = 1.0f;
    }
    // Index 3 is row 1, column 1. Its white colour decides before its missing depth does.
    cloud(3).setRgb(255, 255, 255);
    const auto record = makeCloudWithImagesAndMask(cloud, 0.1f, -1.0f, 1.0f);
    EXPECT_EQ(record->zMin(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(record->zMax(), -std::numeric_limits<double>::infinity());
    const cv::Mat_<uchar> mask = record->mask();
    EXPECT_EQ(int(mask(0, 0)), int(MaskCode::Irrelevant));
    EXPECT_EQ(int(mask(1, 0)), int(MaskCode::Irrelevant));
    EXPECT_EQ(int(mask(1, 1)), int(MaskCode::Saturated));
}

// setPointCloud() stores the empty cloud before it throws, so a caller that catches the exception
// does not get the former cloud back.
TEST(CloudWithImagesAndMask, EmptyCloudIsRefusedAfterBothCloudsWereSet)
{
    const char* text = "Parameter 'cloud' was invalid. A valid pointer was expected, but the parameter was null.";
    Testing::expectThrowWithText<ArgumentNullException>(
        [] { makeCloudWithImagesAndMask(PointCloud(), 0.0f, 0.0f, 1.0f); }, text);

    CloudWithImagesAndMask record;
    // Starting with one point makes the emptiness checked below a result of the refused call and
    // not of a new record.
    record.setPointCloud(PointCloud{1, 1});
    PointCloud empty;
    Testing::expectThrowWithText<ArgumentNullException>([&] { record.setPointCloud(empty); }, text);
    EXPECT_TRUE(record.pointCloud().isEmpty());
    EXPECT_TRUE(record.maskedPointCloud().isEmpty());
}

// applyMask() writes to a copy, since the caller's cloud shares its points with the record. Masked
// points lose x, y and z but keep contrast and colour.
TEST(CloudWithImagesAndMask, AppliedMaskInvalidatesOnlyMaskedPointsOfACopy)
{
    PointCloud cloud{2, 2};
    for (int i = 0; i < 4; ++i) {
        Point& p = cloud(std::size_t(i));
        p.x = float(i);
        p.y = float(-i);
        p.z = 100.0f + float(i);
        p.contrast = 0.25f * float(i);
        p.setRgba(std::uint8_t(i), 2, 3, 4);
    }
    CloudWithImagesAndMask record;
    record.setPointCloud(cloud);
    // A mask with a row stride of its own: a view into a wider matrix.
    cv::Mat_<uchar> wide(2, 5, uchar(0));
    // The view is two columns wide, but its rows lie five bytes apart. Read as four bytes in a row
    // it would give 0, OutOfRange, 0, 0, and the masked point at index 2 would be missed.
    cv::Mat_<uchar> mask = wide(cv::Rect(1, 0, 2, 2));
    mask(0, 1) = MaskCode::OutOfRange;
    mask(1, 0) = MaskCode::Irrelevant;
    wide(0, 0) = wide(1, 3) = MaskCode::LowContrast; // outside the view
    record.setMask(mask);
    // A deep copy to compare with: a plain copy would share the points and change along with them.
    const PointCloud before = cloud.clone();
    record.applyMask();

    const PointCloud masked = record.maskedPointCloud();
    ASSERT_NE(masked.dataPtr(), cloud.dataPtr());
    EXPECT_EQ(std::memcmp(cloud.dataPtr(), before.dataPtr(), 4 * sizeof(Point)), 0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Point& p = masked(std::size_t(i));
        const Point& q = cloud(std::size_t(i));
        EXPECT_EQ(p.contrast, q.contrast);
        EXPECT_EQ(p.rgba, q.rgba);
        // Indices 1 and 2 are the mask's (0, 1) and (1, 0) in a cloud two columns wide.
        if (i == 1 || i == 2) {
            // The exact bits of the quiet NaN are required, not just any NaN.
            for (float v : {p.x, p.y, p.z})
                EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x7FC00000u);
        } else {
            EXPECT_EQ(std::memcmp(&p, &q, sizeof(Point)), 0);
        }
    }
    // The record's mask shares its pixels with the caller's.
    EXPECT_EQ(record.mask().data, mask.data);
}

// setMask() takes a mask of any size here, and the comparison with the cloud comes in applyMask().
// It fails before a copy replaces the masked cloud, which still shares the original's points.
TEST(CloudWithImagesAndMask, MaskSmallerThanTheCloudIsRefused)
{
    CloudWithImagesAndMask record;
    record.setPointCloud(PointCloud{3, 3});
    record.setMask(cv::Mat_<uchar>(2, 3, uchar(0)));
    Testing::expectThrowWithText<ArgumentInvalidException>([&] { record.applyMask(); },
        "The mask does not cover the point cloud. Invalid parameter: mask: 2x3");
    EXPECT_EQ(record.maskedPointCloud().dataPtr(), record.pointCloud().dataPtr());
}

} // namespace
} // namespace Talvo
