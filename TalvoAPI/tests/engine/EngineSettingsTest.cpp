// Setting changes on an initialised unit: exactly the appliers of the change mask, in mask
// order, and what each hands to the driver, the projector and the measurement.

#include "EngineTestSupport.h"

#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Talvo::EngineTesting {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One row per kind of change. The path and text go through FakeUnit::change on a connected unit,
// and an empty applier list, as for MaxIris, means the change must log no applier at all.
struct MaskCase {
    const char* name;
    const char* path;
    const char* text;
    // The strings are what FakeUnit::appliers leaves after cutting the 16 characters of "Apply
    // update to " from a log record, so a new wording of those records breaks every row that
    // expects one.
    std::vector<std::string> appliers;
};

class EngineApplierTable : public ::testing::TestWithParam<MaskCase> {};

TEST_P(EngineApplierTable, RunsTheAppliersOfTheMaskInOrder)
{
    FakeUnit unit;
    unit.connect();
    // ElementsAreArray compares order and length, so an extra or repeated applier fails too.
    // FakeUnit::connect has already cleared the log, which keeps the records of the bring-up out
    // of the comparison.
    EXPECT_THAT(unit.change(GetParam().path, GetParam().text), ElementsAreArray(GetParam().appliers));
}

// The same five records, in the same order, as a first connect logs. A change that ends in this
// list has brought the whole unit up again.
const std::vector<std::string> reinitialisation = {"system...", "camera...", "measurement...", "projector", "lens..."};

// Takes the first list by value, so the shared reinitialisation list stays as it is and the longer
// copy is returned.
std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// The name column becomes part of the test name, where GoogleTest takes only letters, digits and
// underscores, so a path with slashes cannot serve. The ColorMode row expects six records: the
// five of the reinitialisation, then a second "camera...".
INSTANTIATE_TEST_SUITE_P(Masks, EngineApplierTable,
    ::testing::Values(MaskCase{"ExposureTime", "ExposureTime", "20000", {"camera...", "projector"}},
        MaskCase{"Iris", "Iris", "30", {"lens..."}}, MaskCase{"MaxIris", "Lens/MaxIris", "50", {}},
        MaskCase{"Brightness", "Brightness", "0.5", {"projector"}}, MaskCase{"Gain", "Camera/Gain", "3", {"camera..."}},
        MaskCase{"Bidirectional", "Bidirectional", "yes", {"measurement...", "projector"}},
        MaskCase{"OutlierThreshold", "Filters/Outlier/Threshold", "2.5", {"measurement..."}},
        MaskCase{"Pattern", "Measurement/AdvancedPattern", "Inverse", {"measurement...", "projector"}},
        MaskCase{"ToggleRGB", "Projector/ToggleRGB", "GB", {"projector"}},
        MaskCase{"ProductRevision", "Global/ProductRevision", "Rev2", reinitialisation},
        MaskCase{"ColorMode", "Camera/ColorMode", "Gray", then(reinitialisation, {"camera..."})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineSettings, DriverChangeReleasesAndLoadsTheNewDriver)
{
    FakeUnit unit;
    unit.connect();
    // A variant of the recording plug-in whose driver-wide set-up fails.
    TSettings driver("");
    // The driver name goes in through a dynamic tree because the typed setting knows only the
    // shipped drivers.
    driver.addString("Camera/Driver", "FakeThrowing", "");
    EXPECT_THROW(unit.engine.updateSettings(driver), RuntimeException);
    // The exception ends the update in its first applier, so the camera, measurement, projector
    // and lens records of a full reinitialisation must be missing.
    EXPECT_THAT(unit.appliers(), ElementsAre("system..."));
    // FakeUnit::calls removes the object number from driver entries, so the search does not depend
    // on which driver object was released. It also drops the connection polls of the state-control
    // thread, which could otherwise land last and upset the check of the final call.
    const std::vector<std::string> calls = FakeUnit::calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "driver: releaseCamera"), calls.end());
    EXPECT_EQ(calls.back(), "initializeDriver");
    EXPECT_FALSE(unit.engine.isInitialized());
    EXPECT_FALSE(unit.engine.referenced());
}

TEST(EngineSettings, ProductRevisionChangeClosesTheIrisAgain)
{
    FakeUnit unit;
    unit.connect();
    EXPECT_THAT(unit.change("Global/ProductRevision", "Rev2"), ElementsAreArray(reinitialisation));
    const std::vector<std::string> calls = FakeUnit::projectorCalls();
    // The iris position is counted in steps from the closed end, so a unit that is brought up
    // again needs this reference before the lens applier can move to an opening.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "closeIrisFully"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setRevision 2"), calls.end());
    EXPECT_EQ(unit.engine.revisionIndex(), 2u);
}

TEST(EngineSettings, ExposureReachesDriverAndProjectorBeforeTheSequenceIsSetUpAgain)
{
    FakeUnit unit;
    unit.connect();
    unit.change("ExposureTime", "20000");
    // ElementsAre fixes the whole call list, with the sequence set-up last. The single 90 is the
    // red current after scaling: the default brightness leaves the maximum of 90 unreduced.
    // Sequence 14 belongs to the default Diamond pattern in one direction.
    EXPECT_THAT(FakeUnit::projectorCalls(),
        ElementsAre("setVirtualTemperature 25", "setLedSelection 7", "setExposureTime 20000", "setFramePeriod 20000",
            "setMaxLedCurrents 90 90 90", "setLedCurrents 90", "setupPatternSequence 14"));
    EXPECT_EQ(unit.engine.getCamera()->settings()["ExposureTime"].toInt(), 20000);
}

TEST(EngineSettings, ToggleRgbReachesTheProjectorBeforeTheSetUp)
{
    FakeUnit unit;
    unit.connect();
    unit.change("Projector/ToggleRGB", "GB");
    const std::vector<std::string> calls = FakeUnit::projectorCalls();
    // Green counts 2 and blue 4, so "GB" gives mask 6. The next search starts at this entry, so a
    // set-up that ran before the selection does not satisfy it.
    const auto selection = std::find(calls.begin(), calls.end(), "setLedSelection 6");
    ASSERT_NE(selection, calls.end());
    EXPECT_NE(std::find(selection, calls.end(), "setupPatternSequence 14"), calls.end());
    EXPECT_EQ(unit.engine.getToggleLED(), "GB");
}

TEST(EngineSettings, PatternWordsConfigureTheMeasurement)
{
    struct Row {
        const char* pattern;
        bool bidirectional;
        GrayCodeType type;
        int bits;
        int steps;
        PatternDirection direction;
        int sequence;
    };
    // One unit serves all rows, so each row is also a change away from the pattern before it and
    // shows that nothing of the earlier configuration remains.
    FakeUnit unit;
    unit.connect();
    for (const Row& row : {Row{"Diamond", false, GrayCodeType::DiamondCorrected, 6, 5, PatternDirection::Vertical, 14},
             Row{"Plain", false, GrayCodeType::Normalized, 6, 5, PatternDirection::Vertical, 4},
             Row{"Inverse", false, GrayCodeType::Inverse, 6, 4, PatternDirection::Vertical, 7},
             Row{"ErrorCorrecting", false, GrayCodeType::LGGC, 7, 5, PatternDirection::Vertical, 8},
             Row{"Plain", true, GrayCodeType::Normalized, 6, 5, PatternDirection::Bidirectional, 6},
             Row{"Diamond", true, GrayCodeType::DiamondCorrected, 6, 5, PatternDirection::Bidirectional, 16}}) {
        // This alters just the client's copy. The change call below sends it together with the
        // pattern word in a single setSettings.
        unit.settings.set(Settings::Bidirectional(row.bidirectional));
        unit.change("Measurement/AdvancedPattern", row.pattern);
        const GcpsConfiguration configuration = unit.engine.configuration();
        EXPECT_EQ(configuration.grayCodeType(), row.type) << row.pattern;
        EXPECT_EQ(configuration.grayCodeBits(), row.bits) << row.pattern;
        EXPECT_EQ(configuration.phaseShiftSteps(), row.steps) << row.pattern;
        EXPECT_EQ(configuration.direction(), row.direction) << row.pattern;
        // The double stores the number of the last setupPatternSequence call, so this checks what
        // reached the projector and not just the engine's configuration. Bidirectional rows use a
        // sequence two higher than their vertical ones: Plain 4 and 6, Diamond 14 and 16.
        EXPECT_EQ(unit.model->sequence, row.sequence) << row.pattern;
    }
}

TEST(EngineSettings, UnknownPatternWordIsRefusedAfterTheFiltersChanged)
{
    FakeUnit unit;
    unit.connect();
    TSettings tree("");
    tree.addString("Measurement/AdvancedPattern", "Bogus", "");
    tree.addBool("Filters/Outlier/Enabled", false, "");
    Testing::expectThrowWithText<ArgumentInvalidException>(
        [&] { unit.engine.updateSettings(tree); }, "Illegal pattern type. Invalid parameter: Pattern: Bogus");
    // The refused word leaves the Gray code type that connecting had configured.
    EXPECT_EQ(unit.engine.configuration().grayCodeType(), GrayCodeType::DiamondCorrected);
}

TEST(EngineSettings, BeforeConnectingOnlyTheTreesChange)
{
    FakeUnit unit;
    CallLog::clear();
    unit.settings.set(Settings::ExposureTime(std::chrono::microseconds(20000)));
    unit.engine.setSettings(unit.settings);
    // Without a connected unit no applier may touch the driver or projector. The new value still
    // has to show in both the live tree and the typed settings.
    EXPECT_TRUE(CallLog::entries().empty());
    EXPECT_EQ(unit.engine.live("ExposureTime").toInt(), 20000);
    EXPECT_EQ(unit.engine.settings().exposureTime().value().count(), 20000);
}

TEST(EngineSettings, OutOfRangeSettingIsRefusedBeforeAnythingChanges)
{
    FakeUnit unit;
    unit.connect();
    const int iris = unit.engine.iris();
    for (const auto& [path, text] :
        std::vector<std::pair<std::string, std::string>>{{"Iris", "80"}, {"ExposureTime", "1"}}) {
        // A copy takes the bad value, so unit.settings remains the reference for the comparison
        // below. Setting the text succeeds here; the range is checked when setSettings receives
        // the whole object.
        Settings wrong = unit.settings;
        wrong.set(path, text);
        CallLog::clear();
        EXPECT_THROW(unit.engine.setSettings(wrong), std::out_of_range) << path;
        EXPECT_TRUE(FakeUnit::calls().empty()) << path;
        EXPECT_EQ(unit.engine.settings(), unit.settings) << path;
        EXPECT_NE(unit.engine.live(path).toString(), text) << path;
    }
    EXPECT_EQ(unit.engine.iris(), iris);
}

TEST(EngineSettings, ResendingTheSameSettingsRunsNoApplier)
{
    FakeUnit unit;
    // The client asks for grey images; the recording driver delivers raw ones, and the camera
    // applier writes that into the live tree.
    unit.settings.getSettingsInternal().set("Camera/ColorMode", "Gray");
    // Sent before connecting, so the bring-up itself meets the Gray request and replaces it with
    // Raw in the live tree. From then on the client's value and the live value differ for good.
    unit.engine.setSettings(unit.settings);
    unit.connect();
    EXPECT_EQ(unit.engine.live("Camera/ColorMode").toString(), "Raw");
    // Comparing the client's Gray with the live Raw would find a change at every call. The second
    // round shows that the first resend left nothing behind that makes the next one look
    // different.
    for (int i = 0; i < 2; ++i) {
        unit.logger.clear();
        CallLog::clear();
        unit.engine.setSettings(unit.settings);
        EXPECT_TRUE(unit.appliers().empty());
        EXPECT_TRUE(FakeUnit::calls().empty());
    }
}

TEST(EngineSettings, ReadBackKeepsClientValuesAndReinitialisesNothing)
{
    FakeUnit unit;
    unit.settings.getSettingsInternal().set("Global/Validate", "yes");
    unit.settings.getSettingsInternal().set("Projector/EnableTemperatureRegulator", "no");
    unit.settings.getSettingsInternal().set("Projector/MaxLEDCurrents", "113 75 70");
    unit.settings.set(Settings::Brightness(0.51));
    Testing::TemporaryFolder folder;
    unit.engine.setSettings(unit.settings);
    unit.engine.connectFileCamera(numberedRecording(folder, 11));
    // The double truncates as the controller does: 113 * 0.51 = 57.63 becomes 57. Taking the
    // brightness back from that byte would give 57 / 113, about 0.504, and lose the client's 0.51.
    EXPECT_EQ(unit.model->currents[0], 57);
    for (int i = 0; i < 3; ++i) {
        // The exposure differs in every round (20000, 20001, 20002), so there is a real change
        // each time. Any setting altered by the previous read-back would add appliers to the two
        // expected.
        unit.change("ExposureTime", std::to_string(20000 + i));
        EXPECT_THAT(unit.appliers(), ElementsAre("camera...", "projector"));
        EXPECT_EQ(unit.model->currents[0], 57);
        EXPECT_EQ(unit.engine.live("Projector/EnableTemperatureRegulator").toString(), "0");
    }
    // A dynamic change ends with the values read back in the typed settings.
    TSettings tree("");
    tree.addInt("Iris", 12, "");
    unit.engine.updateSettings(tree);
    EXPECT_EQ(unit.engine.settings().iris().value(), 12u);
    // The tree carried just the iris, so the exposure must still be that of the last loop round.
    EXPECT_EQ(unit.engine.settings().exposureTime().value().count(), 20002);
}

// A file camera's projector stands in for the controller: the read-back finds the exposure
// that was set, so bidirectional captures go on after any settings change.
TEST(EngineSettings, FileCameraReadBackKeepsTheExposureGiven)
{
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
    // A bare engine without FakeUnit's projector factory, so the projector is the one the engine
    // itself picks for a file camera.
    EngineProbe engine;
    Settings settings;
    settings.getSettingsInternal().set("Global/Validate", "yes");
    settings.getSettingsInternal().set("Measurement/ApplyCalibration", "no");
    settings.set(Settings::Bidirectional(true));
    settings.set("ExposureTime", "40000");
    engine.setSettings(settings);
    engine.connectFileCamera(numberedRecording(folder, 40));
    // The second round sends the same settings after a read-back and a capture have taken place,
    // which is where a wrongly read exposure would show.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        engine.setSettings(settings);
        EXPECT_EQ(engine.live("ExposureTime").toInt(), 40000);
        EXPECT_EQ(engine.settings().exposureTime().value().count(), 40000);
        EXPECT_NO_THROW(engine.capture());
    }
}

} // namespace
} // namespace Talvo::EngineTesting
