#pragma once

#include "ProjectorCameraCalibration.h"

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/SyntheticRig.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

namespace Talvo::GcpsTesting {

// A fresh folder for the files of one test, removed with its content afterwards.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvo-gcps-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("Could not create a temporary directory");
        root = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    std::string file(const std::string& name) const { return (root / name).string(); }

private:
    std::filesystem::path root;
};

// The texts of an exception and of its nested causes, outermost first.
inline void collectChain(const std::exception& e, std::vector<std::string>& texts)
{
    texts.push_back(e.what());
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& inner) {
        collectChain(inner, texts);
    } catch (...) {
        texts.push_back("(not a standard exception)");
    }
}

// Runs `action`, which must throw an exception of type Outer; returns the texts of its chain
// (empty, with a test failure, when it throws nothing or something else).
template <class Outer, class Action>
std::vector<std::string> thrownChain(Action&& action)
{
    std::vector<std::string> texts;
    try {
        action();
        ADD_FAILURE() << "expected an exception of type " << typeid(Outer).name();
    } catch (const Outer& e) {
        collectChain(e, texts);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception " << typeid(e).name() << ": " << e.what();
    }
    return texts;
}

// Runs `action`, which must throw Outer with exactly `message` as its own text.
template <class Outer, class Action>
void expectThrowWithText(Action&& action, const std::string& message)
{
    const std::vector<std::string> chain = thrownChain<Outer>(std::forward<Action>(action));
    if (!chain.empty()) {
        EXPECT_EQ(chain.front(), message);
    }
}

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
    const std::pair<const CameraCalibration*, const Testing::LensModel*> devices[] = {
        {calibration.cameraCalibration().get(), &rig.camera}, {calibration.projectorCalibration().get(), &rig.projector}};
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
