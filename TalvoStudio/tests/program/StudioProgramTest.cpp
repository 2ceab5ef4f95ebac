// The program run in-process: the command-line file, and the replay camera that the stored
// settings choose, the copies of checked files. Each case is a run of its own, with a home of its
// own.

#include <TalvoTesting/ChildProcess.h>
#include <TalvoTesting/DamagedFrame.h>
#include <TalvoTesting/DamagedRecording.h>
#include "ProgramTesting.h"
#include "RenderedCloud.h"
#include "RenderedRecording.h"
#include "SingleInstance.h"
#include "StudioProgram.h"

#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/ExpertSettingsTableModel.h>
#include <TalvoStudio/CopyFolder.h>
#include <TalvoStudio/FrameCheck.h>
#include <TalvoStudio/LogHandler.h>
#include <TalvoStudio/MainWindow.h>
#include <TalvoStudio/PrefsDialog.h>
#include <TalvoStudio/Studio.h>
#include <TalvoStudio/TalvoInterface.h>

#include <TalvoAPI/Application.h>
#include <TalvoCommon/Configuration.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QEventLoop>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace Talvo::ProgramTesting {
namespace {

struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    // The boxes that were open when it opened.
    int above = 0;
};

// One run of the program with the given arguments; `whileRunning` runs once start-up is done,
// then the event loop ends. Each box stands open for a moment, as one the user reads does, its
// event loop running meanwhile.
class StudioRun {
public:
    explicit StudioRun(std::filesystem::path folder) : home(std::move(folder)) { useHome(home); }
    explicit StudioRun(const Testing::TemporaryFolder& folder) : StudioRun(folder.path()) {}

    int run(
        const std::vector<std::string>& arguments, const std::function<void(Studio&, MainWindow&)>& whileRunning = {})
    {
        std::vector<std::string> texts{"TalvoStudio"};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        int argc = int(texts.size());

        StartupHooks hooks;
        hooks.lockPlaces = lockPlaces(home);
        hooks.message = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            boxes.push_back({icon, title, text, openBoxes});
            if (onBox)
                onBox(boxes.back());
            if (QCoreApplication::instance() != nullptr) {
                // Open until a timer of its own fired, later than the window connects the camera:
                // every timer due before it has fired then, however long the window took to draw
                // meanwhile.
                ++openBoxes;
                QEventLoop box;
                QTimer::singleShot(500, &box, &QEventLoop::quit);
                box.exec();
                --openBoxes;
            }
        };
        hooks.applicationMade = applicationMade;
        hooks.windowShown = windowShown;
        hooks.started = [&](Studio& studio, MainWindow& window) {
            started = true;
            if (whileRunning)
                whileRunning(studio, window);
            QTimer::singleShot(0, &studio, &QCoreApplication::quit);
        };
        return runStudio(argc, argv.data(), hooks);
    }

    // The boxes shown but the one about a missing camera, which depends on timing.
    std::vector<Box> boxesButNoCamera() const
    {
        std::vector<Box> shown;
        for (const Box& box : boxes)
            if (box.title != "No camera connected")
                shown.push_back(box);
        return shown;
    }

    bool shown(const QString& title) const
    {
        for (const Box& box : boxes)
            if (box.title == title)
                return true;
        return false;
    }

    const std::filesystem::path home;
    std::function<void(Studio&)> applicationMade;
    std::function<void(Studio&, MainWindow&)> windowShown;
    std::function<void(const Box&)> onBox;
    std::vector<Box> boxes;
    int openBoxes = 0;
    bool started = false;
};

bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }

// A box states each cause once: no two lines end in the same cause, the text after their last
// ": " ("Exception while opening X: the file does not exist" over "Cannot open X: the file does
// not exist").
void expectEachCauseOnce(const QString& text)
{
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    const auto causeOf = [](const QString& line) {
        const int colon = line.lastIndexOf(QStringLiteral(": "));
        return colon < 0 ? QString() : line.mid(colon + 2).trimmed();
    };
    for (int i = 0; i < lines.size(); ++i)
        for (int j = i + 1; j < lines.size(); ++j)
            EXPECT_TRUE(causeOf(lines[i]).isEmpty() || causeOf(lines[i]) != causeOf(lines[j]))
                << "said twice: " << causeOf(lines[i]).toStdString() << "\nin\n"
                << text.toStdString();
}

// Waits until the window has asked the controller for a camera: by then it has said what it says
// when there is none.
bool waitForConnection(Studio& studio)
{
    QSignalSpy connecting(studio.talvoInterface(), &TalvoInterface::statusChanged);
    return waitFor([&] { return !connecting.isEmpty(); });
}

// An executable shell script in place of the frame checker.
QString writeChecker(const std::string& path, const std::string& body)
{
    return QString::fromStdString(Testing::writeScript(path, body));
}

// Calls `act` once the condition holds, looking every 50 ms while the event loop runs.
void once(QObject* owner, std::function<bool()> condition, std::function<void()> act)
{
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, owner, [poll, condition = std::move(condition), act = std::move(act)] {
        if (!condition())
            return;
        poll->stop();
        poll->deleteLater();
        act();
    });
    poll->start(50);
}

struct CommandLine {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    // Points of the frame opened at start-up; 0 when none.
    std::size_t opened;
    // The one box expected, or empty.
    const char* box;
    const char* boxText;
    // The box's icon: start-up's own boxes are critical, the application object's warnings.
    QMessageBox::Icon icon = QMessageBox::Critical;
    // The body of a stub checker in place of the real one, or null.
    const char* checker = nullptr;
};

void PrintTo(const CommandLine& row, std::ostream* out) { *out << row.name; }

class StudioCommandLine : public ::testing::TestWithParam<CommandLine> {};

TEST_P(StudioCommandLine, OpensTheFirstFrameNamed)
{
    const CommandLine& row = GetParam();
    Testing::TemporaryFolder home;
    useHome(home.path());
    {
        // Frames are written under an application of their own; the program makes its own.
        Application writer;
        Testing::saveRenderedFrame(home.file("first.tdf"), 12, 20);
        Testing::saveRenderedFrame(home.file("second.tdf"), 30, 40);
    }
    std::filesystem::copy_file(home.file("first.tdf"), home.file("UPPER.TDF"));
    std::filesystem::copy_file(home.file("second.tdf"), home.file("frame.zip"));
    std::ofstream(home.file("broken.tdf")) << "not a frame\n";
    Testing::writeDamagedFrame(home.file("first.tdf"), home.file("damaged.tdf"));
    ASSERT_EQ(::mkfifo(home.file("pipe.tdf").c_str(), 0600), 0);
    // No unit is attached here; the replay driver is the one the program finds beside it.
    {
        QSettings store(QString::fromStdString(home.file("config/Talvo Labs/Talvo Studio.conf")), QSettings::IniFormat);
        store.setValue(QStringLiteral("Internal/Camera/Driver"), QStringLiteral("NetCDF"));
    }

    std::vector<std::string> arguments;
    for (const std::string& name : row.arguments)
        arguments.push_back(home.file(name));
    StudioRun program(home);
    if (row.checker != nullptr) {
        program.windowShown = [&](Studio&, MainWindow& window) {
            window.setFrameCheck(
                FrameCheck(writeChecker(home.file("checker.sh"), row.checker), std::chrono::seconds(60)));
        };
    }
    std::size_t opened = 0;
    const int exitCode = program.run(arguments, [&](Studio& studio, MainWindow&) {
        TalvoInterface& controller = *studio.talvoInterface();
        if (row.opened == 0)
            return;
        ASSERT_TRUE(waitFor([&] { return controller.cloudData() && !controller.isBusy(); }));
        opened = controller.cloudData()->pointCloud().size();
    });
    EXPECT_EQ(exitCode, row.exitCode);
    EXPECT_EQ(opened, row.opened);
    EXPECT_EQ(program.started, row.exitCode == 0);
    const std::vector<Box> boxes = program.boxesButNoCamera();
    if (row.box == nullptr) {
        EXPECT_TRUE(boxes.empty()) << boxes.front().title.toStdString() << ": " << boxes.front().text.toStdString();
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front().icon, row.icon);
        EXPECT_EQ(boxes.front().title.toStdString(), row.box);
        EXPECT_TRUE(boxes.front().text.contains(QString::fromUtf8(row.boxText))) << boxes.front().text.toStdString();
        expectEachCauseOnce(boxes.front().text);
        // The file's box comes first; the one about a missing camera waits until it was read.
        EXPECT_EQ(program.boxes.front().title.toStdString(), row.box);
    }
    for (const Box& box : program.boxes)
        EXPECT_EQ(box.above, 0) << box.title.toStdString() << " opened above another box";
}

INSTANTIATE_TEST_SUITE_P(Arguments, StudioCommandLine,
    ::testing::Values(CommandLine{"UpperCaseEnding", {"UPPER.TDF"}, 0, 12 * 20, nullptr, nullptr},
        CommandLine{"TwoArgumentsOpenTheFirst", {"second.tdf", "first.tdf"}, 0, 30 * 40, nullptr, nullptr},
        CommandLine{
            "MissingFileShowsItsBoxAndGoesOn", {"missing.tdf"}, 0, 0, "File Open Error", "File does not exist: "},
        CommandLine{"OtherTypeEndsStartUp", {"frame.zip"}, -1, 0, "File Open Error", "Unsupported file type"},
        CommandLine{"FrameThatFailsToOpenShowsItsBoxAndGoesOn", {"broken.tdf"}, 0, 0, "File Open Error", "broken.tdf",
            QMessageBox::Warning},
        CommandLine{
            "DamagedFrameShowsItsBoxAndGoesOn", {"damaged.tdf"}, 0, 0, "File Open Error", "The file is damaged: "},
        CommandLine{"NotARegularFileShowsItsBoxAndGoesOn", {"pipe.tdf"}, 0, 0, "File Open Error",
            "pipe.tdf is not a regular file", QMessageBox::Warning},
        CommandLine{"CheckerThatFailsShowsItsBoxAndGoesOn", {"first.tdf"}, 0, 0, "File Open Error",
            "ended with exit code 5 without a verdict on ", QMessageBox::Warning, "exit 5"}),
    [](const ::testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

// A library configuration that does not read ends the start with a box that names the file,
// what is wrong with it and what to do, and an exit code of its own.
TEST(StudioConfiguration, AFileThatDoesNotReadEndsStartUpNamingItAndWhatToDo)
{
    std::string valueThatDoesNotRead = Configuration().toString();
    valueThatDoesNotRead.replace(valueThatDoesNotRead.find("RotationCount: 2"), 16, "RotationCount: many");
    struct Case {
        const char* name;
        std::string text;
        const char* cause;
    };
    for (const Case& c : {Case{"a group that is a value", "Configuration:\n  Logging:\n    File: on\n",
                              "the entry \"Configuration/Logging/File\" is \"on\", not a group of entries"},
             Case{"no YAML", "Configuration: [\n", "the text is not valid YAML: line 2, column 1: "},
             Case{"a value that does not read", valueThatDoesNotRead,
                 "the entry \"Configuration/Logging/File/RotationCount\" is \"many\", not a whole number (0 or "
                 "more)"}}) {
        SCOPED_TRACE(c.name);
        Testing::TemporaryFolder home;
        StudioRun program(home);
        const std::string file = home.file("TalvoLabs/Config.yml");
        std::filesystem::create_directories(home.file("TalvoLabs"));
        std::ofstream(file) << c.text;
        EXPECT_EQ(program.run({}), 78);
        EXPECT_FALSE(program.started);
        ASSERT_EQ(program.boxes.size(), 1u);
        EXPECT_EQ(program.boxes.front().icon, QMessageBox::Critical);
        EXPECT_EQ(program.boxes.front().title, "Configuration Error");
        const QString& text = program.boxes.front().text;
        EXPECT_TRUE(
            text.startsWith(QString::fromStdString("Cannot load the configuration from " + file + ": " + c.cause)))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(
            "\nMend the file, or remove it: without it Talvo Studio starts with the default configuration."))
            << text.toStdString();
    }
}

// A configuration file that cannot even be looked at ends the start as one that does not read:
// its folder may not be searched (seen by a user other than root) or links to itself.
TEST(StudioConfiguration, AFileThatCannotBeLookedAtEndsStartUpNamingIt)
{
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder)> make;
        const char* cause;
    };
    std::vector<Case> cases = {{"a folder that links to itself",
        [](const std::filesystem::path& folder) { std::filesystem::create_directory_symlink("TalvoLabs", folder); },
        "too many levels of symbolic links"}};
    if (::geteuid() != 0) {
        cases.push_back({"a folder that may not be searched",
            [](const std::filesystem::path& folder) {
                std::filesystem::create_directories(folder);
                std::ofstream(folder / "Config.yml") << Configuration().toString();
                std::filesystem::permissions(folder, std::filesystem::perms::none);
            },
            "permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Testing::TemporaryFolder home;
        StudioRun program(home);
        const std::filesystem::path folder = home.file("TalvoLabs");
        c.make(folder);
        const int result = program.run({});
        std::error_code ignored;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
        EXPECT_EQ(result, 78);
        EXPECT_FALSE(program.started);
        ASSERT_EQ(program.boxes.size(), 1u);
        EXPECT_EQ(program.boxes.front().title, "Configuration Error");
        EXPECT_TRUE(program.boxes.front().text.startsWith(QString::fromStdString(
            "Cannot load the configuration from " + (folder / "Config.yml").string() + ": " + c.cause + "\n")))
            << program.boxes.front().text.toStdString();
    }
}

TEST(StudioSingleInstance, ASecondStartShowsItsBoxAndEnds)
{
    Testing::TemporaryFolder home;
    useHome(home.path());
    SingleInstance running(lockPlaces(home.path()));
    ASSERT_TRUE(running.acquire());

    StudioRun program(home);
    EXPECT_EQ(program.run({home.file("missing.tdf")}), 0);
    EXPECT_FALSE(program.started);
    ASSERT_EQ(program.boxes.size(), 1u);
    EXPECT_EQ(program.boxes.front().icon, QMessageBox::Information);
    EXPECT_EQ(program.boxes.front().title, "Talvo Studio");
    EXPECT_EQ(
        program.boxes.front().text, "An instance of the application is running already. Only one instance is allowed.");
}

TEST(StudioSingleInstance, TheRunningProgramHoldsTheLockAndOffersNothingBesideIt)
{
    Testing::TemporaryFolder home;
    StudioRun program(home);
    bool refused = false;
    std::vector<std::vector<std::string>> entries;
    EXPECT_EQ(program.run({},
                  [&](Studio&, MainWindow&) {
                      SingleInstance second(lockPlaces(home.path()));
                      refused = !second.acquire();
                      for (const QString& folder : SingleInstance::candidateFolders(lockPlaces(home.path()))) {
                          entries.emplace_back();
                          for (const auto& entry : std::filesystem::directory_iterator(folder.toStdString()))
                              entries.back().push_back(entry.path().filename().string());
                      }
                  }),
        0);
    EXPECT_TRUE(refused);
    // In the home's folder and the temporary one.
    EXPECT_EQ(entries, std::vector<std::vector<std::string>>(2, {"instance.lock"}));
}

TEST(StudioReplay, StoredSettingsConnectTheirRecordingAndGrabShowsIt)
{
    Testing::TemporaryFolder home;
    const std::string recording = home.file("recording.tdf");
    EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(120, 192), recording);
    useHome(home.path());
    storeReplaySettings(home.path(), recording);

    StudioRun program(home);
    std::size_t grabbed = 0;
    bool availableAtFirstLook = false;
    // The log the user reads names the recording, never the checker's rewrite of it.
    QStringList logged;
    const int exitCode = program.run({}, [&](Studio& studio, MainWindow& window) {
        QObject::connect(studio.logHandler(), &TalvoQt::LogHandler::logEvent, &studio,
            [&](const TalvoQt::LogEvent& event) { logged << event.message(); }, Qt::DirectConnection);
        TalvoInterface& controller = *studio.talvoInterface();
        ASSERT_TRUE(waitFor([&] { return controller.status().available; }));
        availableAtFirstLook = !program.shown("No camera connected");
        QAction* grab = findAction(window, QStringLiteral("&Grab"));
        ASSERT_TRUE(grab && grab->isEnabled());
        grab->trigger();
        ASSERT_TRUE(waitFor([&] { return controller.cloudData() && !controller.isBusy(); }));
        grabbed = controller.cloudData()->pointCloud().size();
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(availableAtFirstLook) << "the camera was missing at first";
    EXPECT_EQ(grabbed, 120u * 192u);
    EXPECT_TRUE(logged.filter(QStringLiteral("Opening NetCDF file: ") + QString::fromStdString(recording)).size() > 0)
        << logged.join('\n').toStdString();
    EXPECT_TRUE(logged.filter(QStringLiteral("talvo-frame-copy-")).isEmpty()) << logged.join('\n').toStdString();
    EXPECT_TRUE(program.boxes.empty()) << program.boxes.front().title.toStdString();
}

// A stored recording that crashes HDF5, or on which netCDF clears memory by the gigabyte, is
// read in the checker before the replay camera opens it: a box names it, and the program starts
// without a camera instead of ending at every start.
TEST(StudioReplayDamage, ADamagedRecordingIsNamedAndTheProgramRunsWithoutACamera)
{
    Testing::TemporaryFolder home;
    const std::string sound = home.file("sound.tdf");
    EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(120, 192), sound);
    useHome(home.path());
    // A long recording, in chunks of ten images: its last chunk is damaged as a storage or transfer
    // error would, past the 64 MiB that a first capture reads.
    const std::string sets = home.file("sets.tdf");
    constexpr int images = 800;
    {
        const Testing::SyntheticRig rig = Testing::SyntheticRig::standard(240, 384);
        Testing::RecordingOptions options;
        options.deflateLevel = 1;
        options.chunk = {10, 240, 384};
        options.calibration = [&](int root) { Testing::writeMultiTemperatureGroup(netCDF::NcGroup(root), {rig}); };
        Testing::writeRecording(sets, {Testing::numberedImages(images, 240, 384)}, options);
    }
    const std::uint64_t lastSet = images - 5;
    struct Damage {
        const char* name;
        std::function<void(const std::string& target)> write;
    };
    const Damage damages[] = {
        {"crashes", [&](const std::string& target) { Testing::writeDamagedFrame(sound, target); }},
        {"fills memory", [&](const std::string& target) { Testing::writeFrameWithDamagedDimensionId(sound, target); }},
        {"a later chunk skips its inflate", [&](const std::string& target) { Testing::skipInflate(sets, target, lastSet); }},
        {"a later chunk inflates far past its size",
            [&](const std::string& target) { Testing::inflatePast(sets, target, lastSet, std::size_t(256) << 20); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const std::string recording = home.file(std::string(damage.name) + ".tdf");
        damage.write(recording);
        storeReplaySettings(home.path(), recording);

        StudioRun program(home);
        bool available = true;
        const int exitCode = program.run({}, [&](Studio& studio, MainWindow& window) {
            ASSERT_TRUE(waitForConnection(studio));
            available = studio.talvoInterface()->status().available;
            // Were the recording replayed after all, its first capture would read the images.
            if (QAction* grab = findAction(window, QStringLiteral("&Grab")); grab && grab->isEnabled()) {
                grab->trigger();
                waitFor([&] { return !studio.talvoInterface()->isBusy(); });
            }
        });
        EXPECT_EQ(exitCode, 0);
        EXPECT_FALSE(available);
        // The user asked for the recording: no box follows that tells to connect a camera.
        const std::vector<Box>& boxes = program.boxes;
        ASSERT_EQ(boxes.size(), 1u) << boxes.back().title.toStdString();
        EXPECT_EQ(boxes.front().title, "Recording Error");
        EXPECT_TRUE(boxes.front().text.contains(QString::fromStdString(recording))) << boxes.front().text.toStdString();
    }
}

// The box of a stored recording that cannot be replayed sends the user to Preferences. A
// recording named there that cannot be replayed either is refused and nothing is stored; a sound
// one connects without a restart, and Grab shows it.
TEST(StudioReplayPreferences, ARecordingNamedInPreferencesIsCheckedAndConnectsWithoutARestart)
{
    Testing::TemporaryFolder home;
    const std::string sound = home.file("sound.tdf");
    const std::string crashes = home.file("crashes.tdf");
    const std::string fillsMemory = home.file("fills-memory.tdf");
    EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(120, 192), sound);
    Testing::writeDamagedFrame(sound, crashes);
    Testing::writeFrameWithDamagedDimensionId(sound, fillsMemory);
    useHome(home.path());
    storeReplaySettings(home.path(), crashes);

    StudioRun program(home);
    const auto stored = [] {
        Settings settings;
        TalvoQt::AppSettings::instance()->loadSettings(settings);
        return settings.toString() + settings.getSettingsInternal().toString();
    };
    std::vector<Box> refusal;
    std::string storedBefore;
    std::string storedAfterRefusal;
    std::string storedRecording;
    std::size_t grabbed = 0;
    const int exitCode = program.run({}, [&](Studio& studio, MainWindow& window) {
        TalvoInterface& controller = *studio.talvoInterface();
        ASSERT_TRUE(waitForConnection(studio));
        auto* dialog = window.findChild<TalvoQt::PrefsDialog*>();
        ASSERT_TRUE(dialog);
        auto* expert = dialog->findChild<TalvoQt::ExpertSettingsTableModel*>();
        ASSERT_TRUE(expert);
        // The recording and its calibration named, then Apply clicked through the event loop, where
        // the application object shows what it throws.
        const auto apply = [&](const std::string& recording) {
            dialog->show();
            expert->addSetting(QStringLiteral("Camera/MeasurementFile"), QString::fromStdString(recording));
            expert->addSetting(QStringLiteral("Measurement/CalibrationFile"), QString::fromStdString(recording));
            QTimer::singleShot(
                0, dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply), &QPushButton::click);
        };

        storedBefore = stored();
        const std::size_t shownBefore = program.boxes.size();
        apply(fillsMemory);
        ASSERT_TRUE(waitFor([&] { return program.shown("Settings Error"); }));
        // Work that the refusal started would show its failure meanwhile.
        QTest::qWait(500);
        refusal.assign(program.boxes.begin() + std::ptrdiff_t(shownBefore), program.boxes.end());
        storedAfterRefusal = stored();
        EXPECT_FALSE(controller.status().available);
        EXPECT_EQ(controller.settings().getSettingsInternal().camera().measurementFile().value(), crashes);

        apply(sound);
        ASSERT_TRUE(waitFor([&] { return controller.status().available; }));
        storedRecording
            = TalvoQt::AppSettings::instance()->stringValue("Internal/Camera/MeasurementFile", QString()).toStdString();
        QAction* grab = findAction(window, QStringLiteral("&Grab"));
        ASSERT_TRUE(grab && grab->isEnabled());
        grab->trigger();
        ASSERT_TRUE(waitFor([&] { return controller.cloudData() && !controller.isBusy(); }));
        grabbed = controller.cloudData()->pointCloud().size();
    });
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal.front().title, "Settings Error");
    EXPECT_TRUE(refusal.front().text.contains(QString::fromStdString(fillsMemory)))
        << refusal.front().text.toStdString();
    EXPECT_TRUE(refusal.front().text.contains("The preferences were not applied."))
        << refusal.front().text.toStdString();
    expectEachCauseOnce(refusal.front().text);
    EXPECT_EQ(storedAfterRefusal, storedBefore);
    EXPECT_EQ(storedRecording, sound);
    EXPECT_EQ(grabbed, 120u * 192u);
    // The start's box, the refusal, and nothing after the sound recording: no box about a missing
    // camera, over the refusal or anywhere else.
    const std::vector<Box>& boxes = program.boxes;
    ASSERT_EQ(boxes.size(), 2u) << boxes.back().title.toStdString();
    EXPECT_EQ(boxes.front().title, "Recording Error");
    EXPECT_TRUE(boxes.front().text.contains("without a restart")) << boxes.front().text.toStdString();
    for (const Box& box : boxes)
        EXPECT_EQ(box.above, 0) << box.title.toStdString() << " opened above another box";
}

// A calibration file named in Preferences is read in the checker before anything is kept: one
// that is missing, not a calibration or damaged is refused in a box that names it, the
// preferences are not applied, and the camera and the frame it grabbed stay.
TEST(StudioReplayPreferences, ACalibrationNamedInPreferencesThatDoesNotReadIsRefusedNamed)
{
    Testing::TemporaryFolder home;
    const std::string recording = home.file("recording.tdf");
    EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(120, 192), recording);
    const std::string text = home.file("notes.tdf");
    std::ofstream(text) << "not a calibration\n";
    const std::string damaged = home.file("damaged.tdf");
    Testing::writeFrameWithDamagedDimensionId(recording, damaged);
    useHome(home.path());
    storeReplaySettings(home.path(), recording);
    const auto stored = [] {
        Settings settings;
        TalvoQt::AppSettings::instance()->loadSettings(settings);
        return settings.toString() + settings.getSettingsInternal().toString();
    };

    StudioRun program(home);
    const int exitCode = program.run({}, [&](Studio& studio, MainWindow& window) {
        TalvoInterface& controller = *studio.talvoInterface();
        ASSERT_TRUE(waitFor([&] { return controller.status().available; }));
        QAction* grab = findAction(window, QStringLiteral("&Grab"));
        ASSERT_TRUE(grab && grab->isEnabled());
        grab->trigger();
        ASSERT_TRUE(waitFor([&] { return controller.cloudData() && !controller.isBusy(); }));
        const std::shared_ptr<CloudWithImagesAndMask> grabbed = controller.cloudData();
        auto* dialog = window.findChild<TalvoQt::PrefsDialog*>();
        ASSERT_TRUE(dialog);
        auto* expert = dialog->findChild<TalvoQt::ExpertSettingsTableModel*>();
        ASSERT_TRUE(expert);
        const std::string storedBefore = stored();
        for (const std::string& calibration : {home.file("missing.tdf"), text, damaged}) {
            SCOPED_TRACE(calibration);
            program.boxes.clear();
            dialog->show();
            expert->addSetting(QStringLiteral("Measurement/CalibrationFile"), QString::fromStdString(calibration));
            QTimer::singleShot(
                0, dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply), &QPushButton::click);
            ASSERT_TRUE(waitFor([&] { return program.shown("Settings Error"); }));
            // Work that the refusal started would show its failure meanwhile.
            QTest::qWait(500);
            const std::vector<Box> boxes = program.boxesButNoCamera();
            ASSERT_EQ(boxes.size(), 1u);
            const QString shown = boxes.front().text;
            EXPECT_TRUE(shown.contains(QString::fromStdString(calibration))) << shown.toStdString();
            EXPECT_TRUE(shown.contains("The preferences were not applied.")) << shown.toStdString();
            EXPECT_FALSE(shown.contains("/proc/self/fd/")) << shown.toStdString();
            EXPECT_FALSE(shown.contains("talvo-frame-copy-")) << shown.toStdString();
            EXPECT_EQ(stored(), storedBefore);
            EXPECT_EQ(controller.settings().getSettingsInternal().measurement().calibrationFile().value(), recording);
            EXPECT_TRUE(controller.status().available);
            EXPECT_EQ(controller.cloudData(), grabbed);
        }
        // The camera still grabs.
        grab->trigger();
        ASSERT_TRUE(waitFor([&] { return controller.cloudData() != grabbed && !controller.isBusy(); }));
        EXPECT_EQ(controller.cloudData()->pointCloud().size(), 120u * 192u);
    });
    EXPECT_EQ(exitCode, 0);
}

std::size_t validPoints(const PointCloud& cloud)
{
    std::size_t valid = 0;
    for (std::size_t i = 0; i < cloud.size(); ++i)
        valid += std::isfinite(cloud(i).z) ? 1 : 0;
    return valid;
}

// A recording renamed over the replayed one during the session, as a re-render, a copy or a
// sync ends, is read in the checker before the camera reads any of it: a damaged one is named in
// a box at Grab and at Live and the program goes on with the frame it holds; a sound one is
// replayed once it was read.
TEST(StudioReplayDamage, ARecordingRenamedOverTheReplayedOneIsCheckedBeforeItIsReplayed)
{
    Testing::TemporaryFolder home;
    const EngineTesting::RenderedScene scene = EngineTesting::renderSphereBeforePlane(120, 192);
    const std::string sound = home.file("sound.tdf");
    EngineTesting::writeSceneRecording(scene, sound);
    const std::string recording = home.file("recording.tdf");
    std::filesystem::copy_file(sound, recording);
    useHome(home.path());
    storeReplaySettings(home.path(), recording);
    const auto renameOver = [&](const std::function<void(const std::string&)>& write) {
        const std::string next = home.file("next.tdf");
        write(next);
        std::filesystem::rename(next, recording);
    };
    struct Damage {
        const char* name;
        void (*write)(const std::string& source, const std::string& target);
    };

    StudioRun program(home);
    const int exitCode = program.run({}, [&](Studio& studio, MainWindow& window) {
        TalvoInterface& controller = *studio.talvoInterface();
        ASSERT_TRUE(waitFor([&] { return controller.status().available; }));
        QAction* grab = findAction(window, QStringLiteral("&Grab"));
        QAction* live = findAction(window, QStringLiteral("&Live"));
        ASSERT_TRUE(grab && live);
        const auto use = [&](QAction* action) {
            ASSERT_TRUE(waitFor([&] { return action->isEnabled(); }));
            program.boxes.clear();
            action->trigger();
            ASSERT_TRUE(waitFor([&] { return !controller.isBusy(); }));
        };
        use(grab);
        const std::shared_ptr<CloudWithImagesAndMask> grabbed = controller.cloudData();
        ASSERT_TRUE(grabbed);
        ASSERT_GT(validPoints(grabbed->pointCloud()), 0u);

        for (const Damage& damage : {Damage{"crashes", Testing::writeDamagedFrame},
                 Damage{"fills memory", Testing::writeFrameWithDamagedDimensionId},
                 Damage{"takes gigabytes", Testing::writeFrameWithLargeDimensionId}}) {
            SCOPED_TRACE(damage.name);
            renameOver([&](const std::string& next) { damage.write(sound, next); });
            for (QAction* action : {grab, live}) {
                SCOPED_TRACE(action->text().toStdString());
                use(action);
                const std::vector<Box> boxes = program.boxesButNoCamera();
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_TRUE(boxes.front().text.contains(QString::fromStdString(recording)))
                    << boxes.front().text.toStdString();
                EXPECT_EQ(controller.cloudData(), grabbed);
                EXPECT_FALSE(controller.status().live);
            }
        }

        // A sound recording of a dark scene, where nothing is measured.
        renameOver([&](const std::string& next) {
            Testing::RecordedImageSet dark = EngineTesting::imagesOf(scene.capture);
            for (cv::Mat& image : dark)
                image.setTo(0);
            EngineTesting::writeRigRecording(scene.rig, {dark}, next);
        });
        use(grab);
        EXPECT_TRUE(program.boxesButNoCamera().empty()) << program.boxes.front().text.toStdString();
        ASSERT_NE(controller.cloudData(), grabbed);
        EXPECT_EQ(validPoints(controller.cloudData()->pointCloud()), 0u);
    });
    EXPECT_EQ(exitCode, 0);
}

TEST(StudioReplay, AMissingRecordingLeavesNoCameraAndTheProgramRuns)
{
    Testing::TemporaryFolder home;
    useHome(home.path());
    storeReplaySettings(home.path(), home.file("missing.tdf"));

    StudioRun program(home);
    bool available = true;
    const int exitCode = program.run({}, [&](Studio& studio, MainWindow&) {
        ASSERT_TRUE(waitFor([&] { return program.shown("No camera connected"); }));
        available = studio.talvoInterface()->status().available;
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(available);
    EXPECT_TRUE(program.boxesButNoCamera().empty());
}

// The check of the stored recording, before the window exists, shows itself while it runs.
TEST(StudioReplay, TheCheckOfTheStoredRecordingShowsItselfWhileItRuns)
{
    Testing::TemporaryFolder home;
    const std::string recording = home.file("recording.tdf");
    EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(120, 192), recording);
    useHome(home.path());
    storeReplaySettings(home.path(), recording);
    const std::string pidFile = home.file("checker.pid");
    const std::string release = home.file("release");
    const QString checker = writeChecker(
        home.file("checker.sh"),
        "echo $$ > '" + pidFile + "'; while [ ! -e '" + release + "' ]; do sleep 0.05; done\n"
        // Then the recording, from the descriptor it inherits, to its rewrite unread.
        + "cat /proc/self/fd/$2 > \"$4\"");

    StudioRun program(home);
    QString shown;
    program.applicationMade = [&](Studio& studio) {
        studio.talvoInterface()->setFrameCheck(FrameCheck(checker, std::chrono::seconds(30)));
        once(
            &studio, [&] { return Testing::readPid(pidFile) > 0; },
            [&] {
                for (const QWidget* widget : QApplication::topLevelWidgets())
                    if (widget->isVisible())
                        for (const QLabel* label : widget->findChildren<QLabel*>())
                            if (label->isVisible() && label->text().contains(QString::fromStdString(recording)))
                                shown = label->text();
                std::ofstream{release};
            });
    };
    const int exitCode = program.run({}, [&](Studio& studio, MainWindow&) {
        ASSERT_TRUE(waitFor([&] { return studio.talvoInterface()->status().available; }));
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(shown.isEmpty()) << "nothing showed the check of the recording";
    EXPECT_TRUE(program.boxesButNoCamera().empty()) << program.boxes.front().text.toStdString();
}

// The check of the stored recording shows the images read of the total; Escape on it, or its
// button, ends the check and the start at once: no box about the check, no window, and the next
// start finds the lock free.
TEST(StudioStartUp, EscapeOrCancelDuringTheCheckOfTheStoredRecordingEndsTheStart)
{
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "the button");
        Testing::TemporaryFolder home;
        const std::string recording = home.file("recording.tdf");
        EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(120, 192), recording);
        useHome(home.path());
        storeReplaySettings(home.path(), recording);
        const std::string pidFile = home.file("checker.pid");
        const QString checker = writeChecker(
            home.file("checker.sh"), "echo $$ > '" + pidFile + "'; echo '#progress 3 10' >&2; exec sleep 60");

        StudioRun program(home);
        QString label;
        int value = -1, maximum = -1;
        const auto shownDialog = []() -> QProgressDialog* {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
                    return dialog;
            return nullptr;
        };
        program.applicationMade = [&](Studio& studio) {
            studio.talvoInterface()->setFrameCheck(FrameCheck(checker, std::chrono::seconds(10)));
            once(
                &studio,
                [&] {
                    QProgressDialog* dialog = shownDialog();
                    return Testing::readPid(pidFile) > 0 && dialog && dialog->maximum() == 10;
                },
                [&, escape] {
                    QProgressDialog* dialog = shownDialog();
                    label = dialog->labelText();
                    value = dialog->value();
                    maximum = dialog->maximum();
                    if (escape) {
                        QTest::keyClick(dialog, Qt::Key_Escape);
                    } else {
                        for (QPushButton* button : dialog->findChildren<QPushButton*>())
                            button->click();
                    }
                });
        };
        // A check that ran on to its time limit would end in a box and the window.
        EXPECT_EQ(program.run({}), 0);
        EXPECT_FALSE(program.started);
        EXPECT_TRUE(program.boxes.empty())
            << program.boxes.front().title.toStdString() << ": " << program.boxes.front().text.toStdString();
        EXPECT_TRUE(label.contains(QString::fromStdString(recording))) << label.toStdString();
        EXPECT_TRUE(label.contains("3 of 10 images read")) << label.toStdString();
        EXPECT_EQ(value, 3);
        EXPECT_EQ(maximum, 10);
        const pid_t pid = Testing::readPid(pidFile);
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(Testing::processRuns(pid)) << "the checker runs on";
        SingleInstance next(lockPlaces(home.path()));
        EXPECT_TRUE(next.acquire());
    }
}

// File > Exit while a recording named in Preferences is checked ends the check at once, and no box
// about the stopped check follows.
TEST(StudioStartUp, ExitDuringTheCheckOfARecordingNamedInPreferencesEndsItWithoutABox)
{
    Testing::TemporaryFolder home;
    const std::string recording = home.file("recording.tdf");
    EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(120, 192), recording);
    useHome(home.path());
    const std::string pidFile = home.file("checker.pid");
    const QString hanging = writeChecker(home.file("checker.sh"), "echo $$ > '" + pidFile + "'; exec sleep 60");

    StudioRun program(home);
    bool checkerEnded = false;
    const int exitCode = program.run({}, [&](Studio& studio, MainWindow& window) {
        ASSERT_TRUE(waitForConnection(studio));
        studio.talvoInterface()->setFrameCheck(FrameCheck(hanging, std::chrono::seconds(20)));
        auto* dialog = window.findChild<TalvoQt::PrefsDialog*>();
        ASSERT_TRUE(dialog);
        auto* expert = dialog->findChild<TalvoQt::ExpertSettingsTableModel*>();
        ASSERT_TRUE(expert);
        dialog->show();
        expert->addSetting(QStringLiteral("Camera/Driver"), QStringLiteral("NetCDF"));
        expert->addSetting(QStringLiteral("Camera/MeasurementFile"), QString::fromStdString(recording));
        expert->addSetting(QStringLiteral("Measurement/CalibrationFile"), QString::fromStdString(recording));
        once(
            &window, [&] { return Testing::readPid(pidFile) > 0; },
            [&window] { findAction(window, QStringLiteral("&Exit"))->trigger(); });
        QTimer::singleShot(
            0, dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply), &QPushButton::click);
        // Ended by the stop, not by the time limit, after which its refusal would show.
        checkerEnded = waitFor([&] {
            const pid_t pid = Testing::readPid(pidFile);
            return pid > 0 && !Testing::processRuns(pid) && !window.isVisible();
        });
        QTest::qWait(1000);
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(checkerEnded);
    const std::vector<Box> boxes = program.boxesButNoCamera();
    EXPECT_TRUE(boxes.empty()) << boxes.front().title.toStdString() << ": " << boxes.front().text.toStdString();
}

// File > Exit while the file named on the command line is checked ends the check and the program
// at once: no box comes after it, and the next start finds the lock free.
TEST(StudioStartUp, ExitDuringTheCheckOfTheCommandLineFileEndsTheProgram)
{
    Testing::TemporaryFolder home;
    useHome(home.path());
    {
        Application writer;
        Testing::saveRenderedFrame(home.file("frame.tdf"), 12, 20);
    }
    const std::string pidFile = home.file("checker.pid");
    const QString hanging = writeChecker(home.file("checker.sh"), "echo $$ > '" + pidFile + "'; exec sleep 60");

    StudioRun program(home);
    program.windowShown = [&](Studio&, MainWindow& window) {
        window.setFrameCheck(FrameCheck(hanging, std::chrono::seconds(20)));
        once(
            &window, [&] { return Testing::readPid(pidFile) > 0; },
            [&window] { findAction(window, QStringLiteral("&Exit"))->trigger(); });
    };
    EXPECT_EQ(program.run({home.file("frame.tdf")}), 0);
    EXPECT_FALSE(program.started);
    EXPECT_TRUE(program.boxes.empty()) << program.boxes.front().title.toStdString() << ": "
                                       << program.boxes.front().text.toStdString();
    const pid_t checker = Testing::readPid(pidFile);
    ASSERT_GT(checker, 0);
    EXPECT_FALSE(Testing::processRuns(checker)) << "the checker runs on";
    SingleInstance next(lockPlaces(home.path()));
    EXPECT_TRUE(next.acquire());
}

// Run in a process of its own by the test below: the program in the home TALVO_COPIES_HOME with
// its frame frame.tdf named on the command line and the checker TALVO_COPIES_CHECKER, ended by
// the signal TALVO_COPIES_SIGNAL during the check ("check") or while the file's box is open
// ("box"), as TALVO_COPIES_WHEN says.
TEST(StudioFrameCopies, DISABLED_EndedBySignal)
{
    const char* folder = std::getenv("TALVO_COPIES_HOME");
    if (folder == nullptr)
        GTEST_SKIP() << "run by StudioFrameCopies.TheCopiesGoWithTheProgramAndALeftOneAtTheNextStart";
    const std::filesystem::path home = folder;
    const int signal = std::atoi(std::getenv("TALVO_COPIES_SIGNAL"));
    const bool inBox = std::string(std::getenv("TALVO_COPIES_WHEN")) == "box";
    const QString checker = QString::fromLocal8Bit(std::getenv("TALVO_COPIES_CHECKER"));
    const auto end = [signal] { ::kill(::getpid(), signal); };
    StudioRun program(home);
    program.windowShown = [&](Studio&, MainWindow& window) {
        window.setFrameCheck(FrameCheck(checker, std::chrono::seconds(30)));
        if (!inBox)
            once(
                &window, [&] { return Testing::readPid((home / "checker.pid").string()) > 0; }, end);
    };
    if (inBox) {
        program.onBox = [&](const Box&) {
            end();
            // The box stays open until the signal ended the process, on this thread or another.
            for (int i = 0; i < 600; ++i)
                ::usleep(100 * 1000);
        };
    }
    program.run({(home / "frame.tdf").string()});
    std::_Exit(4);
}

// The names in `folder` that copy folders have.
std::vector<std::string> copyFolders(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("talvo-frame-copy-", 0) == 0)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// This test program run as `test` alone, with the environment as it is and `extra`.
Testing::ChildResult runAlone(const std::string& test, const std::vector<std::string>& extra)
{
    return Testing::runChild({std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test,
                                 "--gtest_also_run_disabled_tests"},
        extra, std::chrono::seconds(120));
}

// A checked file's copy goes with the program when SIGTERM ends it, during the check or while the
// file's box is open. One that SIGKILL left goes at the next start, and nothing else does: not the
// copy of a program that runs, not a link or what it names, not another user's folder.
TEST(StudioFrameCopies, TheCopiesGoWithTheProgramAndALeftOneAtTheNextStart)
{
    Testing::TemporaryFolder home;
    useHome(home.path());
    const std::string temporary = home.file("tmp");
    std::filesystem::create_directories(temporary);
    const Testing::ScopedEnvironment inTemporary("TMPDIR", temporary);
    {
        Application writer;
        Testing::saveRenderedFrame(home.file("frame.tdf"), 12, 20);
    }
    const std::string pidFile = home.file("checker.pid");
    // Copies the file as the real checker does, then hangs or crashes.
    const std::string copying = "cat \"/proc/self/fd/$2\" > \"$4\" && ";
    const QString hanging
        = writeChecker(home.file("hanging.sh"), copying + "echo $$ > '" + pidFile + "' && exec sleep 60");
    const QString crashing = writeChecker(home.file("crashing.sh"), copying + "kill -SEGV $$");
    struct Case {
        const char* name;
        int signal;
        const char* when;
        QString checker;
    };
    std::string killed;
    for (const Case& c : {Case{"SIGTERM during the check", SIGTERM, "check", hanging},
             Case{"SIGTERM while the file's box is open", SIGTERM, "box", crashing},
             Case{"SIGKILL during the check", SIGKILL, "check", hanging}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pidFile);
        const std::vector<std::string> before = copyFolders(temporary);
        const Testing::ChildResult ended = runAlone("StudioFrameCopies.DISABLED_EndedBySignal",
            {"TALVO_COPIES_HOME=" + home.path().string(), "TALVO_COPIES_SIGNAL=" + std::to_string(c.signal),
                std::string("TALVO_COPIES_WHEN=") + c.when, "TALVO_COPIES_CHECKER=" + c.checker.toStdString()});
        if (const pid_t checker = Testing::readPid(pidFile); checker > 0)
            ::kill(checker, SIGKILL);
        // Killed by the signal, or ended as by it.
        ASSERT_FALSE(ended.timedOut);
        EXPECT_TRUE((ended.signalled && ended.signal == c.signal) || (ended.exited && ended.code == 128 + c.signal))
            << "exit code " << ended.code << ", signal " << ended.signal;
        std::vector<std::string> left;
        for (const std::string& name : copyFolders(temporary))
            if (std::find(before.begin(), before.end(), name) == before.end())
                left.push_back(name);
        if (c.signal == SIGTERM) {
            EXPECT_TRUE(left.empty()) << left.front();
        } else {
            ASSERT_EQ(left.size(), 1u);
            killed = temporary + "/" + left.front();
            EXPECT_TRUE(std::filesystem::exists(killed + "/frame.tdf"));
        }
    }
    ASSERT_FALSE(killed.empty());

    // Beside the left copy: one of a program that runs (this one), a link to a left copy
    // elsewhere, and, as root, another user's left copy.
    const CopyFolder running("frame.tdf", 1000);
    const std::string target = home.file("elsewhere/talvo-frame-copy-target");
    std::filesystem::create_directories(home.file("elsewhere"));
    std::filesystem::copy(killed, target, std::filesystem::copy_options::recursive);
    std::filesystem::create_directory_symlink(target, temporary + "/talvo-frame-copy-link");
    std::vector<std::string> kept{
        std::filesystem::path(running.path().toStdString()).filename().string(), "talvo-frame-copy-link"};
    if (::getuid() == 0) {
        const std::string foreign = temporary + "/talvo-frame-copy-foreign";
        std::filesystem::copy(killed, foreign, std::filesystem::copy_options::recursive);
        for (const auto& entry : std::filesystem::directory_iterator(foreign))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
        kept.push_back("talvo-frame-copy-foreign");
    }
    std::sort(kept.begin(), kept.end());

    StudioRun next(home);
    std::vector<std::string> atStart;
    EXPECT_EQ(next.run({}, [&](Studio&, MainWindow&) { atStart = copyFolders(temporary); }), 0);
    EXPECT_EQ(atStart, kept);
    EXPECT_TRUE(std::filesystem::exists(target + "/frame.tdf"));
}

} // namespace
} // namespace Talvo::ProgramTesting
