/*
 * Exercises a camera model that keeps its matrix and distortion coefficients in single precision
 * and builds a map from each pixel to undistorted normalized coordinates. Most tests start from
 * one small lens, set a resolution, build the map and then query it. They pin down that refused
 * input leaves earlier state alone, that a map is built only on request, and that lookups need
 * one. The map is checked by sending its elements back through the forward distortion, not against
 * stored numbers.
 */
#include "CameraCalibration.h"

#include "GcpsTestSupport.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace Talvo;

namespace {

// A small device with its principal point off the centre.
CameraCalibration lens(
    float skew = 0.0f, cv::Vec<float, 5> kc = cv::Vec<float, 5>::all(0.0f), int width = 40, int height = 30)
{
    CameraCalibration model;
    // The two focal lengths differ, as do the two centre coordinates, so mixing up the axes
    // changes the results. The outer parentheses make the comma list one argument.
    model.setCameraMatrix((cv::Mat_<double>(3, 3) << 50.0, skew, 21.5, 0.0, 52.0, 13.25, 0.0, 0.0, 1.0));
    // The inner matrix only points into the parameter kc; the clone owns its data, so nothing can
    // refer to kc after the return.
    model.setDistortionCoefficients(cv::Mat(1, 5, CV_32F, kc.val).clone());
    model.setResolution(width, height);
    return model;
}

// Inverts the camera matrix from the bottom up, as x needs y to take out the skew. With a skew of
// 2, pixel (31.5, 39.25) gives y = 26 / 52 = 0.5 and x = 10 / 50 - (2 / 50) * 0.5 = 0.18. The map
// test compares this exactly, so reordering the terms can change the last bit and fail it.
cv::Point2f normalized(const CameraCalibration& model, float u, float v)
{
    const cv::Matx33f& k = model.cameraMatrix();
    const float yd = (v - k(1, 2)) / k(1, 1);
    return {(u - k(0, 2)) / k(0, 0) - (k(0, 1) / k(0, 0)) * yd, yd};
}

TEST(CameraCalibration, AcceptsMatricesOfAnyNumericTypeAndStoresSinglePrecision)
{
    CameraCalibration model;
    model.setCameraMatrix((cv::Mat_<double>(3, 3) << 1000.1234567, 0.5, 640.25, 0, 1001.0, 480.75, 0, 0, 1));
    EXPECT_EQ(model.cameraMatrix()(0, 0), 1000.1234567f);
    EXPECT_EQ(model.cameraMatrix()(0, 1), 0.5f);
    EXPECT_EQ(model.cameraMatrix()(1, 2), 480.75f);

    // An integer column here and a double row below: both orientations and both conversions must
    // end in the same five floats.
    model.setDistortionCoefficients((cv::Mat_<int>(5, 1) << 1, 2, 3, 4, 5));
    EXPECT_EQ(model.distortionCoefficients(), (cv::Vec<float, 5>(1, 2, 3, 4, 5)));
    model.setDistortionCoefficients((cv::Mat_<double>(1, 5) << -0.1, 0.01, 0.001, -0.002, 0.3));
    EXPECT_EQ(model.distortionCoefficients(), (cv::Vec<float, 5>(-0.1f, 0.01f, 0.001f, -0.002f, 0.3f)));
}

TEST(CameraCalibration, RefusesMatricesOfTheWrongShapeAndKeepsItsValues)
{
    CameraCalibration model = lens();
    // Copies, so the comparison at the end is with the values from before the refused calls.
    const cv::Matx33f before = model.cameraMatrix();
    const cv::Vec<float, 5> coefficients = model.distortionCoefficients();

    struct Refusal {
        std::function<void(const cv::Mat&)> set;
        std::vector<cv::Mat> matrices;
        std::string message;
    };
    const Refusal refusals[] = {
        {[&](const cv::Mat& m) { model.setCameraMatrix(m); },
            {cv::Mat(3, 1, CV_64F, cv::Scalar(1)), cv::Mat(), cv::Mat(4, 4, CV_32F, cv::Scalar(0))},
            "A 3x3 matrix was expected, but a matrix of invalid dimension was specified. Invalid parameter: KK: "},
        {[&](const cv::Mat& m) { model.setDistortionCoefficients(m); },
            {cv::Mat(2, 5, CV_64F, cv::Scalar(1)), cv::Mat(1, 4, CV_32F, cv::Scalar(0)), cv::Mat()},
            "The distortion coefficient matrix must have the dimensions 1x5 or 5x1. Invalid parameter: kc: "},
    };
    for (const Refusal& refusal : refusals) {
        for (const cv::Mat& m : refusal.matrices) {
            // Caught by hand because the start of the message is compared too; the rest of it
            // depends on the matrix. An exception of another type leaves the test body and fails
            // it.
            try {
                refusal.set(m);
                ADD_FAILURE() << "accepted a " << m.rows << "x" << m.cols << " matrix";
            } catch (const ArgumentInvalidException& e) {
                EXPECT_EQ(std::string(e.what()).rfind(refusal.message, 0), 0u) << e.what();
            }
        }
    }
    // More than one channel fails the matrix library's own conversion check.
    EXPECT_THROW(model.setCameraMatrix(cv::Mat(3, 3, CV_32FC2, cv::Scalar(1, 2))), cv::Exception);
    // Seven calls have been refused by now, six from the table and the two-channel one, and none
    // may have written even part of its values.
    EXPECT_EQ(model.cameraMatrix(), before);
    EXPECT_EQ(model.distortionCoefficients(), coefficients);
}

struct MapCase {
    const char* name;
    cv::Vec<float, 5> kc;
    // Passed to initUndistortMap; a value below 1 turns undistortion off even when kc is not zero.
    int iterations;
};

class UndistortMap : public testing::TestWithParam<MapCase> {};

TEST_P(UndistortMap, InvertsTheDistortionAtEveryPixel)
{
    const MapCase& c = GetParam();
    CameraCalibration model = lens(0.0f, c.kc);
    model.initUndistortMap(c.iterations);
    const auto map = model.undistortMap();
    ASSERT_TRUE(map);
    // Rows follow the height and columns the width, so elements are addressed as (v, u).
    ASSERT_EQ(map->rows(), 30);
    ASSERT_EQ(map->cols(), 40);
    const bool plain = c.iterations < 1 || c.kc == cv::Vec<float, 5>::all(0.0f);
    for (int v = 0; v < map->rows(); ++v) {
        for (int u = 0; u < map->cols(); ++u) {
            const cv::Point2f element = (*map)(v, u);
            if (plain) {
                // Without undistortion the map is the plain normalisation of the pixel.
                EXPECT_EQ(element, normalized(model, float(u), float(v))) << u << "," << v;
            } else {
                // A round trip: the element becomes an ideal pixel, is distorted again and must
                // land on the pixel it was stored for. The inverse is found by iteration, hence a
                // tolerance of 0.002 pixels instead of equality.
                const cv::Point2f back = model.distortPoint(model.normalizedToPixel(element));
                EXPECT_NEAR(back.x, u, 2e-3) << u << "," << v;
                EXPECT_NEAR(back.y, v, 2e-3) << u << "," << v;
            }
        }
    }
}

// The first two cases take the exact comparison, one for zero coefficients and one for zero
// iterations; the other two take the round trip.
INSTANTIATE_TEST_SUITE_P(Lenses, UndistortMap,
    testing::Values(MapCase{"NoDistortion", cv::Vec<float, 5>::all(0.0f), 10},
        MapCase{"NoIterations", cv::Vec<float, 5>(-0.2f, 0.05f, 0.001f, 0.002f, 0.0f), 0},
        MapCase{"Radial", cv::Vec<float, 5>(-0.2f, 0.05f, 0.0f, 0.0f, 0.01f), 10},
        MapCase{"RadialAndTangential", cv::Vec<float, 5>(0.1f, -0.02f, 0.003f, -0.002f, 0.0f), 10}),
    [](const testing::TestParamInfo<MapCase>& info) { return std::string(info.param.name); });

TEST(CameraCalibration, RefusesAMapWithoutResolutionAndKeepsThePreviousOne)
{
    CameraCalibration model = lens();
    model.initUndistortMap(1);
    const auto previous = model.undistortMap();
    // The setter accepts a width of 0 and leaves the existing map in place; the refusal comes only
    // when a map is requested.
    model.setResolution(0, 30);
    Testing::expectThrowWithText<RuntimeException>([&] { model.initUndistortMap(1); },
        "Attempted to initialize an undistort map with illegal or unset camera resolution.");
    EXPECT_EQ(model.undistortMap(), previous);

    // A holder of the old map keeps it when a new one is built.
    model.setResolution(10, 5);
    model.initUndistortMap(1);
    // Holding the previous map keeps its address in use, so a different pointer proves that a new
    // map was made and the old one not overwritten.
    EXPECT_NE(model.undistortMap(), previous);
    EXPECT_EQ(previous->cols(), 40);
}

TEST(CameraCalibration, RefusesAMapWhoseElementsCannotBeIndexed)
{
    CameraCalibration model = lens();
    // Each side fits an int, but 70000 * 70000 = 4,900,000,000 elements exceed the 32-bit range.
    model.setResolution(70000, 70000);
    EXPECT_THROW(model.initUndistortMap(1), ArgumentOutOfRangeException);
    EXPECT_FALSE(model.undistortMap());
}

TEST(CameraCalibration, SkewIsRemovedOnTheWayInOnly)
{
    const CameraCalibration plain = lens();
    EXPECT_EQ(plain.distortPoint({7.0f, 20.0f}), cv::Point2f(7.0f, 20.0f));
    const CameraCalibration skewed = lens(2.0f);
    const cv::Point2f p = skewed.distortPoint({7.0f, 20.0f});
    // With no distortion, only the skew moves the point: x drops by 2 * 6.75 / 52, about 0.26,
    // because going back to pixels does not add the skew again.
    EXPECT_NEAR(p.x, 7.0f - 2.0f * (20.0f - 13.25f) / 52.0f, 1e-4);
    EXPECT_FLOAT_EQ(p.y, 20.0f);
}

TEST(CameraCalibration, LookupsClampToTheMap)
{
    CameraCalibration model = lens(0.0f, cv::Vec<float, 5>(-0.2f, 0.05f, 0.001f, 0.002f, 0.0f));
    EXPECT_THROW(model.lookupUndistortedNearest({0, 0}), LogicException);
    EXPECT_THROW(model.lookupUndistortedBilinear({0.0f, 0.0f}), LogicException);
    model.initUndistortMap(10);
    const auto& map = *model.undistortMap();
    const int rows = map.rows(), cols = map.cols();

    // Lookups take (x, y) but the map takes (row, column): x = -1 clamps to column 0 and y = 35 to
    // row 29.
    EXPECT_EQ(model.lookupUndistortedNearest({-1, rows + 5}), map(rows - 1, 0));
    EXPECT_EQ(model.lookupUndistortedNearest({cols, -7}), map(0, cols - 1));
    EXPECT_EQ(model.lookupUndistortedNearest({3, 4}), map(4, 3));

    EXPECT_EQ(model.lookupUndistortedBilinear({3.0f, 4.0f}), map(4, 3));
    // At x = 39.5 the right neighbour would be column 40; it clamps to 39, so both halves of the
    // blend are the same element.
    EXPECT_EQ(model.lookupUndistortedBilinear({cols - 0.5f, 4.0f}), map(4, cols - 1));
    EXPECT_EQ(model.lookupUndistortedBilinear({-3.0f, 4.0f}), map(4, 0));
    EXPECT_EQ(model.lookupUndistortedBilinear({3.0f, rows + 2.5f}), map(rows - 1, 3));

    // The fraction 0.25 in x weights columns 10 and 11 by 0.75 and 0.25; 0.5 in y weights rows 4
    // and 5 equally.
    const cv::Point2f between = model.lookupUndistortedBilinear({10.25f, 4.5f});
    const cv::Point2f expected
        = 0.5f * (0.75f * map(4, 10) + 0.25f * map(4, 11)) + 0.5f * (0.75f * map(5, 10) + 0.25f * map(5, 11));
    EXPECT_NEAR(between.x, expected.x, 1e-6);
    EXPECT_NEAR(between.y, expected.y, 1e-6);

    // NaN selects no cell. The returned y is the input's own 2.0, so the point is not interpolated
    // in the map.
    const cv::Point2f nanInput = model.lookupUndistortedBilinear({std::numeric_limits<float>::quiet_NaN(), 2.0f});
    EXPECT_TRUE(std::isnan(nanInput.x));
    EXPECT_EQ(nanInput.y, 2.0f);
}

} // namespace
