#include <TalvoCommon/InternalExceptions.h>

#include <TalvoTesting/CapturingLogger.h>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <string>

namespace Talvo {
namespace {

// A matrix argument is written with OpenCV's own matrix format.
TEST(ArgumentInvalidException, CarriesAMatrixInOpenCVsFormat)
{
    const Testing::CapturingLogger log;
    const cv::Mat matrix = (cv::Mat_<float>(2, 2) << 1.5f, 2.0f, -3.0f, 4.25f);
    const ArgumentInvalidException e("Not a rotation", "rotation", matrix);
    EXPECT_EQ(std::string(e.what()), "Not a rotation. Invalid parameter: rotation: [1.5, 2;\n -3, 4.25]");
}

} // namespace
} // namespace Talvo
