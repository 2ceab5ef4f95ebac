// The engine before and around initialisation: identity, the dummy projector, the projector-side
// controls, initialisation and release.

#include "EngineTestSupport.h"

#include "engine/LightCrafterDummy.h"

#include <TalvoTesting/ExpectThrow.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <limits>

namespace Talvo::EngineTesting {
namespace {

using ::testing::ElementsAre;

TEST(EngineIdentity, NewEngineHasNoUnitAndWritesEmptyFields)
{
    Testing::CapturingLogger logger;
    CameraInstance engine;
    EXPECT_FALSE(engine.isInitialized());
    EXPECT_EQ(engine.modelName(), "");
    EXPECT_EQ(engine.serialNumber(), SerialNumber());
    EXPECT_EQ(engine.revision().majorRevision(), -1);
    EXPECT_EQ(engine.revision().minorRevision(), -1);
    // The text has no separator between a value and the next label, so the expected strings run
    // together. A revision that was not stored prints as -1 in both parts.
    EXPECT_EQ(engine.toString(),
        "CameraInfo: {Model: Serial: Internal Camera ID: USB Path: HW Rev: CameraRevision: "
        "{Major: -1Minor: -1}Firmware Version: }");
    EXPECT_EQ(engine.getCamera(), nullptr);

    // A different letter for each text field makes a swapped or dropped field visible in the
    // output below.
    EEPROMInfo info{"M", SerialNumber("S"), "I", "P", CameraRevision(3, 0), "F"};
    engine.setStoredEepromInfo(info);
    EXPECT_EQ(engine.toString(),
        "CameraInfo: {Model: MSerial: SInternal Camera ID: IUSB Path: PHW Rev: "
        "CameraRevision: {Major: 3Minor: 0}Firmware Version: F}");
}

TEST(EngineIdentity, OnlyTheExactFirmwareLabelIsTheNewest)
{
    Testing::CapturingLogger logger;
    CameraInstance engine;
    // The whole label is compared, with case and blanks. A shorter number, a higher one, lower
    // case and a trailing space all count as not newest. The label is written out here, so it has
    // to follow when the supported firmware version is raised.
    for (const auto& [label, newest] : std::vector<std::pair<std::string, bool>>{{"TALVO 0.9.21", true},
             {"TALVO 0.9.2", false}, {"TALVO 0.9.22", false}, {"talvo 0.9.21", false}, {"TALVO 0.9.21 ", false}}) {
        EEPROMInfo info;
        info.firmwareVersion = label;
        engine.setStoredEepromInfo(info);
        EXPECT_EQ(engine.hasNewestFirmwareVersion(), newest) << label;
    }
}

TEST(EngineIdentity, ReleasingANewEngineTouchesNoHardware)
{
    // Declared before the unit and so destroyed after it: the engine holds a callback into the
    // recorder until its own end.
    CallbackRecorder recorder;
    FakeUnit unit;
    unit.engine.setStateChangedCallback(recorder.states());
    // Drops whatever the set-up of the unit recorded, so the empty log below speaks for the
    // release alone.
    CallLog::clear();
    unit.engine.release();
    EXPECT_TRUE(CallLog::entries().empty());
    // The state change of the release reaches the client.
    ASSERT_TRUE(recorder.waitForStates(1));
    const CameraState state = recorder.stateList().front();
    EXPECT_FALSE(state.isConnected().value());
    EXPECT_FALSE(state.isAvailable().value());
    EXPECT_FALSE(state.live().value());
}

TEST(DummyProjector, AnswersLikeAProjectorThatIsAlwaysThere)
{
    LightCrafterDummy dummy;
    EXPECT_EQ(dummy.currentPatternSequence(), 39);
    EXPECT_EQ(dummy.patternCount(), 0);
    EXPECT_EQ(dummy.exposureTime(), 0u);
    EXPECT_TRUE(dummy.isConnected());
    EXPECT_TRUE(dummy.isInitialized());
    EXPECT_FALSE(dummy.hasEeprom());
    EXPECT_EQ(dummy.firmwareVersionString(), "dummy.lightcrafter");
    EXPECT_EQ(dummy.firmwareTag(), "dummy");
    // The ones make sure that readLedCurrents really writes its outputs. The bytes are added as
    // int, so a sum of 0 means that all three are 0.
    std::uint8_t r = 1, g = 1, b = 1;
    dummy.readLedCurrents(r, g, b);
    EXPECT_EQ(r + g + b, 0);
    dummy.maxLedCurrents(r, g, b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(b, 255);
    dummy.setupPatternSequence(14);
    // The dummy accepts a sequence without storing it and goes on answering 39. The virtual
    // temperature below is different: it is kept and returned for all four sensors.
    EXPECT_EQ(dummy.currentPatternSequence(), 39);
    dummy.setVirtualTemperature(30.0f);
    for (int sensor = 0; sensor < 4; ++sensor) {
        float t = 0.0f;
        EXPECT_TRUE(dummy.readTemperature(sensor, t));
        EXPECT_FLOAT_EQ(t, 30.0f);
    }
}

TEST(EngineInitialisation, WrongFirmwareFailsBeforeAnyDriverIsLoaded)
{
    FakeUnit unit;
    EEPROMInfo info;
    info.firmwareVersion = "TALVO 0.9.20";
    // Replaces the matching firmware label that FakeUnit stored in its constructor.
    unit.engine.setStoredEepromInfo(info);
    CallLog::clear();
    Testing::expectThrowWithText<RuntimeException>([&] { unit.engine.connect(); },
        "Firmware version on camera ('TALVO 0.9.20') does not match this API's supported firmware version ('TALVO "
        "0.9.21').");
    // The version check has to come before the projector and the driver are touched, so a refused
    // unit leaves an empty call log and no projector object to release.
    EXPECT_TRUE(CallLog::entries().empty());
    EXPECT_FALSE(unit.engine.hasProjector());
}

TEST(EngineInitialisation, BringsUpDriverProjectorMeasurementAndIrisInOrder)
{
    FakeUnit unit;
    // Calls the engine directly, because FakeUnit::connect would clear the very logs that are
    // examined here.
    unit.engine.connect();
    EXPECT_TRUE(unit.engine.isInitialized());
    EXPECT_FALSE(unit.engine.hasRegulator());
    const std::vector<std::string> calls = FakeUnit::calls();
    // Gives the index of the first matching entry. A missing entry is reported here, since the
    // returned index, the length of the list, could still satisfy an order check on its right-hand
    // side.
    const auto at = [&](const std::string& entry) {
        const auto found = std::find(calls.begin(), calls.end(), entry);
        EXPECT_NE(found, calls.end()) << entry;
        return found - calls.begin();
    };
    EXPECT_LT(at("projector: connect"), at("driver: initializeCamera (first)"));
    EXPECT_LT(at("driver: initializeCamera (first)"), at("driver: getRows"));
    EXPECT_LT(at("driver: getRows"), at("projector: setRevision 3"));
    EXPECT_LT(at("projector: setRevision 3"), at("projector: closeIrisFully"));
    // Exactly two stops belong to one bring-up; a step added to the initialisation that stops the
    // sequence again changes this count.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "projector: stopPatternSequence"), 2);
    // The default iris opening is reached from the closed reference.
    EXPECT_EQ(std::uint64_t(unit.engine.iris()), unit.settings.iris().value());
    EXPECT_EQ(unit.engine.getCamera()->settings()["Camera/TriggerPolarity"].toString(), "FallingEdge");
    EXPECT_THAT(unit.appliers(), ElementsAre("system...", "camera...", "measurement...", "projector", "lens..."));

    // Connecting again changes nothing; after a release the same unit comes up again.
    CallLog::clear();
    unit.engine.connect();
    // The filtered list is used because the state-control thread of the connected unit may poll
    // the driver at any moment.
    EXPECT_TRUE(FakeUnit::calls().empty());
    unit.engine.release();
    EXPECT_FALSE(unit.engine.isInitialized());
    EXPECT_FALSE(unit.engine.hasProjector());
    unit.engine.connect();
    EXPECT_TRUE(unit.engine.isInitialized());
    // The release drops the projector and the initialised state but keeps the stored unit
    // information, so the second connect finds the same serial number without it being set again.
    EXPECT_EQ(unit.engine.serialNumber(), SerialNumber("SPY-1"));
}

// Ties a product revision to the two things derived from it: the number handed to the projector
// and the trigger polarity handed to the camera driver.
struct RevisionCase {
    const char* productRevision;
    int projectorRevision;
    const char* triggerPolarity;
};

class EngineSensorRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(EngineSensorRevision, SetsProjectorRevisionAndTriggerPolarity)
{
    FakeUnit unit;
    unit.settings.getSettingsInternal().set("Global/ProductRevision", GetParam().productRevision);
    // Sent before connecting, so the revision takes effect in the first bring-up and not through a
    // reinitialisation.
    unit.engine.setSettings(unit.settings);
    unit.engine.connect();
    const std::vector<std::string> calls = FakeUnit::projectorCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setRevision " + std::to_string(GetParam().projectorRevision)),
        calls.end());
    EXPECT_EQ(unit.engine.getCamera()->settings()["Camera/TriggerPolarity"].toString(), GetParam().triggerPolarity);
}

// The projector number is not simply the digit of the name: Rev0 and Rev1 both give 1, and the
// trigger polarity alone tells them apart.
INSTANTIATE_TEST_SUITE_P(Revisions, EngineSensorRevision,
    ::testing::Values(RevisionCase{"Rev0", 1, "RisingEdge"}, RevisionCase{"Rev1", 1, "FallingEdge"},
        RevisionCase{"Rev2", 2, "FallingEdge"}, RevisionCase{"Rev3", 3, "FallingEdge"}),
    [](const auto& info) { return std::string(info.param.productRevision); });

TEST(EngineInitialisation, ProjectorThatCannotConnectReleasesTheUnitAndKeepsTheCause)
{
    // Two ways to fail: connect throws, or it returns normally while isConnected stays false.
    for (const bool throws : {true, false}) {
        FakeUnit unit;
        unit.model->connectThrows = throws;
        unit.model->connects = false;
        // The messages run from the outermost exception to its cause. A projector that merely
        // stays unconnected has no cause to nest, so that chain has one entry.
        const std::vector<std::string> chain = Testing::thrownChain<RuntimeException>([&] { unit.engine.connect(); });
        if (throws)
            EXPECT_THAT(chain, ElementsAre("Projector initialization failed", "The controller does not answer"));
        else
            EXPECT_THAT(chain, ElementsAre("Projector initialization failed"));
        EXPECT_FALSE(unit.engine.isInitialized());
        EXPECT_FALSE(unit.engine.hasProjector());
        // Even the camera must be gone after the failure, so that a later connect starts from
        // nothing.
        EXPECT_EQ(unit.engine.getCamera(), nullptr);
    }
}

// The projector-side controls on an initialised unit whose iris starts closed at 0.
class EngineControls : public ::testing::Test {
protected:
    EngineControls()
    {
        // Position 0 makes the expected motor steps easy to follow, and it must be set before
        // connecting so that the bring-up does not open the iris to the default.
        unit.settings.set(Settings::Iris(0));
        unit.engine.setSettings(unit.settings);
        unit.connect();
    }
    FakeUnit unit;
};

TEST_F(EngineControls, IrisMovesByTheDifferenceWithinItsTravel)
{
    struct Move {
        int target;
        const char* call; // empty: no motor call
        int position;
    };
    // The order of the rows matters, as each starts where the last one ended. Targets are limited
    // to 0 to 72 before the difference is taken: from 10, target 80 becomes 72 and gives 62 steps;
    // from 72, target -5 becomes 0 and gives -72.
    for (const Move& move : {Move{22, "stepIris 22", 22}, Move{10, "stepIris -12", 10}, Move{10, "", 10},
             Move{80, "stepIris 62", 72}, Move{-5, "stepIris -72", 0}}) {
        CallLog::clear();
        unit.engine.setIris(move.target);
        const std::vector<std::string> calls = FakeUnit::projectorCalls();
        if (*move.call)
            EXPECT_THAT(calls, ElementsAre(move.call)) << move.target;
        else
            EXPECT_TRUE(calls.empty()) << move.target;
        EXPECT_EQ(unit.engine.iris(), move.position) << move.target;
    }
    CallLog::clear();
    unit.engine.stepIrisOpen(5);
    EXPECT_THAT(FakeUnit::projectorCalls(), ElementsAre("stepIris 5"));
    // The direct step calls go straight to the motor and leave the tracked position alone, so
    // setIris afterwards would still reckon from 0.
    EXPECT_EQ(unit.engine.iris(), 0);
    CallLog::clear();
    unit.engine.stepIrisClose(std::numeric_limits<int>::max());
    // Closing negates the step count. The largest int can be negated, but the smallest has no
    // positive counterpart and must be refused before the projector is called, which is why the
    // list below holds one entry.
    EXPECT_THROW(unit.engine.stepIrisClose(std::numeric_limits<int>::min()), ArgumentOutOfRangeException);
    EXPECT_THAT(
        FakeUnit::projectorCalls(), ElementsAre("stepIris " + std::to_string(-std::numeric_limits<int>::max())));
}

TEST_F(EngineControls, IrisReportsProgressBeforeMovingAndAThrowingReportStopsIt)
{
    std::vector<std::string> reports;
    unit.engine.setProgressCallback([&](int stage, const std::string& text, double progress, bool done) {
        reports.push_back(std::to_string(stage) + " " + text + " " + std::to_string(progress) + (done ? " done" : ""));
    });
    // The iris is already at 0, so nothing moves, yet the start and the end are both reported.
    unit.engine.setIris(0);
    EXPECT_THAT(reports, ElementsAre("44 set iris 0.000000", "44 set iris 1.000000 done"));

    unit.engine.setProgressCallback([](int, const std::string&, double, bool) { throw RuntimeException("stop"); });
    CallLog::clear();
    // The first report comes before the motor call, so an exception from the client's callback
    // leaves both the motor and the tracked position untouched.
    EXPECT_THROW(unit.engine.setIris(30), RuntimeException);
    EXPECT_TRUE(FakeUnit::projectorCalls().empty());
    EXPECT_EQ(unit.engine.iris(), 0);
    // The callback lock is free again: setting a callback takes it.
    unit.engine.setProgressCallback({});
    unit.engine.setIris(30);
    EXPECT_EQ(unit.engine.iris(), 30);
}

TEST_F(EngineControls, LedSelectionFromCapitalLetters)
{
    // R counts 1, G 2 and B 4, and other characters, lower case included, are ignored. "BRG" gives
    // 4 + 1 + 2 = 7 and reads back in the fixed order as "RGB"; "rgb" selects nothing.
    for (const auto& [text, mask, back] : std::vector<std::tuple<std::string, int, std::string>>{
             {"GB", 6, "GB"}, {"rgb", 0, ""}, {"BRG", 7, "RGB"}, {"xRx", 1, "R"}}) {
        unit.engine.toggleLED(text);
        EXPECT_EQ(unit.engine.leds(), mask) << text;
        EXPECT_EQ(unit.engine.getToggleLED(), back) << text;
    }
}

TEST_F(EngineControls, MaximumLedCurrentsKeepTheirLowBytesAndRefuseIncompleteTexts)
{
    // Initialisation brought the projector to the setting's default.
    EXPECT_EQ(unit.engine.getMaxLEDCurrents(), "90 90 90");
    // A value above 255 keeps its low byte: 300 - 256 = 44. A text without three numbers causes no
    // call, so the maxima of the row before it stay in force and are read back at the end.
    for (const auto& [text, call] :
        std::vector<std::pair<std::string, std::string>>{{"90 90 90", "setMaxLedCurrents 90 90 90"},
            {"300 75 70", "setMaxLedCurrents 44 75 70"}, {"1 2", ""}, {"a b c", ""}}) {
        CallLog::clear();
        unit.engine.setMaxLEDCurrents(text);
        const std::vector<std::string> calls = FakeUnit::projectorCalls();
        if (call.empty())
            EXPECT_TRUE(calls.empty()) << text;
        else
            EXPECT_THAT(calls, ElementsAre(call)) << text;
    }
    EXPECT_EQ(unit.engine.getMaxLEDCurrents(), "44 75 70");
}

TEST_F(EngineControls, TemperatureComesFromTheLensSensorOnCurrentUnits)
{
    // The double gives its four sensors different values, 25 to 28, so the result shows which one
    // was read: 26 is sensor 1.
    EXPECT_FLOAT_EQ(unit.engine.getTemperature(), 26.0f);
    unit.model->sensorFails[1] = true;
    // A failed reading yields 0 and a log record instead of an exception, so callers cannot tell
    // it from a real 0 by the value.
    EXPECT_FLOAT_EQ(unit.engine.getTemperature(), 0.0f);
    EXPECT_TRUE(unit.logger.contains(3, "Failed to get temperature from 3D camera - failcode: 0"));
    unit.model->connected = false;
    EXPECT_FLOAT_EQ(unit.engine.getTemperature(), 0.0f);
}

TEST(EngineControlsOnRevision2, TemperatureComesFromTheLedSensor)
{
    FakeUnit unit;
    unit.settings.getSettingsInternal().set("Global/ProductRevision", "Rev2");
    unit.engine.setSettings(unit.settings);
    unit.connect();
    // 28 is the double's sensor 3, where a unit with the default revision reads sensor 1.
    EXPECT_FLOAT_EQ(unit.engine.getTemperature(), 28.0f);
}

} // namespace
} // namespace Talvo::EngineTesting
