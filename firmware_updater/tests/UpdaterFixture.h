#pragma once

#include "CameraList.h"
#include "FirmwareUpdateDialog.h"
#include "LCr4500.h"
#include "MessagePresenter.h"
#include "UpdaterMain.h"

#include <TalvoTesting/SimulatedCameraSdk.h>
#include <TalvoTesting/SimulatedDLPC350.h>
#include <TalvoTesting/SimulatedHidBackend.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Talvo::Testing {

// Simulated time: sleeping advances the clock at once, and the controllers see the same clock.
class FakeTime {
public:
    void sleep(std::chrono::milliseconds duration)
    {
        {
            std::lock_guard lock(mutex);
            sleeps.push_back(duration.count());
        }
        now += duration.count();
        if (onSleep)
            onSleep(duration);
    }
    std::chrono::milliseconds clock() const { return std::chrono::milliseconds(now.load()); }

    dlp::LCr4500::Hooks hooks()
    {
        dlp::LCr4500::Hooks h;
        h.sleep = [this](std::chrono::milliseconds d) { sleep(d); };
        h.clock = [this] { return std::chrono::steady_clock::time_point(clock()); };
        return h;
    }
    void drive(SimulatedDLPC350& controller)
    {
        controller.setClock([this] { return clock(); });
    }
    // The waits of a second or more: the procedure's fixed waits, without the status polls.
    std::vector<long> longSleeps() const
    {
        std::lock_guard lock(mutex);
        std::vector<long> result;
        for (long s : sleeps)
            if (s >= 1000)
                result.push_back(s);
        return result;
    }

    // Runs on the sleeping thread, after the clock moved.
    std::function<void(std::chrono::milliseconds)> onSleep;

private:
    mutable std::mutex mutex;
    std::vector<long> sleeps;
    std::atomic<long> now{1'000'000};
};

// The flash-parameter file of the tests: another chip first, then the simulated controller's.
inline const char* const flashParameters = "// Mfg, MfgID, Device, DevID, Mb, Alg, Size, #sec, starts...\n"
                                           "\"OtherCo\", 0x0001, \"OTHER\", 0x22BA, 4, 0, 0x80000, 2, 0x0, 0x20000\n"
                                           "\"SimCo\", 0x00AA, \"SIM8M\", 0x1234, 8, 3, 0x100000, 8, 0x0, 0x20000, "
                                           "0x40000, 0x60000, 0x80000, 0xA0000, 0xC0000, 0xE0000, 0x100000\n";

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A bootloader in sector 0 of the simulated flash, so that a run that touched it shows.
inline std::vector<std::uint8_t> installBootloader(SimulatedDLPC350& controller)
{
    std::vector<std::uint8_t> bootloader(0x20000);
    for (std::size_t i = 0; i < bootloader.size(); ++i)
        bootloader[i] = static_cast<std::uint8_t>(i * 7 + 3);
    controller.update([&](DLPC350State& s) { std::copy(bootloader.begin(), bootloader.end(), s.flash.bytes.begin()); });
    return bootloader;
}

// The units the simulated camera SDK lists, by serial number.
class SimulatedCameraList final : public TalvoQt::CameraList {
public:
    std::vector<std::string> serialNumbers() override
    {
        auto& sdk = SimulatedCameraSdk::instance();
        sdk.sdkInitialize(0);
        std::uint32_t count = 0;
        std::vector<std::string> serials;
        if (sdk.sdkGetCameraCount(count) != 0)
            return serials;
        for (std::uint32_t i = 0; i < count; ++i) {
            Teli::CameraInfoRecord record;
            if (sdk.sdkGetCameraInfo(0, i, record) == 0)
                serials.emplace_back(record.bytes.data() + Teli::CameraInfoRecord::serialOffset);
        }
        return serials;
    }
};

inline void attachCameras(const std::vector<std::string>& serials)
{
    std::vector<SimulatedCameraSdk::CameraSpec> specs;
    for (const auto& serial : serials)
        specs.push_back({serial});
    SimulatedCameraSdk::instance().reset(specs);
}

// Message boxes as a test answers them: each is recorded as "kind|title|text".
class RecordingPresenter final : public TalvoQt::MessagePresenter {
public:
    void information(QWidget*, const QString& title, const QString& text) override { add("information", title, text); }
    void critical(QWidget*, const QString& title, const QString& text) override { add("critical", title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { add("warning", title, text); }
    bool askYesNo(QWidget*, const QString& title, const QString& text) override
    {
        add("question", title, text);
        return answer ? answer() : false;
    }

    QStringList boxes;
    std::function<void(const QString&)> onBox; // runs when a box is shown, with its record
    std::function<bool()> answer;

private:
    void add(const QString& kind, const QString& title, const QString& text)
    {
        const QString record = kind + "|" + title + "|" + text;
        boxes << record;
        if (onBox)
            onBox(record);
    }
};

// One simulated controller on simulated time, and a folder that holds the flash-parameter file
// where the updater looks for it, next to the program. Members are public, so that the cases of
// a table can set up through the fixture.
class UpdaterRig : public ::testing::Test {
public:
    void SetUp() override
    {
        time.drive(controller());
        writeFile(paramsPath(), flashParameters);
    }

    SimulatedDLPC350& controller() { return controllers.controller(0); }
    std::filesystem::path paramsPath() const { return folder.path() / "TalvoFlashParams.txt"; }
    std::filesystem::path imagePath() const { return folder.path() / "image.bin"; }

    TemporaryFolder folder;
    SimulatedControllers controllers;
    FakeTime time;
};

// The updater program run in this process against the rig and one simulated camera, "SN-1":
// message boxes go to `presenter`, console output to `out` and `err`.
class UpdaterRun : public UpdaterRig {
public:
    void SetUp() override
    {
        UpdaterRig::SetUp();
        attachCameras({"SN-1"});
    }

    // The program with `args` after its name; `onStarted` drives the dialog from inside the
    // event loop once it shows.
    int run(std::vector<std::string> args, std::function<void(TalvoQt::FirmwareUpdateDialog&)> onStarted = {})
    {
        out.str({});
        err.str({});
        args.insert(args.begin(), "TalvoFirmwareUpdater");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        TalvoQt::UpdaterServices services;
        if (!countThroughApplication)
            services.cameras = [] { return std::make_unique<SimulatedCameraList>(); };
        services.hooks = time.hooks();
        services.presenter = &presenter;
        services.out = &out;
        services.err = &err;
        services.programFolder = QString::fromStdString(folder.path().string());
        services.onStarted = std::move(onStarted);
        return TalvoQt::runFirmwareUpdater(int(args.size()), argv.data(), services);
    }

    // The program counts cameras itself, through the camera API's application.
    bool countThroughApplication = false;
    RecordingPresenter presenter;
    std::ostringstream out;
    std::ostringstream err;
};

} // namespace Talvo::Testing
