#include "ProjectorCameraCalibration.h"

#include "GcpsTestSupport.h"

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>

#include <functional>
#include <fstream>

using namespace Talvo;
using Talvo::GcpsTesting::expectRig;
using Talvo::GcpsTesting::thrownChain;
using Talvo::Testing::SyntheticRig;
using Talvo::Testing::YamlEntries;

namespace {

cv::Mat& entry(YamlEntries& entries, const std::string& key)
{
    for (auto& [name, value] : entries) {
        if (name == key)
            return value;
    }
    throw std::logic_error("no entry " + key);
}

void drop(YamlEntries& entries, const std::string& key)
{
    std::erase_if(entries, [&](const auto& e) { return e.first == key; });
}

struct YamlCase {
    const char* name;
    std::function<void(YamlEntries&)> change;
    // Empty: the file loads. Otherwise the start of the cause nested in the reader's error.
    std::string cause;
};

void PrintTo(const YamlCase& c, std::ostream* os)
{
    *os << c.name;
}

class YamlCalibrationFile : public GcpsTesting::LoggedTest, public testing::WithParamInterface<YamlCase> {};

TEST_P(YamlCalibrationFile, LoadsOrExplainsWhyNot)
{
    const SyntheticRig rig = SyntheticRig::standard();
    YamlEntries entries = rig.yamlEntries();
    GetParam().change(entries);
    GcpsTesting::TemporaryDirectory folder;
    const std::string path = folder.file("calib_data.yml");
    std::ofstream(path) << Testing::toYamlText(entries);

    ProjectorCameraCalibration calibration;
    if (GetParam().cause.empty()) {
        calibration.loadFromYaml(path, false);
        expectRig(calibration, rig);
        EXPECT_EQ(calibration.temperature(), 20.0);
        EXPECT_TRUE(logger.contains(1, "Successfully read calibration data from file " + path));
        return;
    }
    const auto chain = thrownChain<RuntimeException>([&] { calibration.loadFromYaml(path, false); });
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Error while reading calibration data from " + path + ".");
    EXPECT_EQ(chain[1].rfind(GetParam().cause, 0), 0u) << chain[1];
}

INSTANTIATE_TEST_SUITE_P(
    Files, YamlCalibrationFile,
    testing::Values(
        YamlCase{"DoublePrecision", [](YamlEntries&) {}, ""},
        YamlCase{"SinglePrecision",
                 [](YamlEntries& e) {
                     for (auto& [key, m] : e) {
                         if (m.depth() == CV_64F)
                             m.convertTo(m, CV_32F);
                     }
                 },
                 ""},
        YamlCase{"DistortionAsColumn", [](YamlEntries& e) { entry(e, "cam_kc") = entry(e, "cam_kc").t(); }, ""},
        YamlCase{"ExtraKeysAreIgnored", [](YamlEntries& e) { e.emplace_back("serial", cv::Mat::zeros(2, 2, CV_8U)); }, ""},
        YamlCase{"MissingCameraMatrix", [](YamlEntries& e) { drop(e, "cam_KK"); },
                 "A 3x3 matrix was expected, but a matrix of invalid dimension was specified. Invalid parameter: KK:"},
        YamlCase{"ProjectorMatrixOfWrongShape", [](YamlEntries& e) { entry(e, "proj_KK") = cv::Mat::eye(3, 4, CV_64F); },
                 "A 3x3 matrix was expected"},
        YamlCase{"MissingProjectorDistortion", [](YamlEntries& e) { drop(e, "proj_kc"); },
                 "The distortion coefficient matrix must have the dimensions 1x5 or 5x1. Invalid parameter: kc:"},
        YamlCase{"TranslationAsRow", [](YamlEntries& e) { entry(e, "T") = entry(e, "T").t(); }, "OpenCV("},
        YamlCase{"MissingRotation", [](YamlEntries& e) { drop(e, "R"); }, "OpenCV("},
        YamlCase{"FundamentalMatrixOfWrongShape", [](YamlEntries& e) { entry(e, "F") = cv::Mat::eye(2, 3, CV_64F); },
                 "OpenCV("},
        YamlCase{"MissingCameraImageSize", [](YamlEntries& e) { drop(e, "cam_image_size"); },
                 "The image size must be a 2x1 matrix of 32-bit integers. Invalid parameter: cam_image_size:"},
        YamlCase{"ShortProjectorImageSize", [](YamlEntries& e) { entry(e, "proj_image_size") = cv::Mat_<int>(1, 1, 1140); },
                 "The image size must be a 2x1 matrix of 32-bit integers. Invalid parameter: proj_image_size:"},
        YamlCase{"ImageSizeInDoublePrecision",
                 [](YamlEntries& e) { entry(e, "cam_image_size").convertTo(entry(e, "cam_image_size"), CV_64F); },
                 "The image size must be a 2x1 matrix of 32-bit integers."}),
    [](const testing::TestParamInfo<YamlCase>& info) { return std::string(info.param.name); });

class YamlCalibrationText : public GcpsTesting::LoggedTest {};

TEST_F(YamlCalibrationText, LoadsFromMemoryAndLogsTheResolutionsWidthFirst)
{
    const SyntheticRig rig = SyntheticRig::standard(1200, 1920);
    ProjectorCameraCalibration calibration;
    calibration.loadFromYaml(rig.yamlText(), true);
    expectRig(calibration, rig);
    EXPECT_EQ(calibration.cameraCalibration()->width(), 1920);
    EXPECT_EQ(calibration.cameraCalibration()->height(), 1200);
    EXPECT_EQ(logger.messages(),
              (std::vector<std::string>{"Calibrated camera has resolution 1920x1200",
                                        "Calibrated projector has resolution 912x1140",
                                        "Successfully read calibration data from memory in YAML format"}));
}

TEST_F(YamlCalibrationText, ErrorsNameMemoryOrThePath)
{
    const std::string text = SyntheticRig::standard().yamlText();
    ASSERT_EQ(text.rfind("%YAML", 0), 0u);
    ProjectorCameraCalibration calibration;

    // The reader of in-memory texts needs the "%YAML" header.
    auto chain = thrownChain<RuntimeException>([&] { calibration.loadFromYaml(text.substr(text.find('\n') + 1), true); });
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Error while reading calibration data from memory.");

    chain = thrownChain<RuntimeException>([&] { calibration.loadFromYaml("", true); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain[0], "Error while reading calibration data from memory.");

    GcpsTesting::TemporaryDirectory folder;
    const std::string missing = folder.file("absent.yml");
    chain = thrownChain<RuntimeException>([&] { calibration.loadFromYaml(missing, false); });
    EXPECT_EQ(chain, (std::vector<std::string>{"Error while reading calibration data from " + missing + ".",
                                               "Could not open file: " + missing}));
}

} // namespace
