/*
 * Runs the updater from its command-line arguments to its exit code, then compares the console
 * text, the error text and what ended up in the simulated flash. Most tests write an image into
 * the fixture's folder, prepare cameras or faults, and call run, which empties out and err first,
 * so each run's text must be checked before the next one starts. The simulated controller keeps
 * its state between runs in one test, and the recovery tests depend on that. Two tests take
 * another path: one feeds progress reports straight into the dialog, the other starts the
 * installed program as a separate process.
 */
#include "FirmwareUpdateDialog.h"
#include "UpdaterFixture.h"
#include "UpdaterMain.h"

#include "engine/EngineSeam.h"

#include <LightCrafter/HidBackend.h>

#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/SimulatedBoard.h>

#include <QApplication>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Talvo::Testing;

// The program in console mode, in this process, against simulated cameras and controllers.
using UpdaterProgram = UpdaterRun;

TEST_F(UpdaterProgram, ConsoleFlashPrintsConnectionAndProgress)
{
    // An "IMAGE" argument stands for the full path of file, which is known only once the fixture
    // has made its folder.
    struct Case {
        std::vector<std::string> args;
        std::string file;
    };
    const Case cases[] = {
        {{"-nogui", "-f", "IMAGE"}, "image.bin"},
        {{"--nogui"}, "TalvoFirmware_TALVO 0.9.21.bin"}, // the default next to the program
    };
    std::uint32_t seed = 1;
    // Taken by value because the table is const and the loop below rewrites the arguments.
    for (Case c : cases) {
        SCOPED_TRACE(c.file);
        // The new seed gives each case its own tag, TALVO 0.9.23 and then TALVO 0.9.24, so the tag
        // left by the first flash cannot satisfy the second case. The default file's name says
        // 0.9.21, so the tag check also shows that the reported version comes from the image and
        // not from the file name.
        const auto image = firmwareImage(0x54321, "TALVO 0.9." + std::to_string(22 + seed), seed);
        writeFile(folder.path() / c.file, image);
        for (auto& a : c.args)
            if (a == "IMAGE")
                a = (folder.path() / c.file).string();

        EXPECT_EQ(run(c.args), 0);

        const std::string text = out.str();
        // A message's first line ends in a newline and its repeats end in a carriage return, hence
        // the different endings of the two erase lines.
        EXPECT_TRUE(text.starts_with("Connected to a Talvo camera with serial number SN-1.\n"
                                     "Do NOT close this application or disconnect the Talvo camera until the update "
                                     "is finished!\n"
                                     "Firmware update in progress...\n"
                                     "Preparing device for firmware installation [0.0%]\n"
                                     "Erasing flash [20.0%]\n"
                                     "Erasing flash [30.0%]\r"))
            << text;
        EXPECT_NE(text.find("Writing firmware data to flash [40.0%]\n"), std::string::npos);
        EXPECT_NE(text.find("Writing firmware data to flash [79.6%]\r"), std::string::npos);
        EXPECT_TRUE(text.ends_with("Verifying that the firmware was flashed correctly [80.0%]\n"
                                   "Firmware was flashed successfully [100.0%]\n"))
            << text;
        EXPECT_EQ(err.str(), "");
        const auto state = controller().state();
        // The comparison starts at 0x20000, past sector 0, where the bootloader lives. For this
        // image of 0x54321 bytes it covers the last 0x34321.
        EXPECT_TRUE(std::equal(image.begin() + 0x20000, image.end(), state.flash.bytes.begin() + 0x20000));
        EXPECT_EQ(state.firmwareTag, "TALVO 0.9." + std::to_string(22 + seed));
        ++seed;
    }
}

TEST_F(UpdaterProgram, ConsoleFailuresPrintTheErrorAndEndWithMinusOne)
{
    // An empty setup means that the camera list alone causes the failure; the loop tests for it,
    // since calling an empty std::function throws.
    struct Case {
        const char* name;
        std::vector<std::string> cameras;
        std::function<void(UpdaterProgram&, SimulatedDLPC350&)> setup;
        std::string err;
    };
    const Case cases[] = {
        {"no camera", {}, {}, "No camera found. Please connect a Talvo camera.\n"},
        {"two cameras", {"SN-1", "SN-2"}, {},
            "More than one camera found. Please make sure only one Talvo camera is connected.\n"},
        {"missing file", {"SN-1"}, [](UpdaterProgram& t, SimulatedDLPC350&) { std::filesystem::remove(t.imagePath()); },
            "Error: LCR4500_FIRMWARE_FILE_NOT_FOUND\n"},
        {"bad flash-parameter file", {"SN-1"},
            [](UpdaterProgram& t, SimulatedDLPC350&) { writeFile(t.paramsPath(), "\"SimCo\", 0xAA, 0x1234\n"); },
            "Error: LCR4500_FLASHDEVICE_PARAMETERS_NOT_FOUND\n"},
        {"erase failure", {"SN-1"},
            [](UpdaterProgram&, SimulatedDLPC350& c) { c.inject(DLPC350Fault::ErrorFlag, 0x0028); },
            "Error: LCR4500_FIRMWARE_FLASH_ERASE_FAILED\n"},
        {"checksum mismatch", {"SN-1"},
            [](UpdaterProgram&, SimulatedDLPC350& c) { c.update([](DLPC350State& s) { s.flash.checksumError = 7; }); },
            "Error: LCR4500_FIRMWARE_CHECKSUM_MISMATCH\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new simulator for each case keeps an injected fault or checksum error out of the next
        // one. SetUp tied only the fixture's own controller to the simulated clock, so this one
        // has to be tied as well.
        SimulatedControllers fresh;
        time.drive(fresh.controller());
        // Both files are written again each time because one case deletes the image and another
        // spoils the parameter file. This must come before setup, or it would undo the damage.
        writeFile(imagePath(), firmwareImage(0x30000, "TALVO 0.9.22"));
        writeFile(paramsPath(), flashParameters);
        attachCameras(c.cameras);
        if (c.setup)
            c.setup(*this, fresh.controller());
        EXPECT_EQ(run({"-nogui", "-f", imagePath().string()}), -1);
        EXPECT_EQ(err.str(), c.err);
    }
}

TEST_F(UpdaterProgram, SecondRunAfterAnUnplugMidUploadCompletesTheFlash)
{
    const auto image = firmwareImage(0x60000, "TALVO 0.9.22");
    writeFile(imagePath(), image);
    // The fault has to strike during the upload: the error expected below is the upload's, so the
    // erase has already gone through and the flash is left incomplete.
    controller().inject(DLPC350Fault::Unplug, 0x0025, 1, 200);

    EXPECT_EQ(run({"-nogui", "-f", imagePath().string()}), -1);
    EXPECT_EQ(err.str(), "Error: LCR4500_FIRMWARE_UPLOAD_FAILED\n");

    // Only the connection is restored. The second run meets the same controller with whatever the
    // broken upload left in it.
    controller().replug();
    EXPECT_EQ(run({"-nogui", "-f", imagePath().string()}), 0);
    EXPECT_EQ(err.str(), "");
    const auto state = controller().state();
    EXPECT_TRUE(std::equal(image.begin() + 0x20000, image.end(), state.flash.bytes.begin() + 0x20000));
    EXPECT_EQ(state.firmwareTag, "TALVO 0.9.22");
}

// As the program counts on its own: the camera API lists the unit through its controller and
// EEPROM. A controller that a failed flash left in programming mode refuses the firmware-tag read
// the camera API opens it with, and must still be found and flashed again.
TEST_F(UpdaterProgram, ControllerLeftInProgrammingModeIsFoundAndFlashedAgain)
{
    // Declared before the environment so that it is destroyed after it, and the folder outlives
    // the variable that points to it.
    TemporaryFolder home;
    ScopedEnvironment environment{{"LOCALAPPDATA", home.path().string()}, {"XDG_DATA_HOME", std::nullopt}};
    EepromImage eeprom;
    eeprom.addEntry("unit_info.yml", 40,
        "%YAML:1.0\ntalvo_model: \"T3D-1\"\nserial_number: \"TS-000100\"\ninternal_camera_serial: \"CAM-A\"\n"
        "hardware_revision_major: 3\nhardware_revision_minor: 1\n");
    SimulatedBoard board(controller(), eeprom);
    // The camera API has its own copy of the projector layer; it sees the same controllers.
    const std::shared_ptr<void> apiControllers(
        nullptr, [previous = Talvo::Detail::setProjectorBackend(Talvo::Hid::backend())](void*) {
            // The capture swapped the backend in when this deleter was built. A shared_ptr runs
            // its deleter even for a null pointer, so the previous backend also comes back when
            // the ASSERT below leaves the test early.
            Talvo::Detail::setProjectorBackend(previous);
        });
    // Makes run leave the camera list unset, so the serial number expected below is the EEPROM's
    // serial_number and not the fixture's SN-1.
    countThroughApplication = true;
    const auto image = firmwareImage(0x60000, "TALVO 0.9.22");
    writeFile(imagePath(), image);
    controller().inject(DLPC350Fault::Unplug, 0x0025, 1, 200);

    EXPECT_EQ(run({"-nogui", "-f", imagePath().string()}), -1);
    EXPECT_TRUE(out.str().starts_with("Connected to a Talvo camera with serial number TS-000100.\n")) << out.str();
    EXPECT_EQ(err.str(), "Error: LCR4500_FIRMWARE_UPLOAD_FAILED\n");
    // An ASSERT, because the rest of the test means nothing unless the controller is stuck in this
    // mode.
    ASSERT_EQ(controller().state().mode, DLPC350Mode::Bootloader);

    controller().replug();
    EXPECT_EQ(run({"-nogui", "-f", imagePath().string()}), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(out.str().starts_with("Connected to a Talvo camera with serial number unknown (its controller is in "
                                      "programming mode).\n"))
        << out.str();
    const auto state = controller().state();
    EXPECT_EQ(state.mode, DLPC350Mode::Application);
    EXPECT_TRUE(std::equal(image.begin() + 0x20000, image.end(), state.flash.bytes.begin() + 0x20000));
    EXPECT_EQ(state.firmwareTag, "TALVO 0.9.22");

    // Once it runs the new firmware, the camera API lists it again, with its serial number.
    EXPECT_EQ(run({"-nogui", "-f", imagePath().string()}), 0);
    EXPECT_TRUE(out.str().starts_with("Connected to a Talvo camera with serial number TS-000100.\n")) << out.str();
}

TEST_F(UpdaterProgram, RefusesWhenItCannotTellWhichControllerIsTheCameras)
{
    // One camera is still attached, so the refusal comes from the number of controllers and not of
    // cameras.
    SimulatedControllers two(2);
    writeFile(imagePath(), firmwareImage(0x30000, "TALVO 0.9.22"));
    EXPECT_EQ(run({"-nogui", "-f", imagePath().string()}), -1);
    EXPECT_EQ(err.str(), "Error: LCR4500_MORE_THAN_ONE_DEVICE_FOUND\n");
    // The sum is zero only if neither controller received a report, which shows that the program
    // gave up before talking to either.
    EXPECT_EQ(two.controller(0).reportCount() + two.controller(1).reportCount(), 0u);
}

TEST_F(UpdaterProgram, ConsoleProgressOverwritesRepeatedMessages)
{
    struct Report {
        const char* message;
        int step;
        int total;
    };
    const std::vector<Report> reports{
        {"first", 0, 500},
        {"Erasing flash", 100, 500},
        {"Erasing flash", 133, 500},
        {"Erasing flash", 200, 500},
        {"Writing", 201, 500},
        {"Nothing to do", 5, 0},
        {"Nothing to do", 7, 0},
    };
    // The percentage is step over total: 133 of 500 gives 26.6% and 201 of 500 gives 40.2%. A
    // total of zero prints 0.0% whatever the step, so it must not be used as a divisor.
    const std::string expected = "first [0.0%]\n"
                                 "Erasing flash [20.0%]\n"
                                 "Erasing flash [26.6%]\r"
                                 "Erasing flash [40.0%]\r"
                                 "Writing [40.2%]\n"
                                 "Nothing to do [0.0%]\n"
                                 "Nothing to do [0.0%]\r";
    // Removes the SN-1 that SetUp attached.
    attachCameras({});
    std::ostringstream console;
    int argc = 1;
    char name[] = "TalvoFirmwareUpdater";
    char* argv[] = {name, nullptr};
    // The dialog is a widget and needs a QApplication, which this test must create itself as it
    // does not go through run. The application keeps references to argc and argv, so they are
    // declared first.
    QApplication app(argc, argv);
    SimulatedCameraList cameras;
    TalvoQt::FirmwareUpdateDialog dialog(&cameras, time.hooks(), presenter, console, err);
    dialog.startWithoutGui(); // no camera: console mode, nothing started
    // Drops anything printed at startup, leaving only the reports to compare.
    console.str({});
    for (const Report& r : reports)
        emit dialog.worker().progressUpdate(r.message, r.step, r.total);
    // No event loop runs here, so reports queued for the dialog are delivered by hand before the
    // text is read.
    QCoreApplication::sendPostedEvents(&dialog);
    EXPECT_EQ(console.str(), expected);
}

// The installed program as the desktop program starts it: no display, its own exit status.
TEST(UpdaterProcess, ConsoleWithoutCameraOrDisplayExitsWith255)
{
    TemporaryFolder home;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    // An inherited platform choice could hide a failure to start without a display.
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("HOME", QString::fromStdString(home.path().string()));
    environment.insert("LOCALAPPDATA", QString::fromStdString(home.path().string()));
    process.setProcessEnvironment(environment);
    process.start(UPDATER_PROGRAM, {"-nogui"});
    // Also false if the program could not be started or overran the minute, in which case the exit
    // checks would be meaningless.
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // Failures return -1 in process; a POSIX exit status keeps only the low eight bits, which
    // makes it 255.
    EXPECT_EQ(process.exitCode(), 255);
    EXPECT_TRUE(QString(process.readAllStandardError()).contains("No camera found. Please connect a Talvo camera.\n"));
}

} // namespace
