// The measurement's own rules: where its calibration comes from and for which image size, how
// it names its methods, and its host processing path.

#include "measurement/GcpsMeasurementAMP.h"

#include "ProjectorCameraCalibrationAMP.h"
#include "ProjectorCameraCalibrationMultiTempAMP.h"

#include <TalvoCommon/Exception.h>
#include <TalvoParallel/Array.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/SyntheticRig.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>
#include <ncFile.h>

#include <functional>
#include <string>
#include <vector>

namespace Talvo {
namespace {

using Testing::SyntheticRig;

constexpr int kRows = 24;
constexpr int kCols = 32;

// Gives tests the members that only the measurement itself reads.
class OpenMeasurement : public GcpsMeasurementAMP {
public:
    std::uint32_t method() const { return calibrationMethod; }
    const std::shared_ptr<ImageSet>& processedSet() const { return imageSet; }
};

class MeasurementTest : public ::testing::Test {
protected:
    // The rigs' calibration of each source kind, written into the test folder; the measurement
    // is set to load it.
    enum class Source { Yaml, Tdf, MultiTdf, StoredTexts };

    void useSource(Source source, const std::vector<SyntheticRig>& rigs)
    {
        const std::string yaml = folder.file("calib.yml");
        const std::string tdf = folder.file("calib.tdf");
        switch (source) {
        case Source::Yaml:
            rigs[0].writeYaml(yaml);
            measurement.setCalibrationFile(yaml);
            return;
        case Source::Tdf: {
            netCDF::NcFile file(tdf, netCDF::NcFile::replace);
            rigs[0].writeCalibrationGroup(file);
            measurement.setCalibrationFile(tdf);
            return;
        }
        case Source::MultiTdf: {
            netCDF::NcFile file(tdf, netCDF::NcFile::replace);
            Testing::writeMultiTemperatureGroup(file, rigs);
            measurement.setCalibrationMethodName("ProjectorCameraMultiTemp");
            measurement.setCalibrationFile(tdf);
            return;
        }
        case Source::StoredTexts: {
            std::vector<std::string> texts;
            for (const auto& rig : rigs)
                texts.push_back(rig.yamlText());
            measurement.setCalibrationMethodName("ProjectorCameraMultiTemp");
            measurement.setCalibrationInfo(Testing::calibrationIndexText(rigs));
            measurement.setCalibrationFiles(texts);
            return;
        }
        }
    }

    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    OpenMeasurement measurement;
};

class EverySource : public MeasurementTest, public testing::WithParamInterface<int> {
protected:
    Source source() const { return Source(GetParam()); }
};

// The tables are built for the images the measurement runs at: a calibration for another
// camera is refused before anything is allocated for it, from any source; one for the images'
// camera gives tables of their size.
TEST_P(EverySource, CalibrationForAnotherCameraIsRefusedBeforeAnythingIsAllocated)
{
    std::vector<SyntheticRig> rigs{SyntheticRig::atTemperature(20.0, 2 * kRows, 2 * kCols),
        SyntheticRig::atTemperature(30.0, 2 * kRows, 2 * kCols)};
    for (auto& rig : rigs) {
        rig.projector.width = 64;
        rig.projector.height = 48;
    }
    useSource(source(), rigs);
    const std::uint64_t before = Parallel::arraysCreated();
    Testing::expectThrowWithText<RuntimeException>([&] { measurement.initialize(kRows, kCols); },
        "The calibration is for a camera of " + std::to_string(2 * kCols) + "x" + std::to_string(2 * kRows)
            + " pixels, but the images have " + std::to_string(kCols) + "x" + std::to_string(kRows) + " pixels.");
    EXPECT_EQ(Parallel::arraysCreated(), before);

    for (auto& rig : rigs)
        rig = [&] {
            SyntheticRig fitting = SyntheticRig::atTemperature(rig.temperature, kRows, kCols);
            fitting.projector = rig.projector;
            return fitting;
        }();
    useSource(source(), rigs);
    measurement.initialize(kRows, kCols);
    const auto data = measurement.calibrationData();
    std::vector<const ProjectorCameraCalibrationAMP*> prepared;
    if (const auto* single = dynamic_cast<const ProjectorCameraCalibrationAMP*>(data.get()))
        prepared.push_back(single);
    if (const auto* set = dynamic_cast<const ProjectorCameraCalibrationMultiTempAMP*>(data.get()))
        for (const auto& member : set->calibrations())
            prepared.push_back(member.get());
    ASSERT_FALSE(prepared.empty());
    for (const auto* calibration : prepared) {
        ASSERT_TRUE(calibration->cameraUndistortionTable());
        EXPECT_EQ(calibration->cameraUndistortionTable()->getExtent(), Parallel::Extent<3>(kRows, kCols, 2));
    }
}

std::string sourceName(const testing::TestParamInfo<int>& info)
{
    const char* const names[] = {"Yaml", "Tdf", "MultiTdf", "StoredTexts"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Sources, EverySource, testing::Range(0, 4), sourceName);

} // namespace
} // namespace Talvo
