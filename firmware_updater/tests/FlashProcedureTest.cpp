/*
 * Runs the flashing procedure against a simulated controller on simulated time and compares the
 * flash contents, progress steps, debug lines and error names with what is expected. The fixture
 * writes the image, connects when needed and records the progress reports; tests bring in faults
 * by command code or by changing the simulated state. The first 0x20000 bytes of the flash belong
 * to the bootloader, so that part of an image is not written and the bootloader must survive each
 * run. The last test needs no fixture and covers the choice of a controller when connecting.
 */
#include "UpdaterFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace Talvo::Testing;

// One progress call; the total is left out because the callback compares it on the spot.
struct Report {
    std::string message;
    std::uint32_t step;
};

// The rig with a bootloader in the controller's flash and a platform object connected the way
// the updater connects it.
class FlashProcedure : public UpdaterRig {
protected:
    void SetUp() override
    {
        UpdaterRig::SetUp();
        // The bytes are kept so that expectFirmware can show that a run left them unchanged.
        bootloader = installBootloader(controller());
        lcr.setDebugOutput([this](const std::string& line) { debugLines.push_back(line); });
    }

    // Returns the bytes as well, so a test can still compare them after the file has been changed
    // or removed.
    std::vector<std::uint8_t> writeImage(std::size_t size, const std::string& tag = "TALVO 0.9.22")
    {
        auto image = firmwareImage(size, tag);
        writeFile(imagePath(), image);
        return image;
    }

    // The result of the connect is dropped here, so a test that depends on the connection makes it
    // first and asserts it.
    dlp::ReturnCode flash()
    {
        if (!lcr.isConnected())
            lcr.connect("");
        return lcr.flashControllerFirmware(imagePath().string(), paramsPath().string(),
            [this](const std::string& message, std::uint32_t step, std::uint32_t total) {
                EXPECT_EQ(total, 500u);
                reports.push_back({message, step});
                // Runs inside the procedure, between two of its steps, after the report has been
                // stored. Tests use it to change files or start a second run at a known step.
                if (onProgress)
                    onProgress(step);
            });
    }

    std::vector<std::uint32_t> steps() const
    {
        std::vector<std::uint32_t> s;
        for (const auto& r : reports)
            s.push_back(r.step);
        return s;
    }

    std::size_t messagesWithCode(std::uint16_t code)
    {
        const auto log = controller().messages();
        return std::size_t(std::count_if(log.begin(), log.end(), [&](const auto& m) { return m.code == code; }));
    }

    bool logged(const std::string& line) const
    {
        return std::find(debugLines.begin(), debugLines.end(), line) != debugLines.end();
    }

    // Compares the image only from 0x20000 on and the bootloader at the start; flash beyond the
    // image's end is not looked at. It fits only the chip of 0x100000 bytes, and the ASSERT stops
    // before the comparisons could read past a smaller one. The image must hold at least 0x20000
    // bytes.
    void expectFirmware(const std::vector<std::uint8_t>& image)
    {
        const auto state = controller().state();
        ASSERT_EQ(state.flash.bytes.size(), 0x100000u);
        EXPECT_TRUE(std::equal(image.begin() + 0x20000, image.end(), state.flash.bytes.begin() + 0x20000));
        EXPECT_TRUE(std::equal(bootloader.begin(), bootloader.end(), state.flash.bytes.begin()));
        EXPECT_FALSE(state.flash.overrun);
    }

    // Uses the rig's simulated clock, so the procedure's pauses take no real time. The clock
    // belongs to the base class and therefore outlives this member.
    dlp::LCr4500 lcr{time.hooks()};
    std::vector<std::uint8_t> bootloader;
    std::vector<Report> reports;
    std::vector<std::string> debugLines;
    std::function<void(std::uint32_t)> onProgress;
};

TEST_F(FlashProcedure, WritesTheImageBeyondTheBootloaderAndReboots)
{
    // Reaches 123 bytes into the sector at 0x60000, so that sector must be erased too. Beyond the
    // bootloader 262267 bytes remain: 520 chunks of 504 and a last one of 187.
    const auto image = writeImage(0x60000 + 123);

    const auto result = flash();

    EXPECT_TRUE(result.errors.empty()) << dlp::listToText(result.errors);
    expectFirmware(image);
    const auto state = controller().state();
    EXPECT_EQ(state.mode, DLPC350Mode::Application);
    EXPECT_EQ(state.firmwareTag, "TALVO 0.9.22");
    // One restart into the bootloader and one back into the application.
    EXPECT_EQ(state.restarts, 2);
    EXPECT_EQ(state.flash.type, 3);
    // The sector at 0x0 must not appear, since erasing it would destroy the bootloader.
    EXPECT_EQ(state.flash.erased, (std::vector<std::uint32_t>{0x20000, 0x40000, 0x60000}));
    // Pins number, length and order of the long pauses, so a change to one of them in the
    // procedure shows up here.
    EXPECT_EQ(time.longSleeps(), (std::vector<long>{5000, 5000, 5000, 1000, 10000, 2000}));
    EXPECT_TRUE(lcr.isConnected());

    // Erase 100 + i * 100 / 3 for sectors 1 to 3, upload 200 + 2q once per whole percent.
    const auto s = steps();
    // Guards the indexing below, which reaches the sixth report.
    ASSERT_GE(s.size(), 6u);
    // The first 100 is reported before an erase is done. Integer division then gives 33, 66 and
    // 100, hence 133, 166 and 200.
    EXPECT_EQ(
        std::vector<std::uint32_t>(s.begin(), s.begin() + 5), (std::vector<std::uint32_t>{0, 100, 133, 166, 200}));
    EXPECT_EQ(s.back(), 500u);
    // The value 400 comes twice: the upload ends on it and the verification starts on it.
    EXPECT_EQ(s[s.size() - 2], 400u);
    EXPECT_EQ(s[s.size() - 3], 400u); // 200 + 2 * 100
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
    // The upper bound is five reports up to the end of the erase, 101 percentages from 0 to 100,
    // the verification and the success: 108. Reporting each of the 521 chunks would exceed it.
    EXPECT_LE(s.size(), 6u + 100u + 2u);
    EXPECT_EQ(reports.front().message, "Preparing device for firmware installation");
    EXPECT_EQ(reports[1].message, "Erasing flash");
    EXPECT_EQ(reports[4].message, "Erasing flash");
    EXPECT_EQ(reports[5].message, "Writing firmware data to flash");
    EXPECT_EQ(reports[reports.size() - 2].message, "Verifying that the firmware was flashed correctly");
    EXPECT_EQ(reports.back().message, "Firmware was flashed successfully");

    // Chunks of 504 bytes; the writes after which the controller restarts or streams ask for
    // no reply, so no stale reply waits for the next read.
    std::size_t uploaded = 0;
    for (const auto& m : controller().messages()) {
        if (m.code == 0x3001 || m.code == 0x0025 || m.code == 0x0026 || m.code == 0x0030) {
            EXPECT_EQ(m.flags, 0x00) << std::hex << m.code;
        }
        if (m.code == 0x0025) {
            EXPECT_LE(m.payload.size(), 504u);
            uploaded += m.payload.size();
        }
    }
    // Nothing was left out or sent twice, and the bootloader part of the image was not sent.
    EXPECT_EQ(uploaded, image.size() - 0x20000);
    EXPECT_EQ(messagesWithCode(0x3001), 2u);
    EXPECT_EQ(messagesWithCode(0x0030), 1u);
    EXPECT_TRUE(logged("Flash erase 33% complete"));
    EXPECT_TRUE(logged("Uploading firmware image 100% complete"));
    EXPECT_TRUE(logged("Firmware upload complete"));
}

TEST_F(FlashProcedure, ErasesTheSectorsTheImageReaches)
{
    struct Case {
        std::size_t size;
        std::vector<std::uint32_t> erased;
        std::vector<std::uint32_t> eraseSteps;
    };
    // The notes' layout: sectors at 0x0, 0x20000, 0x40000, 0x60000 (a size equal to a start
    // stops before that sector).
    const Case cases[] = {
        {0x50000, {0x20000, 0x40000}, {150, 200}},
        {0x60000, {0x20000, 0x40000}, {150, 200}},
        {0x60001, {0x20000, 0x40000, 0x60000}, {133, 166, 200}},
    };
    // The parameter file and the simulated chip are changed together, since the procedure takes
    // its sector layout from the file while the erases act on the chip.
    writeFile(paramsPath(), "\"SimCo\", 0x00AA, \"SIM\", 0x1234, 8, 0, 0x80000, 4, 0x0, 0x20000, 0x40000, 0x60000\n");
    controller().update([](DLPC350State& s) {
        s.flash.bytes.assign(0x80000, 0xFF);
        s.flash.sectorStarts = {0x0, 0x20000, 0x40000, 0x60000};
    });
    // With two sectors the steps are 100 + 100 / 2 = 150 and 100 + 200 / 2 = 200. An image of
    // 0x60000 bytes ends just before the fourth sector; one byte more adds it, and the steps
    // become 133, 166 and 200.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The simulator's list of erased sectors grows from run to run, so it is emptied for each
        // case.
        controller().update([](DLPC350State& s) { s.flash.erased.clear(); });
        reports.clear();
        const auto image = writeImage(c.size);
        const auto result = flash();
        EXPECT_TRUE(result.errors.empty()) << dlp::listToText(result.errors);
        const auto state = controller().state();
        EXPECT_EQ(state.flash.erased, c.erased);
        // Compared by hand because expectFirmware insists on a chip of 0x100000 bytes.
        EXPECT_TRUE(std::equal(image.begin() + 0x20000, image.end(), state.flash.bytes.begin() + 0x20000));
        std::vector<std::uint32_t> eraseSteps;
        // The report at exactly 100 opens the erase phase and belongs to no sector, so it is left
        // out.
        for (const auto& r : reports)
            if (r.message == "Erasing flash" && r.step > 100)
                eraseSteps.push_back(r.step);
        EXPECT_EQ(eraseSteps, c.eraseSteps);
    }
}

TEST_F(FlashProcedure, RefusesImagesBeforeTouchingTheController)
{
    struct Case {
        std::optional<std::size_t> size; // none: no file
        bool parameters;
        const char* error;
    };
    // An image of exactly 0x20000 bytes is too small because nothing would remain to write after
    // the bootloader part. The upper limit is crossed by a single byte: 0x100001 against a chip of
    // 0x100000.
    const Case cases[] = {
        {std::nullopt, true, "LCR4500_FIRMWARE_FILE_NOT_FOUND"},
        {0x50000, false, "LCR4500_FIRMWARE_FLASH_PARAMETERS_FILE_NOT_FOUND"},
        {0x20000, true, "LCR4500_FIRMWARE_FILE_TOO_SMALL"}, {0x1FFFF, true, "LCR4500_FIRMWARE_FILE_TOO_SMALL"},
        {0, true, "LCR4500_FIRMWARE_FILE_TOO_SMALL"},
        {0x100001, true, "LCR4500_FIRMWARE_FILE_TOO_LARGE"}, // larger than every chip listed
    };
    // Connects before the log is cleared in the loop, so reports sent while connecting do not
    // count against the zero expected below.
    ASSERT_TRUE(lcr.connect("").errors.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Both files are removed first, so a case cannot pass or fail because of what the one
        // before it left behind.
        std::filesystem::remove(imagePath());
        std::filesystem::remove(paramsPath());
        if (c.size)
            writeImage(*c.size);
        if (c.parameters)
            writeFile(paramsPath(), flashParameters);
        controller().clearLog();
        reports.clear();
        const auto result = flash();
        EXPECT_EQ(result.errors, std::vector<std::string>{c.error});
        // Neither the refused run nor the connection query in flash() may send a report. The files
        // are judged first, which leaves a working controller in its application.
        EXPECT_EQ(controller().reportCount(), 0u);
        EXPECT_EQ(steps(), std::vector<std::uint32_t>{0});
    }
    EXPECT_TRUE(logged("Firmware file " + imagePath().string() + " NOT found"));
    EXPECT_EQ(controller().state().mode, DLPC350Mode::Application);
}

// The image is read whole before the first erase: a file that shrinks or goes away once the
// run has begun can no longer leave the controller erased, and what is written is the image read.
TEST_F(FlashProcedure, ImageFileChangedDuringTheRunNeverLeavesTheFlashErased)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
    };
    const Case cases[] = {
        {"shortened", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 0x30000); }},
        {"emptied", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 0); }},
        {"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
    };
    // Older firmware that is put back before each case, so that bytes written in the previous
    // round cannot be taken for a successful flash.
    const auto previous = firmwareImage(0x60000, "TALVO 0.9.21", 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller().update([&](DLPC350State& s) {
            std::copy(previous.begin() + 0x20000, previous.end(), s.flash.bytes.begin() + 0x20000);
            s.flash.erased.clear();
        });
        const auto image = writeImage(0x50000);
        bool changed = false;
        onProgress = [&](std::uint32_t step) {
            // Step 100 is first reported after the image was read and before a sector is erased,
            // the moment at which a later read of the file would do harm. The flag limits the
            // change to once and lets the test assert that it happened.
            if (step == 100 && !changed) {
                c.change(imagePath());
                changed = true;
            }
        };
        const auto result = flash();
        ASSERT_TRUE(changed);
        EXPECT_TRUE(result.errors.empty()) << dlp::listToText(result.errors);
        // The whole image of 0x50000 bytes must be in the flash, although the file now holds
        // 0x30000 bytes, none, or is gone.
        expectFirmware(image);
        EXPECT_EQ(controller().state().firmwareTag, "TALVO 0.9.22");
        EXPECT_EQ(controller().state().mode, DLPC350Mode::Application);
    }
}

// The exit command lost on its way leaves the controller in its bootloader, which answers the
// reconnection as well: the run reports it instead of a flashed firmware.
TEST_F(FlashProcedure, ALostExitCommandIsAFailure)
{
    const auto image = writeImage(0x48000);
    // Makes the write of the exit command fail, after the image has been written and verified.
    controller().inject(DLPC350Fault::WriteError, 0x0030, -1);

    const auto result = flash();

    EXPECT_EQ(result.errors, std::vector<std::string>{"LCR4500_UNABLE_TO_EXIT_PROGRAMMING_MODE"});
    EXPECT_TRUE(logged("Device did NOT leave programming mode"));
    EXPECT_EQ(controller().state().mode, DLPC350Mode::Bootloader);
    // The flash holds the complete image, yet the run counts as failed because the controller does
    // not run it.
    expectFirmware(image);
}

TEST_F(FlashProcedure, FailuresNameTheirStepAndLeaveTheControllerInProgrammingMode)
{
    struct Case {
        const char* name;
        std::function<void(SimulatedDLPC350&)> fault;
        const char* error;
        DLPC350Mode mode;
    };
    // The rows follow the order of the procedure: connection, programming mode, chip ids,
    // parameters, erase, upload, checksum. The mode tells how far a run came: Application means
    // that the controller did not restart into its bootloader. Both ids are read with code 0x0015,
    // so the fault for the device id has to spare the first read and hit the second.
    const Case cases[] = {
        {"unplugged", [](SimulatedDLPC350& c) { c.unplug(); }, "LCR4500_NOT_CONNECTED", DLPC350Mode::Application},
        {"slow re-enumeration", [](SimulatedDLPC350& c) { c.setReenumerationDelay(std::chrono::seconds(30)); },
            "LCR4500_NOT_CONNECTED", DLPC350Mode::Bootloader},
        {"ignores programming mode",
            [](SimulatedDLPC350& c) { c.update([](DLPC350State& s) { s.flash.ignoresProgrammingMode = true; }); },
            "LCR4500_GET_FLASH_MANUFACTURER_ID_FAILED", DLPC350Mode::Application},
        {"manufacturer id refused", [](SimulatedDLPC350& c) { c.inject(DLPC350Fault::ErrorFlag, 0x0015); },
            "LCR4500_GET_FLASH_MANUFACTURER_ID_FAILED", DLPC350Mode::Bootloader},
        {"no chip answers",
            [](SimulatedDLPC350& c) { c.update([](DLPC350State& s) { s.flash.manufacturerId = 0xFFFF; }); },
            "LCR4500_GET_FLASH_MANUFACTURER_ID_FAILED", DLPC350Mode::Bootloader},
        {"device id refused", [](SimulatedDLPC350& c) { c.inject(DLPC350Fault::ErrorFlag, 0x0015, 1, 1); },
            "LCR4500_GET_FLASH_DEVICE_ID_FAILED", DLPC350Mode::Bootloader},
        {"unknown chip", [](SimulatedDLPC350& c) { c.update([](DLPC350State& s) { s.flash.deviceId = 0x4321; }); },
            "LCR4500_FLASHDEVICE_PARAMETERS_NOT_FOUND", DLPC350Mode::Bootloader},
        {"erase refused", [](SimulatedDLPC350& c) { c.inject(DLPC350Fault::ErrorFlag, 0x0028, 1, 1); },
            "LCR4500_FIRMWARE_FLASH_ERASE_FAILED", DLPC350Mode::Bootloader},
        {"flash busy forever", [](SimulatedDLPC350& c) { c.inject(DLPC350Fault::BusyForever, 0x0015, -1); },
            "LCR4500_FIRMWARE_FLASH_ERASE_FAILED", DLPC350Mode::Bootloader},
        {"upload write fails", [](SimulatedDLPC350& c) { c.inject(DLPC350Fault::WriteError, 0x0025, 1, 40); },
            "LCR4500_FIRMWARE_UPLOAD_FAILED", DLPC350Mode::Bootloader},
        {"checksum differs", [](SimulatedDLPC350& c) { c.update([](DLPC350State& s) { s.flash.checksumError = 1; }); },
            "LCR4500_FIRMWARE_CHECKSUM_MISMATCH", DLPC350Mode::Bootloader},
    };
    // One image serves all cases, since no fault touches the file.
    writeImage(0x48000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case, because an injected fault, a changed chip id or a
        // half-written flash would carry over into the next one.
        SimulatedControllers fresh;
        // The procedure sleeps on the rig's clock, so the new controller is tied to that clock as
        // well.
        time.drive(fresh.controller());
        installBootloader(fresh.controller());
        // Drops the connection made to the controller of the previous round before the new one is
        // opened.
        lcr.disconnect();
        ASSERT_TRUE(lcr.connect("").errors.empty());
        // The fault comes after the connection is made; an unplugged controller would otherwise
        // fail the connect and not the run.
        c.fault(fresh.controller());
        // Called directly because flash() would first try to connect again when it finds the
        // controller gone.
        const auto result = lcr.flashControllerFirmware(
            imagePath().string(), paramsPath().string(), [](const std::string&, std::uint32_t, std::uint32_t) {});
        EXPECT_EQ(result.errors, std::vector<std::string>{c.error});
        const auto state = fresh.controller().state();
        EXPECT_EQ(state.mode, c.mode);
        const auto log = fresh.controller().messages();
        // After a failure no exit command may be sent: the controller has to stay in the
        // bootloader, from where another run can complete the flash.
        EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const auto& m) { return m.code == 0x0030; }));
    }
    // The last case: both sums in the debug output.
    EXPECT_TRUE(logged("Checksum mismatch"));
    // The sums depend on the image, so just the start of each line is compared.
    EXPECT_TRUE(std::any_of(
        debugLines.begin(), debugLines.end(), [](const std::string& l) { return l.starts_with("Expected = "); }));
    EXPECT_TRUE(std::any_of(
        debugLines.begin(), debugLines.end(), [](const std::string& l) { return l.starts_with("Received = "); }));
}

TEST_F(FlashProcedure, SecondRunAfterAnUnplugMidUploadCompletesTheFlash)
{
    // Leaves 0x50000 bytes to upload, which is 651 chunks, so a fault around the hundredth falls
    // well inside the upload.
    const auto image = writeImage(0x70000);
    controller().inject(DLPC350Fault::Unplug, 0x0025, 1, 100);

    const auto failed = flash();
    EXPECT_EQ(failed.errors, std::vector<std::string>{"LCR4500_FIRMWARE_UPLOAD_FAILED"});
    EXPECT_EQ(controller().state().mode, DLPC350Mode::Bootloader);

    controller().replug();
    // The controller comes back in its bootloader, and the connect with an empty identifier must
    // accept it there for the second run to start.
    ASSERT_TRUE(lcr.connect("").errors.empty());
    const auto result = flash();
    EXPECT_TRUE(result.errors.empty()) << dlp::listToText(result.errors);
    expectFirmware(image);
    EXPECT_EQ(controller().state().firmwareTag, "TALVO 0.9.22");
}

TEST_F(FlashProcedure, OneRunAtATime)
{
    writeImage(0x30000);
    std::optional<dlp::ReturnCode> second;
    std::optional<dlp::ReturnCode> reconnect;
    onProgress = [&](std::uint32_t step) {
        // The second run and the connect are tried on the same thread, in the middle of the first
        // run. Both must refuse at once with an error; waiting for the first run to end would hang
        // here.
        if (step == 100 && !second) {
            second = lcr.flashControllerFirmware(
                imagePath().string(), paramsPath().string(), [](const std::string&, std::uint32_t, std::uint32_t) {});
            reconnect = lcr.connect("");
        }
    };
    const auto first = flash();
    EXPECT_TRUE(first.errors.empty()) << dlp::listToText(first.errors);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->errors, std::vector<std::string>{"LCR4500_FIRMWARE_UPLOAD_IN_PROGRESS"});
    // Set in the same branch as second, so the ASSERT above covers this access too.
    EXPECT_EQ(reconnect->errors, std::vector<std::string>{"LCR4500_FIRMWARE_UPLOAD_IN_PROGRESS"});
    EXPECT_TRUE(logged("Cannot upload firmware because upload already in progress"));
    EXPECT_EQ(controller().state().firmwareTag, "TALVO 0.9.22");
}

TEST(FlashConnection, RefusesToChooseAmongSeveralControllers)
{
    struct Case {
        int controllers;
        const char* identifier;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {0, "", {"LCR4500_DEVICE_NOT_FOUND"}},
        {1, "", {}},
        {2, "", {"LCR4500_MORE_THAN_ONE_DEVICE_FOUND"}},
        {2, "sim:1", {}},
        {1, "sim:7", {"LCR4500_DEVICE_NOT_FOUND"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.controllers) + " " + c.identifier);
        // Declared before the connection, so the simulated controllers outlive it in each round.
        SimulatedControllers controllers(c.controllers);
        dlp::LCr4500 lcr;
        EXPECT_EQ(lcr.connect(c.identifier).errors, c.errors);
        // Connected exactly when no error was reported; a refused choice between two controllers
        // must not leave one of them open.
        EXPECT_EQ(lcr.isConnected(), c.errors.empty());
        // The identifier is kept as it was passed: it stays empty after connecting to the only
        // controller and is stored even when the connect failed, as with sim:7.
        EXPECT_EQ(lcr.deviceIdentifier(), c.identifier);
    }
}

} // namespace
