// The program run in-process: the command-line file, and the replay camera that the stored
// settings choose. Each case is a run of its own, with a home of its own.

#include <TalvoTesting/DamagedFrame.h>
#include "ProgramTesting.h"
#include "RenderedCloud.h"
#include "RenderedRecording.h"
#include "SingleInstance.h"
#include "StudioProgram.h"

#include <TalvoStudio/MainWindow.h>
#include <TalvoStudio/Studio.h>
#include <TalvoStudio/TalvoInterface.h>

#include <TalvoAPI/Application.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace Talvo::ProgramTesting {
namespace {

struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// One run of the program with the given arguments; `whileRunning` runs once start-up is done,
// then the event loop ends.
class StudioRun {
public:
    explicit StudioRun(const Testing::TemporaryFolder& home) : home(home) { useHome(home.path()); }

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
        hooks.lockPlaces = lockPlaces(home.path());
        hooks.message = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
            boxes.push_back({icon, title, text});
        };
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

    const Testing::TemporaryFolder& home;
    std::vector<Box> boxes;
    bool started = false;
};

bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }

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
    }
}

INSTANTIATE_TEST_SUITE_P(Arguments, StudioCommandLine,
    ::testing::Values(CommandLine{"UpperCaseEnding", {"UPPER.TDF"}, 0, 12 * 20, nullptr, nullptr},
        CommandLine{"TwoArgumentsOpenTheFirst", {"second.tdf", "first.tdf"}, 0, 30 * 40, nullptr, nullptr},
        CommandLine{
            "MissingFileShowsItsBoxAndGoesOn", {"missing.tdf"}, 0, 0, "File Open Error", "File does not exist: "},
        CommandLine{"OtherTypeEndsStartUp", {"frame.zip"}, -1, 0, "An exception occurred", "Unsupported file type"},
        CommandLine{"FrameThatFailsToOpenShowsItsBoxAndGoesOn", {"broken.tdf"}, 0, 0, "An exception occurred",
            "broken.tdf", QMessageBox::Warning},
        CommandLine{
            "DamagedFrameShowsItsBoxAndGoesOn", {"damaged.tdf"}, 0, 0, "File Open Error", "The file is damaged: "},
        CommandLine{"NotARegularFileShowsItsBoxAndGoesOn", {"pipe.tdf"}, 0, 0, "An exception occurred",
            "pipe.tdf is not a regular file", QMessageBox::Warning}),
    [](const ::testing::TestParamInfo<CommandLine>& info) { return std::string(info.param.name); });

// A library configuration that does not read ends the start with a box that names the file
// and what is wrong with it.
TEST(StudioConfiguration, AFileThatDoesNotReadEndsStartUpNamingIt)
{
    struct Case {
        const char* name;
        const char* text;
        const char* cause;
    };
    for (const Case& c :
        {Case{"a container missing", "Configuration:\n  Logging:\n    File:\n", "the entry \"Console\" is missing"},
            Case{"no YAML", "Configuration: [\n", "the text is not valid YAML: line 2, column 1: "}}) {
        SCOPED_TRACE(c.name);
        Testing::TemporaryFolder home;
        StudioRun program(home);
        const std::string file = home.file("TalvoLabs/Config.yml");
        std::filesystem::create_directories(home.file("TalvoLabs"));
        std::ofstream(file) << c.text;
        EXPECT_EQ(program.run({}), -1);
        EXPECT_FALSE(program.started);
        ASSERT_EQ(program.boxes.size(), 1u);
        EXPECT_EQ(program.boxes.front().title, "An exception occurred");
        EXPECT_TRUE(program.boxes.front().text.startsWith(
            QString::fromStdString("Cannot load the configuration from " + file + ": " + c.cause)))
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
    const int exitCode = program.run({}, [&](Studio& studio, MainWindow& window) {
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
    EXPECT_TRUE(program.boxes.empty()) << program.boxes.front().title.toStdString();
}

// A stored recording that crashes HDF5, or on which netCDF clears memory by the gigabyte, is
// read in the checker before the replay camera opens it: a box names it, and the program starts
// without a camera instead of ending at every start.
TEST(StudioReplay, ADamagedRecordingIsNamedAndTheProgramRunsWithoutACamera)
{
    Testing::TemporaryFolder home;
    const std::string sound = home.file("sound.tdf");
    EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(120, 192), sound);
    useHome(home.path());
    struct Damage {
        const char* name;
        void (*write)(const std::string& source, const std::string& target);
    };
    for (const Damage& damage : {Damage{"crashes", Testing::writeDamagedFrame},
             Damage{"fills memory", Testing::writeFrameWithDamagedDimensionId}}) {
        SCOPED_TRACE(damage.name);
        const std::string recording = home.file(std::string(damage.name) + ".tdf");
        damage.write(sound, recording);
        storeReplaySettings(home.path(), recording);

        StudioRun program(home);
        bool available = true;
        const int exitCode = program.run({}, [&](Studio& studio, MainWindow& window) {
            ASSERT_TRUE(waitFor([&] { return program.shown("No camera connected"); }));
            available = studio.talvoInterface()->status().available;
            // Were the recording replayed after all, its first capture would read the images.
            if (QAction* grab = findAction(window, QStringLiteral("&Grab")); grab && grab->isEnabled()) {
                grab->trigger();
                waitFor([&] { return !studio.talvoInterface()->isBusy(); });
            }
        });
        EXPECT_EQ(exitCode, 0);
        EXPECT_FALSE(available);
        const std::vector<Box> boxes = program.boxesButNoCamera();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front().title, "Recording Error");
        EXPECT_TRUE(boxes.front().text.contains(QString::fromStdString(recording))) << boxes.front().text.toStdString();
    }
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
TEST(StudioReplay, ARecordingRenamedOverTheReplayedOneIsCheckedBeforeItIsReplayed)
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

} // namespace
} // namespace Talvo::ProgramTesting
