#pragma once

#include "ProjectorCameraCalibration.h"

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/TemporaryFolder.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Talvo::GcpsTesting {

// Tests whose code under test logs: the capturing logger stands in for the application's.
class LoggedTest : public ::testing::Test {
protected:
    Testing::CapturingLogger logger;
};

// Every parameter of the calibration equals the rig's, rounded to single precision.
inline void expectRig(const ProjectorCameraCalibration& calibration, const Testing::SyntheticRig& rig)
{
    EXPECT_EQ(calibration.rotation(), cv::Matx33f(rig.rotation));
    EXPECT_EQ(calibration.translation(), cv::Vec3f(rig.translation));
    EXPECT_EQ(calibration.fundamentalMatrix(), cv::Matx33f(rig.fundamentalMatrix()));
    const std::pair<const CameraCalibration*, const Testing::LensModel*> devices[]
        = {{calibration.cameraCalibration().get(), &rig.camera},
            {calibration.projectorCalibration().get(), &rig.projector}};
    for (const auto& [model, lens] : devices) {
        EXPECT_EQ(model->cameraMatrix(), cv::Matx33f(lens->matrix()));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(model->distortionCoefficients()[i], float(lens->kc[std::size_t(i)]));
        EXPECT_EQ(model->width(), lens->width);
        EXPECT_EQ(model->height(), lens->height);
    }
}

// The standard rig at each temperature. Unless the geometry is under test, its projector is
// cropped to a few columns and rows, which keeps the device tables small.
inline std::vector<Testing::SyntheticRig> rigsAt(const std::vector<double>& temperatures, bool wholeProjector = false)
{
    std::vector<Testing::SyntheticRig> rigs;
    for (const double t : temperatures) {
        rigs.push_back(Testing::SyntheticRig::atTemperature(t));
        if (!wholeProjector) {
            rigs.back().projector.width = 64;
            rigs.back().projector.height = 48;
        }
    }
    return rigs;
}

inline std::vector<std::string> textsOf(const std::vector<Testing::SyntheticRig>& rigs)
{
    std::vector<std::string> texts;
    for (const auto& rig : rigs)
        texts.push_back(rig.yamlText());
    return texts;
}

} // namespace Talvo::GcpsTesting
