/*
 * Exercises LightCrafter4500 from the outside against simulated controllers: finding and
 * connecting, firmware texts, pattern display, LED currents, fans, disconnecting, faults and use
 * from two threads. A test makes a call, then compares the messages the controller logged, the
 * state it ended in and the exact exception text. The projector holds its controller from
 * connect() until disconnect(), destruction or a lost connection, and findUnusedProjectors() shows
 * from outside whether it has let go. Timings come from shortTiming(), so that cases which wait
 * for a reply stay quick.
 */
#include <LightCrafter/LightCrafter4500.h>

#include <TalvoTesting/ExpectThrow.h>
#include "OtherProcess.h"
#include "ProjectorFixture.h"

#include <TalvoCommon/InternalExceptions.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace Talvo {
namespace {

using Projector::Testing::shortTiming;
using Talvo::Testing::expectThrowWithText;
using Testing::DLPC350Fault;
using Bytes = std::vector<std::uint8_t>;

// Adds no SetUp of its own: the projector starts out disconnected, and a test that needs the
// controller calls connect() first.
class LightCrafter4500Test : public Projector::Testing::ProjectorFixture {};

std::vector<std::uint8_t> bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b}; }

TEST_F(LightCrafter4500Test, NewProjectorIsDisconnectedWithItsDefaults)
{
    // 39 means that no sequence is set up. The current limits further down are those of revision
    // 3, the default.
    EXPECT_EQ(projector->currentPatternSequence(), 39);
    EXPECT_EQ(projector->patternCount(), 0);
    EXPECT_EQ(projector->exposureTime(), 8333u);
    EXPECT_EQ(projector->revision(), 3);
    std::uint8_t r, g, b;
    projector->maxLedCurrents(r, g, b);
    EXPECT_EQ(bytes(r, g, b), bytes(113, 75, 70));
    EXPECT_FALSE(projector->isInitialized());
    EXPECT_FALSE(projector->isPatternSequenceRunning());
    EXPECT_EQ(projector->usbPath(), "");
}

TEST_F(LightCrafter4500Test, ConnectsAndReportsItsFirmware)
{
    projector->connect();
    EXPECT_TRUE(projector->isInitialized());
    EXPECT_EQ(projector->usbPath(), "sim:0");
    // The label and the version numbers travel separately: firmwareTag() depends on message 0x1AFF
    // and firmwareVersions() on 0x0205, as the fault cases below show.
    EXPECT_EQ(projector->firmwareTag(), "TALVO 0.9.21");
    EXPECT_EQ(projector->firmwareVersionString(), "0.9.21");
    int major = 0, minor = 0, patch = 0;
    projector->firmwareVersions(major, minor, patch);
    EXPECT_EQ(std::vector<int>({major, minor, patch}), std::vector<int>({0, 9, 21}));

    ::testing::internal::CaptureStdout();
    projector->logVersions();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
        "App ver: 0.9.21\n"
        "API ver: 2.0.0\n"
        "SW Config: 1.2.3\n"
        "Seq Config: 1.0.1\n"
        "Firmware: 3.4.5\n"
        "Firmware label: TALVO 0.9.21\n");
}

TEST(LightCrafter4500Discovery, UnusedProjectorsLeaveOutThoseOthersHold)
{
    Testing::CapturingLogger logger;
    Testing::SimulatedControllers controllers(2);
    EXPECT_EQ(LightCrafter4500::findUnusedProjectors(), std::vector<std::string>({"sim:0", "sim:1"}));
    auto first = LightCrafter4500::create("sim:0", shortTiming());
    EXPECT_EQ(LightCrafter4500::findUnusedProjectors(), std::vector<std::string>{"sim:1"});
    {
        Projector::Testing::LockInOtherProcess other(controllers.lockDirectory(), "sim:1");
        ASSERT_TRUE(other.holds());
        EXPECT_TRUE(LightCrafter4500::findUnusedProjectors().empty());
        LightCrafter4500 second(shortTiming());
        // Both controllers are taken, one in this process and one in another. The two texts tell
        // the cases apart: connect() searches and finds nothing free, while connectToUsbPath()
        // goes for a named controller and cannot open it.
        expectThrowWithText<RuntimeException>([&] { second.connect(); }, "Failed to find any projector to initialize.");
        expectThrowWithText<RuntimeException>(
            [&] { second.connectToUsbPath("sim:0"); }, "Failed to establish a connection to the projector.");
    }
    LightCrafter4500 second(shortTiming());
    second.connect();
    EXPECT_EQ(second.usbPath(), "sim:1");
    // Destroying the object frees sim:0, while second goes on holding sim:1.
    first.reset();
    EXPECT_EQ(LightCrafter4500::findUnusedProjectors(), std::vector<std::string>{"sim:0"});
}

TEST(LightCrafter4500Discovery, WithoutControllersNothingConnects)
{
    Testing::CapturingLogger logger;
    Testing::SimulatedControllers none(0);
    LightCrafter4500 projector(shortTiming());
    expectThrowWithText<RuntimeException>([&] { projector.connect(); }, "Failed to find any projector to initialize.");
    // An empty path means a search, as in connect(), so it gives the text of a failed search and
    // not that of a failed open.
    expectThrowWithText<RuntimeException>(
        [&] { projector.connectToUsbPath(""); }, "Failed to find any projector to initialize.");
    expectThrowWithText<RuntimeException>(
        [&] { projector.connectToUsbPath("sim:0"); }, "Failed to establish a connection to the projector.");
    expectThrowWithText<RuntimeException>([&] { LightCrafter4500::create("sim:0", shortTiming()); },
        "Failed to establish a connection to the projector.");
    EXPECT_FALSE(projector.isConnected());
    // firmwareTag() connects by itself when needed, which is why it fails with the text of a
    // search.
    expectThrowWithText<RuntimeException>(
        [&] { projector.firmwareTag(); }, "Failed to find any projector to initialize.");
}

TEST_F(LightCrafter4500Test, ConnectionTestProbesAndLeavesTheProjectorAsItWas)
{
    // On a projector that is not connected, isConnected() answers by probing. It must not keep
    // what it opened: the projector stays uninitialized and sim:0 is still free for others. Once
    // connected, the same call reports whether the controller still answers.
    EXPECT_TRUE(projector->isConnected());
    EXPECT_FALSE(projector->isInitialized());
    EXPECT_EQ(LightCrafter4500::findUnusedProjectors(), std::vector<std::string>{"sim:0"});

    projector->connect();
    EXPECT_TRUE(projector->isConnected());
    EXPECT_TRUE(projector->isInitialized());
    controller().unplug();
    EXPECT_FALSE(projector->isConnected());
}

TEST_F(LightCrafter4500Test, OperationsOnADisconnectedProjectorAreRefused)
{
    const std::string notInitialized = "Attempted to execute an operation on a projector that hasn't been initialized.";
    // These calls do not connect on demand as firmwareTag() does. They are refused before anything
    // is sent, and a refused setRevision(2) must leave the revision at 3.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"stop", [&] { projector->stopPatternSequence(); }},
        {"pause", [&] { projector->pausePatternSequence(); }},
        {"start", [&] { projector->startPatternSequence(); }},
        {"revision", [&] { projector->setRevision(2); }},
        {"read currents",
            [&] {
                std::uint8_t r, g, b;
                projector->readLedCurrents(r, g, b);
            }},
        {"apply currents", [&] { projector->applyLedCurrents(1, 2, 3); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        expectThrowWithText<LogicException>(call, notInitialized);
    }
    EXPECT_FALSE(projector->isPatternSequenceRunning());
    EXPECT_EQ(projector->revision(), 3);
    EXPECT_TRUE(controller().messages().empty());
    // The set-up refuses as well, but with a RuntimeException and a text of its own, so a caller
    // that catches LogicException misses it.
    expectThrowWithText<RuntimeException>([&] { projector->setupPatternSequence(4); },
        "Attempted to execute a projector command without having a valid reference to a projector device.");
}

TEST_F(LightCrafter4500Test, RevisionPicksItsMaximumCurrents)
{
    connect();
    const std::pair<int, Bytes> cases[]
        = {{2, bytes(173, 217, 204)}, {3, bytes(113, 75, 70)}, {1, bytes(173, 217, 204)}};
    for (const auto& [revision, currents] : cases) {
        // Values that match no revision go in first, so the limits read back can only come from
        // setRevision(). This also means that custom limits are lost when the revision is set.
        projector->setMaxLedCurrents(1, 2, 3);
        projector->setRevision(revision);
        std::uint8_t r, g, b;
        projector->maxLedCurrents(r, g, b);
        EXPECT_EQ(bytes(r, g, b), currents) << revision;
        EXPECT_EQ(projector->revision(), revision);
    }
    EXPECT_TRUE(controller().messages().empty());
}

TEST_F(LightCrafter4500Test, PatternDisplayStartsPausesAndStops)
{
    connect();
    // The action sent is 2 for start, 1 for pause and 0 for stop. A paused sequence does not count
    // as running.
    const std::tuple<std::function<void()>, std::uint8_t, bool> cases[] = {
        {[&] { projector->startPatternSequence(); }, 2, true},
        {[&] { projector->pausePatternSequence(); }, 1, false},
        {[&] { projector->startPatternSequence(); }, 2, true},
        {[&] { projector->stopPatternSequence(); }, 0, false},
    };
    for (const auto& [call, action, running] : cases) {
        call();
        EXPECT_EQ(controller().messages().back().code, 0x1A24);
        EXPECT_EQ(controller().state().displayAction, action);
        EXPECT_EQ(projector->isPatternSequenceRunning(), running);
    }
}

TEST_F(LightCrafter4500Test, LedCurrentsGoOutInverted)
{
    connect();
    // Brightness scales the maximum currents, cut to whole numbers: half of 113, 75 and 70 gives
    // 56, 37 and 35. Each is sent as 255 minus the current, so 199, 218 and 220 go out.
    projector->setLedCurrents(0.5f);
    EXPECT_TRUE(logger.contains(1, "Setting LED currents to: 56, 37, 35"));
    const auto m = controller().messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].code, 0x0B01);
    EXPECT_EQ(m[0].payload, bytes(199, 218, 220));
    EXPECT_EQ(m[1].code, 0x1A05);
    EXPECT_EQ(m[1].payload, Bytes{0});
    EXPECT_EQ(m[2].code, 0x1A07);
    EXPECT_EQ(m[2].payload, Bytes{7});

    // Reading inverts back: 255 - 142 = 113, 255 - 255 = 0 and 255 - 0 = 255.
    controller().update([](auto& s) { s.ledCurrents = {142, 255, 0}; });
    std::uint8_t r, g, b;
    projector->readLedCurrents(r, g, b);
    EXPECT_EQ(bytes(r, g, b), bytes(113, 0, 255));

    controller().clearLog();
    for (float brightness : {-0.1f, 1.5f})
        EXPECT_THROW(projector->setLedCurrents(brightness), ArgumentOutOfRangeException);
    EXPECT_TRUE(controller().messages().empty());
}

TEST_F(LightCrafter4500Test, FansDriveTheirPwmChannels)
{
    connect();
    struct Case {
        std::function<void()> call;
        Bytes duties; // duty cycles sent, in order
    };
    // The cases build on each other, so their order matters. setFanSpeed() sends the speed less
    // one, with 0 staying 0, and from rest it first sends 99: the step to 0 is what makes 30 give
    // {99, 29}, while 50 after 100 gives just {49}. The auxiliary fan has no such start, and its
    // duties fit 9 + 0.9 * speed cut to a whole number: 0.5 gives 9, 50 gives 54 and 100 gives 99.
    const Case cases[] = {
        {[&] { projector->setFanSpeed(100); }, {99, 99}}, // full-power start from rest
        {[&] { projector->setFanSpeed(50); }, {49}},
        {[&] { projector->setFanSpeed(0); }, {0}},
        {[&] { projector->setFanSpeed(30); }, {99, 29}},
        {[&] { projector->setAuxiliaryFanSpeed(0.5f); }, {9}},
        {[&] { projector->setAuxiliaryFanSpeed(100); }, {99}},
        {[&] { projector->setAuxiliaryFanSpeed(50); }, {54}},
    };
    for (const auto& c : cases) {
        controller().clearLog();
        c.call();
        Bytes duties;
        for (const auto& m : messagesWithCode(0x1A11))
            duties.push_back(m.payload.at(5));
        EXPECT_EQ(duties, c.duties);
    }
    EXPECT_EQ(controller().state().pwm[0].frequency, 5000u);
    EXPECT_TRUE(controller().state().pwm[0].enabled);
    EXPECT_EQ(controller().state().gpio[0], 0x80);
    EXPECT_THROW(projector->setFanSpeed(150), ArgumentOutOfRangeException);
    EXPECT_THROW(projector->setFanSpeed(-1), ArgumentOutOfRangeException);

    // Below revision 3 a fan request is no error: it logs a warning and sends nothing.
    projector->setRevision(2);
    controller().clearLog();
    projector->setFanSpeed(50);
    EXPECT_TRUE(controller().messages().empty());
    EXPECT_TRUE(logger.contains(3, "Fan control is only supported in hardware revision 3 or above."));
}

TEST_F(LightCrafter4500Test, DisconnectStopsFansAndDisplayAndAlwaysCloses)
{
    connect();
    projector->disconnect();
    std::vector<std::uint16_t> codes;
    for (const auto& m : controller().messages())
        codes.push_back(m.code);
    // The three PWM and GPIO messages go out once for each of the two fans, and stopping the
    // display, 0x1A24, comes last.
    EXPECT_EQ(codes, std::vector<std::uint16_t>({0x1A11, 0x1A10, 0x1A38, 0x1A11, 0x1A10, 0x1A38, 0x1A24}));
    EXPECT_EQ(controller().state().pwm[2].dutyCycle, 0);
    EXPECT_EQ(controller().state().displayAction, 0);
    EXPECT_FALSE(projector->isInitialized());
    EXPECT_EQ(LightCrafter4500::findUnusedProjectors(), std::vector<std::string>{"sim:0"});

    // A controller that fails a step is still let go; the first failure is reported.
    connect();
    controller().inject(DLPC350Fault::ErrorFlag, 0x1A11, -1);
    expectThrowWithText<DLPCException>(
        [&] { projector->disconnect(); }, "Failed to setup PWM output on a GPIO on the projector.");
    EXPECT_FALSE(projector->isInitialized());
    EXPECT_EQ(LightCrafter4500::findUnusedProjectors(), std::vector<std::string>{"sim:0"});
    EXPECT_EQ(controller().state().displayAction, 0) << "the later steps still ran";
}

// Every fault gives the operation's own text quickly, and the projector works again once the
// controller does.
TEST_F(LightCrafter4500Test, ControllerFaultsGiveTheOperationsTexts)
{
    const auto readCurrents = [](LightCrafter4500& p) {
        std::uint8_t r, g, b;
        p.readLedCurrents(r, g, b);
    };
    const auto start = [](LightCrafter4500& p) { p.startPatternSequence(); };
    const auto brightness = [](LightCrafter4500& p) { p.setLedCurrents(1.0f); };
    const auto versions = [](LightCrafter4500& p) {
        int a, b, c;
        p.firmwareVersions(a, b, c);
    };
    const auto tag = [](LightCrafter4500& p) { p.firmwareTag(); };
    const auto logVersions = [](LightCrafter4500& p) {
        ::testing::internal::CaptureStdout();
        // GoogleTest allows one stdout capture at a time, so it has to end on the throwing path
        // too, or the next CaptureStdout() would abort the run.
        try {
            p.logVersions();
        } catch (...) {
            ::testing::internal::GetCapturedStdout();
            throw;
        }
        ::testing::internal::GetCapturedStdout();
    };
    const auto setup = [](LightCrafter4500& p) { p.setupPatternSequence(4); };
    struct Case {
        std::function<void(LightCrafter4500&)> operation;
        DLPC350Fault fault;
        std::uint16_t code;
        std::string text;
        // Messages are matched by code, so a fault meant for the second message of a code must
        // also cover the first. The validation poll follows a request with the same 0x1A1A, hence
        // 2 there.
        int times = 1;
    };
    const std::string leds = "Failed to read the currents of the projector's LEDs.";
    const std::string display = "Failed to start pattern display on the projector.";
    // Whatever goes wrong while the currents are read, the caller sees the same text. For
    // operations of several messages, the code picks the step that fails: setLedCurrents() sends
    // 0x0B01, 0x1A05 and 0x1A07 and has a text for each.
    const Case cases[] = {
        {readCurrents, DLPC350Fault::ErrorFlag, 0x0B01, leds},
        {readCurrents, DLPC350Fault::Timeout, 0x0B01, leds},
        {readCurrents, DLPC350Fault::ZeroLength, 0x0B01, leds},
        {readCurrents, DLPC350Fault::LateReply, 0x0B01, leds},
        {readCurrents, DLPC350Fault::ReadError, 0x0B01, leds},
        {readCurrents, DLPC350Fault::WriteError, 0x0B01, leds},
        {readCurrents, DLPC350Fault::Unplug, 0x0B01, leds},
        {start, DLPC350Fault::ErrorFlag, 0x1A24, display},
        {start, DLPC350Fault::WriteError, 0x1A24, display},
        {start, DLPC350Fault::ReadError, 0x1A24, display},
        {start, DLPC350Fault::Unplug, 0x1A24, display},
        {brightness, DLPC350Fault::ErrorFlag, 0x0B01, "Failed to update the currents of the projector's LEDs."},
        {brightness, DLPC350Fault::ErrorFlag, 0x1A05, "Failed to set the LED PWM singal polarity of the projector."},
        {brightness, DLPC350Fault::ErrorFlag, 0x1A07, "Failed to set the enable state of the projector's LEDs."},
        {versions, DLPC350Fault::ErrorFlag, 0x0205,
            "Failed to retrieve version information about various projector firmware components."},
        {tag, DLPC350Fault::Timeout, 0x1AFF, "Failed to read the projector's firmware label information."},
        {logVersions, DLPC350Fault::ZeroLength, 0x1A16, "Failed to retrieve the version of the projector's firmware."},
        {setup, DLPC350Fault::ErrorFlag, 0x0200, "Failed to set the power mode of the projector."},
        {setup, DLPC350Fault::ErrorFlag, 0x1A1B, "Failed to set display mode of the projector."},
        {setup, DLPC350Fault::ErrorFlag, 0x1A31, "Failed to set pattern configuration on the projector."},
        {setup, DLPC350Fault::ErrorFlag, 0x1A22, "Failed to set the pattern display mode of the projector."},
        {setup, DLPC350Fault::ErrorFlag, 0x1A29, "Failed to update the exposure time & frame period of the projector."},
        {setup, DLPC350Fault::ErrorFlag, 0x1A23, "Failed to update the pattern trigger mode of the projector."},
        {setup, DLPC350Fault::Unplug, 0x1A34, "Failed to send image LUT to the projector."},
        // The request's lost reply is no failure; the poll's is.
        {setup, DLPC350Fault::Timeout, 0x1A1A, "Failed to validate the projector's pattern LUT data.", 2},
        {setup, DLPC350Fault::BusyForever, 0x1A1A, "Timeout while validating pattern LUT", -1},
    };
    projector.reset();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / fault " + std::to_string(int(c.fault)));
        // The case before may have left the controller unplugged or with a fault pending, and
        // connect() below needs it working.
        controller().replug();
        controller().clearFaults();
        LightCrafter4500 p(shortTiming());
        p.connect();
        // The fault goes in after connect(), because opening already reads the label with 0x1AFF
        // and would use up the fault meant for firmwareTag().
        controller().inject(c.fault, c.code, c.times);
        const auto began = std::chrono::steady_clock::now();
        expectThrowWithText<RuntimeException>([&] { c.operation(p); }, c.text);
        // The limit also holds for BusyForever, where the poll has to give up by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));

        controller().clearFaults();
        controller().replug();
        // Some faults, such as Unplug, cost the connection. Operations like startPatternSequence()
        // do not reconnect by themselves and would be refused without this step.
        if (!p.isConnected())
            p.connect();
        EXPECT_NO_THROW(c.operation(p));
    }
}

TEST_F(LightCrafter4500Test, UnpluggedMidCommandReconnectsWhenTheControllerIsBack)
{
    connect();
    controller().inject(DLPC350Fault::Unplug, 0x0B01);
    expectThrowWithText<DLPCException>(
        [&] { projector->applyLedCurrents(1, 2, 3); }, "Failed to update the currents of the projector's LEDs.");
    EXPECT_FALSE(projector->isConnected());
    // The text is that of a failed open, not of a failed search as on a projector that never
    // connected: after a lost connection the projector goes back to the controller it had.
    expectThrowWithText<RuntimeException>(
        [&] { projector->firmwareTag(); }, "Failed to establish a connection to the projector.");
    controller().replug();
    // This call does the reconnecting. applyLedCurrents() below relies on it, as it refuses to
    // work on a projector that is not initialized.
    EXPECT_EQ(projector->firmwareTag(), "TALVO 0.9.21");
    EXPECT_TRUE(projector->isInitialized());
    projector->applyLedCurrents(1, 2, 3);
    // The controller stores the inverted values: 255 - 1, 255 - 2 and 255 - 3.
    EXPECT_EQ(controller().state().ledCurrents, (std::array<std::uint8_t, 3>{254, 253, 252}));
}

// The capture thread and the state thread share one projector: their exchanges never mix.
TEST_F(LightCrafter4500Test, ThreadsTakeTurnsOnTheController)
{
    connect();
    // Inverted, these are 113, 75 and 70, the answer the other thread expects in each round. The
    // set-ups in the main thread must leave them alone.
    controller().update([](auto& s) { s.ledCurrents = {142, 180, 185}; });
    // A plain int is enough: the state thread alone changes it, and the main thread reads it after
    // join().
    int wrongAnswers = 0;
    std::thread state([&] {
        for (int i = 0; i < 50; ++i) {
            // An exception that left the thread function would end the whole program, so it is
            // counted as a wrong answer instead.
            try {
                std::uint8_t r = 0, g = 0, b = 0;
                projector->readLedCurrents(r, g, b);
                wrongAnswers += bytes(r, g, b) != bytes(113, 75, 70);
                wrongAnswers += projector->firmwareTag() != "TALVO 0.9.21";
            } catch (const std::exception&) {
                ++wrongAnswers;
            }
        }
    });
    // The last round has i = 9, which is odd, so sequence 4 must be the current one at the end.
    for (int i = 0; i < 10; ++i)
        projector->setupPatternSequence(i % 2 ? 4 : 16);
    state.join();
    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(projector->currentPatternSequence(), 4);
}

} // namespace
} // namespace Talvo
