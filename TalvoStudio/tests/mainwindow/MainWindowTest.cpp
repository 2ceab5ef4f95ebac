// The main window over the real camera engine and a replay camera of a rendered recording: it
// reports a missing camera and connects when the recording appears, shows a grab in the 3D view
// and both image views, saves and exports the frame and opens it again, follows the camera state
// with its actions, restores its layout, and keeps running after an exception.

#include "MainWindowTestSupport.h"

#include <TalvoTesting/ChildProcess.h>
#include <TalvoTesting/DamagedFrame.h>

#include "RenderedCloud.h"

#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/CheckerProtocol.h>
#include <TalvoStudio/GcpsDialog.h>
#include <TalvoStudio/ImageLabel.h>
#include <TalvoStudio/ImageViewer.h>
#include <TalvoStudio/PrefsDialog.h>
#include <TalvoStudio/RecentFilesMenu.h>
#include <TalvoStudio/StatusBar.h>
#include <TalvoTesting/FileContents.h>
#include <TalvoTesting/ScopedEnvironment.h>

#include <TalvoAPI/Frame.h>
#include <TalvoViewerWidgets/DX11PointCloudWidget.h>

#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

#include <netcdf.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo::MainWindowTesting {
namespace {

using Testing::readFile;
// The index of the first point whose z is a number.
std::size_t firstValid(const PointCloud& cloud)
{
    for (std::size_t i = 0; i < cloud.size(); ++i)
        if (std::isfinite(cloud(i).z))
            return i;
    return cloud.size();
}

// A binary point file: its header lines up to the end marker, then the records.
struct BinaryPoints {
    std::vector<std::string> header;
    std::string body;
};

BinaryPoints splitHeader(const std::string& bytes, const std::string& lastLine)
{
    BinaryPoints file;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            break;
        file.header.push_back(bytes.substr(at, end - at));
        at = end + 1;
        if (file.header.back() == lastLine)
            break;
    }
    file.body = bytes.substr(at);
    return file;
}

// The number after `key` in the header line that starts with it.
std::size_t headerNumber(const BinaryPoints& file, const std::string& key)
{
    for (const std::string& line : file.header)
        if (line.rfind(key, 0) == 0)
            return std::stoul(line.substr(key.size()));
    ADD_FAILURE() << "no header line " << key;
    return 0;
}

void expectSamePosition(const char* record, const Point& point)
{
    float xyz[3];
    std::memcpy(xyz, record, sizeof xyz);
    EXPECT_EQ(xyz[0], point.x);
    EXPECT_EQ(xyz[1], point.y);
    EXPECT_EQ(xyz[2], point.z);
}

// Reads a written point file back and checks it against the cloud it was made of.
void expectPointFile(const std::string& kind, const std::string& path, const PointCloud& cloud)
{
    SCOPED_TRACE(kind + " " + path);
    const std::string bytes = readFile(path);
    ASSERT_FALSE(bytes.empty());
    const std::size_t valid = validPoints(cloud);
    const std::size_t first = firstValid(cloud);
    ASSERT_LT(first, cloud.size());
    if (kind == "tdf") {
        const Frame reread(path);
        const PointCloud points = reread.getPointCloud();
        EXPECT_EQ(points.size(), cloud.size());
        EXPECT_EQ(validPoints(points), valid);
        EXPECT_EQ(points(first).z, cloud(first).z);
    } else if (kind == "xyz") {
        // One line per point, every point, in index order.
        std::istringstream lines(bytes);
        std::string line;
        std::vector<std::string> all;
        while (std::getline(lines, line))
            all.push_back(line);
        ASSERT_EQ(all.size(), cloud.size());
        double x = 0, y = 0, z = 0;
        std::istringstream(all[first]) >> x >> y >> z;
        EXPECT_NEAR(x, cloud(first).x, 0.051);
        EXPECT_NEAR(y, cloud(first).y, 0.051);
        EXPECT_NEAR(z, cloud(first).z, 0.051);
    } else if (kind == "ply unordered" || kind == "ply ordered") {
        const BinaryPoints file = splitHeader(bytes, "end_header");
        ASSERT_EQ(file.header.front(), "ply");
        const std::size_t count = headerNumber(file, "element vertex ");
        EXPECT_EQ(count, kind == "ply unordered" ? valid : cloud.size());
        ASSERT_EQ(file.body.size(), count * 15);
        expectSamePosition(file.body.data() + (kind == "ply unordered" ? 0 : first * 15), cloud(first));
    } else if (kind == "pcd") {
        const BinaryPoints file = splitHeader(bytes, "DATA binary");
        ASSERT_EQ(file.header.front(), "# .PCD v0.7 - Point Cloud Data file format");
        const std::size_t count = headerNumber(file, "POINTS ");
        EXPECT_EQ(count, cloud.size());
        ASSERT_EQ(file.body.size(), count * 16);
        expectSamePosition(file.body.data() + first * 16, cloud(first));
    } else {
        FAIL() << "unknown kind";
    }
}

QString connectionText(const MainWindow& window)
{
    return window.findChild<Ui::StatusBar*>()->connectionLabel()->text();
}

TEST_F(MainWindowTest, ReportsNoCameraThenConnectsAndGrabShowsTheCloudAndBothImages)
{
    // Before a camera: nothing to capture, nothing to save.
    for (const char* text : {"&Grab", "&HDR", "&Live", "&Stop", "&Save..."})
        EXPECT_FALSE(action(text)->isEnabled()) << text;

    connectReplayCamera();
    const std::vector<Box> boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().icon, QMessageBox::Information);
    EXPECT_EQ(boxes.front().text, "You need to connect a camera to do measurements.");
    EXPECT_TRUE(connectionText(*window).contains("[Connected]")) << connectionText(*window).toStdString();

    // Connected: capture, but no stop and still nothing to save.
    EXPECT_TRUE(action("&Grab")->isEnabled());
    EXPECT_TRUE(action("&Live")->isEnabled());
    EXPECT_FALSE(action("&Stop")->isEnabled());
    EXPECT_FALSE(action("&Save...")->isEnabled());

    grab();
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_TRUE(takeExceptions().isEmpty());
    const std::shared_ptr<CloudWithImagesAndMask> data = controller->cloudData();
    ASSERT_TRUE(data);
    const PointCloud grabbed = data->pointCloud();
    ASSERT_EQ(grabbed.size(), std::size_t(rows) * cols);
    EXPECT_GT(validPoints(grabbed), grabbed.size() / 4);

    // The 3D view draws the frame's own cloud, organised as the camera sees it.
    const PointCloud shown = shownPoints();
    EXPECT_EQ(shown.height(), std::size_t(rows));
    EXPECT_EQ(shown.width(), std::size_t(cols));
    EXPECT_EQ(validPoints(shown), validPoints(controller->frame().getPointCloud()));
    const std::size_t first = firstValid(grabbed);
    EXPECT_EQ(shown(first).z, grabbed(first).z);

    // Both image views hold the frame's images, with its mask.
    for (const char* name : {"CameraImageWidget", "DepthImageWidget"}) {
        SCOPED_TRACE(name);
        ImageViewer* view = imageView(name);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->imageLabel()->imageSize(), QSize(cols, rows));
        EXPECT_EQ(view->currentMask().rows, rows);
        EXPECT_EQ(view->currentMask().cols, cols);
    }
    EXPECT_EQ(imageView("DepthImageWidget")->savedDepthImage().size(), QSize(cols, rows));
    EXPECT_TRUE(action("&Save...")->isEnabled());
    EXPECT_TRUE(action("&Grab")->isEnabled());

    // At the size the window opened with (no window manager maximises it here), the images in
    // the docks leave the 3D view a usable share of the window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto* view = window->findChild<Talvo::DX11PointCloudWidget*>(QStringLiteral("PointCloudWidget"));
    ASSERT_NE(view, nullptr);
    EXPECT_GE(view->width(), window->width() / 3) << view->width() << " of " << window->width();
    EXPECT_GE(view->height(), window->height() / 3) << view->height() << " of " << window->height();
}

TEST_F(MainWindowTest, NothingStartsCameraWorkWhileWorkRuns)
{
    connectReplayCamera();
    takeBoxes();
    GcpsDialog* dialog = window->findChild<GcpsDialog*>();
    ASSERT_NE(dialog, nullptr);
    auto button = [dialog](const char* name) { return dialog->findChild<QPushButton*>(QString::fromLatin1(name)); };
    for (const char* name : {"measureButton", "measureLiveButton"})
        ASSERT_TRUE(button(name) && button(name)->isEnabled()) << name;

    // The work is queued at once; until it ended, no second press can queue more.
    action("&Grab")->trigger();
    ASSERT_TRUE(controller->isBusy());
    for (const char* text : {"&Grab", "&HDR", "&Live", "&Stop"})
        EXPECT_FALSE(action(text)->isEnabled()) << text;
    for (const char* name : {"measureButton", "measureHDRButton", "measureLiveButton", "measureStopButton"})
        EXPECT_FALSE(button(name)->isEnabled()) << name;

    ASSERT_TRUE(idle());
    EXPECT_TRUE(action("&Grab")->isEnabled());
    EXPECT_TRUE(button("measureButton")->isEnabled());
    EXPECT_TRUE(button("measureLiveButton")->isEnabled());
    EXPECT_TRUE(takeExceptions().isEmpty());
}

TEST_F(MainWindowTest, SaveWritesEveryFormatAndLoadOpensTheFrameAgain)
{
    connectReplayCamera();
    grab();
    takeBoxes();
    const PointCloud grabbed = controller->cloudData()->pointCloud();

    const QString folder = QString::fromStdString(home.file("saved"));
    std::filesystem::create_directories(folder.toStdString());
    struct Case {
        const char* kind;
        const char* name;
        const char* filter;
    };
    const Case cases[] = {
        {"tdf", "frame.tdf", "Talvo Data File (*.tdf)"},
        {"xyz", "points.xyz", "ASCII points (*.xyz)"},
        {"ply unordered", "unordered.ply", "PLY File - Unordered points (*.ply)"},
        {"ply ordered", "ordered.ply", "PLY File - Ordered points (*.ply)"},
        {"pcd", "points.PCD", "Point Cloud Data File (*.pcd)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.kind);
        const QString path = folder + "/" + row.name;
        fileAnswers.emplace_back(path, QString::fromLatin1(row.filter));
        action("&Save...")->trigger();
        ASSERT_TRUE(idle());
        ASSERT_TRUE(waitFor(
            [&] { return TalvoQt::AppSettings::instance()->stringValue("GUI/LastFileSaveFolder", {}) == folder; }));
        EXPECT_TRUE(takeBoxes().empty());
        EXPECT_TRUE(takeExceptions().isEmpty());
        expectPointFile(row.kind, path.toStdString(), grabbed);
    }
    EXPECT_EQ(fileDialogs.size(), int(std::size(cases)));
    EXPECT_EQ(fileDialogs.count(QStringLiteral("Save Measurement")), fileDialogs.size());

    // A frame is written when saveFile says so; one that cannot be written is not reported as
    // saved.
    const QString direct = folder + "/direct.tdf";
    EXPECT_TRUE(window->saveFile(direct, QStringLiteral("Talvo Data File (*.tdf)")));
    EXPECT_TRUE(QFileInfo(direct).size() > 0);
    EXPECT_THROW(
        window->saveFile(folder + "/missing/frame.tdf", QStringLiteral("Talvo Data File (*.tdf)")), std::exception);
    EXPECT_FALSE(controller->isBusy());

    // An ending of no format: the box, no file, the folder stays as it was.
    TalvoQt::AppSettings::instance()->setStringValue("GUI/LastFileSaveFolder", QStringLiteral("/elsewhere"));
    fileAnswers.emplace_back(folder + "/points.txt", QStringLiteral("ASCII points (*.xyz)"));
    action("&Save...")->trigger();
    std::vector<Box> boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().title, "Save");
    EXPECT_EQ(boxes.front().text, "Please specify a filename with one of the valid filename extensions.");
    EXPECT_FALSE(QFileInfo::exists(folder + "/points.txt"));
    EXPECT_EQ(TalvoQt::AppSettings::instance()->stringValue("GUI/LastFileSaveFolder", {}), "/elsewhere");

    // A folder that does not exist: the export's error box.
    fileAnswers.emplace_back(folder + "/missing/points.xyz", QStringLiteral("ASCII points (*.xyz)"));
    action("&Save...")->trigger();
    boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().title, "Save ASCII");
    EXPECT_EQ(boxes.front().text, "Error saving to ASCII file '" + folder + "/missing/points.xyz'.");

    // File > Load opens the saved frame, under an upper-case ending too.
    const QString upper = folder + "/FRAME.TDF";
    ASSERT_TRUE(QFile::copy(folder + "/frame.tdf", upper));
    const std::shared_ptr<CloudWithImagesAndMask> before = controller->cloudData();
    fileAnswers.emplace_back(upper, QString());
    action("&Load...")->trigger();
    ASSERT_TRUE(waitFor([&] { return !controller->isBusy() && controller->cloudData() != before; }));
    EXPECT_TRUE(takeExceptions().isEmpty());
    EXPECT_EQ(fileDialogs.last(), "Load Point Cloud");
    const std::shared_ptr<CloudWithImagesAndMask> opened = controller->cloudData();
    EXPECT_EQ(opened->pointCloud().size(), grabbed.size());
    EXPECT_EQ(validPoints(opened->pointCloud()), validPoints(grabbed));
    EXPECT_EQ(validPoints(shownPoints()), validPoints(opened->maskedPointCloud()));
    EXPECT_EQ(imageView("CameraImageWidget")->imageLabel()->imageSize(), QSize(cols, rows));
    EXPECT_EQ(window->findChild<TalvoQt::RecentFilesMenu*>()->files().value(0), upper);
    EXPECT_EQ(TalvoQt::AppSettings::instance()->stringValue("GUI/LastFileOpenFolder", {}), folder);
}

// Frames of two sizes opened by File > Load and the recent files; a missing file and a file of
// another type are refused, and the window goes on.
TEST_F(MainWindowTest, RecentFilesReopenAndRefusedFilesLeaveTheFrame)
{
    window->show();
    const std::string small = home.file("small.tdf");
    const std::string large = home.file("large.tdf");
    Testing::saveRenderedFrame(small, 12, 20);
    Testing::saveRenderedFrame(large, 30, 40);
    TalvoQt::RecentFilesMenu* recent = window->findChild<TalvoQt::RecentFilesMenu*>();
    ASSERT_NE(recent, nullptr);

    auto load = [&](const std::string& path) {
        const std::shared_ptr<CloudWithImagesAndMask> before = controller->cloudData();
        fileAnswers.emplace_back(QString::fromStdString(path), QString());
        action("&Load...")->trigger();
        return waitFor([&] { return !controller->isBusy() && controller->cloudData() != before; });
    };
    ASSERT_TRUE(load(small));
    ASSERT_TRUE(load(large));
    EXPECT_EQ(controller->cloudData()->pointCloud().size(), 30u * 40u);
    EXPECT_EQ(recent->files(), QStringList({QString::fromStdString(large), QString::fromStdString(small)}));

    // The older entry of the menu opens the small frame again.
    QAction* entry = nullptr;
    for (QAction* candidate : recent->actions())
        if (candidate->text().endsWith(QString::fromStdString(small)))
            entry = candidate;
    ASSERT_NE(entry, nullptr);
    const std::shared_ptr<CloudWithImagesAndMask> large_data = controller->cloudData();
    entry->trigger();
    ASSERT_TRUE(waitFor([&] { return !controller->isBusy() && controller->cloudData() != large_data; }));
    EXPECT_EQ(controller->cloudData()->pointCloud().size(), 12u * 20u);
    EXPECT_EQ(recent->files().value(0), QString::fromStdString(small));
    takeBoxes();

    // A missing file: its box, nothing else changes.
    const std::shared_ptr<CloudWithImagesAndMask> shown = controller->cloudData();
    const QString missing = QString::fromStdString(home.file("missing.tdf"));
    EXPECT_FALSE(window->openFile(missing));
    std::vector<Box> boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.front().title, "File Open Error");
    EXPECT_EQ(boxes.front().text, "File does not exist: " + missing);
    EXPECT_EQ(controller->cloudData(), shown);
    EXPECT_EQ(recent->files().size(), 2);

    // A file of another type, chosen in File > Load: the application object's box, and the
    // window goes on working.
    const std::string archive = home.file("frame.zip");
    std::filesystem::copy_file(large, archive);
    fileAnswers.emplace_back(QString::fromStdString(archive), QString());
    triggerLater(action("&Load..."));
    ASSERT_TRUE(waitFor([&] { return hasExceptions(); }));
    const QStringList shownExceptions = takeExceptions();
    ASSERT_EQ(shownExceptions.size(), 1);
    EXPECT_TRUE(shownExceptions.front().contains("Unsupported file type")) << shownExceptions.front().toStdString();
    EXPECT_EQ(takenTitles, QStringList{"File Open Error"});
    EXPECT_EQ(controller->cloudData(), shown);
    EXPECT_EQ(recent->files().size(), 2);

    // A .tdf that is no frame file: the controller's failure reaches the same box, and the file
    // is neither a recent file nor the folder to open from.
    const std::string broken = home.file("unreadable/broken.tdf");
    std::filesystem::create_directories(home.file("unreadable"));
    std::ofstream(broken) << "not a frame";
    const QString openFolder = TalvoQt::AppSettings::instance()->stringValue("GUI/LastFileOpenFolder", {});
    fileAnswers.emplace_back(QString::fromStdString(broken), QString());
    triggerLater(action("&Load..."));
    ASSERT_TRUE(waitFor([&] { return hasExceptions() && !controller->isBusy(); }));
    EXPECT_EQ(takeExceptions().size(), 1);
    EXPECT_EQ(controller->cloudData(), shown);
    EXPECT_EQ(recent->files().size(), 2);
    EXPECT_FALSE(recent->files().contains(QString::fromStdString(broken)));
    EXPECT_EQ(TalvoQt::AppSettings::instance()->stringValue("GUI/LastFileOpenFolder", {}), openFolder);

    ASSERT_TRUE(load(large));
    EXPECT_EQ(controller->cloudData()->pointCloud().size(), 30u * 40u);

    // Closing keeps the layout and the recent files for the next start.
    window->close();
    EXPECT_FALSE(TalvoQt::AppSettings::instance()->byteArrayValue("GUI/Geometry", {}).isEmpty());
    EXPECT_FALSE(TalvoQt::AppSettings::instance()->byteArrayValue("GUI/State", {}).isEmpty());
    EXPECT_EQ(TalvoQt::AppSettings::instance()->recentFiles().value(0), QString::fromStdString(large));
}

// Files that do not open, and the check of every opened file in a child: a suite of its own, so
// that it runs beside the others.
class MainWindowFileCheck : public MainWindowTest {};

// A file of another kind, or one that does not read, chosen in File > Load or File > Load
// Settings: the box names the file and what is wrong with it in words on its first line, and the
// window goes on as it was.
TEST_F(MainWindowFileCheck, FilesThatDoNotLoadAreNamedWithWhatIsWrong)
{
    window->show();
    const Settings before = controller->settings();
    struct Case {
        const char* name;
        QString action;
        std::function<std::string()> file;
        std::string text; // %p: the file
    };
    const auto settingsFile = [&](const char* name, std::string text) {
        return [this, name, text] {
            const std::string path = home.file(name);
            std::ofstream(path) << text;
            return path;
        };
    };
    const std::vector<Case> cases = {
        {"a recording", "&Load...",
            [this] {
                const std::string path = home.file("scan.tdf");
                EngineTesting::writeSceneRecording(*scene, path);
                return path;
            },
            "No xyz data in NetCDF group '/data' of file: %p (the file is a recording of images, not a saved "
            "frame)"},
        {"settings with a group that is a value", "L&oad Settings...",
            settingsFile("filters.yml", "Settings:\n  Iris: 30\n  Filters: on\n"),
            "Cannot load settings from %p: the entry \"Settings/Filters\" is \"on\", not a group of entries"},
        {"another program's file", "L&oad Settings...", settingsFile("other.yml", "name: scanner\nversion: 3\n"),
            "Cannot load settings from %p: it is not a file of settings of this program: such a file holds its "
            "entries below an entry \"Settings\", and this one has none"},
        {"settings that are one value", "L&oad Settings...", settingsFile("value.yml", "Settings: high\n"),
            "Cannot load settings from %p: it is not a file of settings of this program: such a file holds its "
            "entries below an entry \"Settings\", and in this one \"Settings\" is \"high\""},
        {"a value that does not read", "L&oad Settings...",
            settingsFile("exposure.yml",
                [] {
                    std::string text = Settings().toString();
                    return text.replace(text.find("ExposureTime: 8333"), 18, "ExposureTime: long");
                }()),
            "Cannot load settings from %p: the entry \"Settings/ExposureTime\" is \"long\", not a whole number of "
            "microseconds"},
        {"empty settings", "L&oad Settings...", settingsFile("empty.yml", ""),
            "Cannot load settings from %p: the file is empty"},
        {"settings that are no YAML", "L&oad Settings...", settingsFile("broken.yml", "Settings:\n  Iris: [30\n"),
            "Cannot load settings from %p: the text is not valid YAML: line 3, column 1: end of sequence flow not "
            "found"},
        {"a folder as settings", "L&oad Settings...",
            [this] {
                std::filesystem::create_directories(home.file("settings.yml"));
                return home.file("settings.yml");
            },
            "Cannot load settings from %p: it is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.file();
        std::string text = c.text;
        text.replace(text.find("%p"), 2, path);
        fileAnswers.emplace_back(QString::fromStdString(path), QString());
        triggerLater(action(c.action));
        ASSERT_TRUE(waitFor([&] { return hasExceptions() && !controller->isBusy(); }));
        const QStringList shown = takeExceptions();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.front().section('\n', 0, 0).toStdString(), text) << shown.front().toStdString();
        // A settings file's refusal says its cause once, with no reader's refusal below it.
        if (c.action == "L&oad Settings...") {
            EXPECT_EQ(shown.front().toStdString(), text);
        }
        // Titled by what happened.
        EXPECT_EQ(takenTitles, QStringList{c.action == "&Load..." ? "File Open Error" : "Settings Error"});
        EXPECT_EQ(controller->settings(), before);
        EXPECT_FALSE(controller->cloudData());
    }
}

// Settings files that hold part of the settings: a suite of its own, beside the file checks.
class MainWindowSettingsFile : public MainWindowTest {};

// A settings file of some values, File > Load Settings: those change, everything else the file
// leaves out (whole groups too) keeps the program's value, and nothing is said against it.
TEST_F(MainWindowSettingsFile, ASettingsFileOfSomeValuesChangesOnlyThose)
{
    window->show();
    Settings before = controller->settings();
    const std::string path = home.file("exposure.yml");
    std::ofstream(path) << "Settings:\n  ExposureTime: 20000\n";
    fileAnswers.emplace_back(QString::fromStdString(path), QString());
    triggerLater(action("L&oad Settings..."));
    ASSERT_TRUE(waitFor([&] {
        return controller->settings().exposureTime() == Settings::ExposureTime(std::chrono::microseconds(20000))
            || hasExceptions();
    })) << "the file was neither loaded nor refused";
    EXPECT_TRUE(takeExceptions().isEmpty());
    EXPECT_EQ(controller->settings(), before.set(Settings::ExposureTime(std::chrono::microseconds(20000))));
}

// An executable shell script in place of the frame checker.
QString writeChecker(const std::string& path, const std::string& body)
{
    return QString::fromStdString(Testing::writeScript(path, body));
}

// Every file a user opens is read in a child first: a file that crashes or hangs the reader there
// is said so, whether it came from File > Load, the recent files or a call, and the window goes
// on with the frame it showed; only a crash says the file is damaged, and a refusal there is the
// refusal's own message.
TEST_F(MainWindowFileCheck, AFileThatCrashesOrHangsItsReaderShowsItsBoxAndTheWindowGoesOn)
{
    window->show();
    const std::string good = home.file("good.tdf");
    const std::string reopened = home.file("reopened.tdf");
    Testing::saveRenderedFrame(good, 12, 20);
    Testing::saveRenderedFrame(reopened, 30, 40);
    const std::string damaged = home.file("damaged.tdf");
    Testing::writeDamagedFrame(good, damaged);
    TalvoQt::RecentFilesMenu* recent = window->findChild<TalvoQt::RecentFilesMenu*>();
    ASSERT_NE(recent, nullptr);
    ASSERT_TRUE(window->openFile(QString::fromStdString(reopened)));
    ASSERT_TRUE(window->openFile(QString::fromStdString(good)));
    const std::shared_ptr<CloudWithImagesAndMask> shown = controller->cloudData();
    const QStringList recentFiles = recent->files();
    takeBoxes();

    const auto expectBox = [&](const QString& text) {
        const std::vector<Box> boxes = takeBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes.front().icon, QMessageBox::Critical);
        EXPECT_EQ(boxes.front().title, "File Open Error");
        EXPECT_EQ(boxes.front().text, text);
        EXPECT_TRUE(takeExceptions().isEmpty());
        EXPECT_EQ(controller->cloudData(), shown);
        EXPECT_EQ(recent->files(), recentFiles);
    };
    const auto damagedText
        = [](const std::string& path) { return "The file is damaged: " + QString::fromStdString(path); };
    const auto refusal = [&](const std::string& path) {
        try {
            window->openFile(QString::fromStdString(path));
            ADD_FAILURE() << "opened " << path;
        } catch (const std::exception& e) {
            EXPECT_TRUE(takeBoxes().empty());
            EXPECT_EQ(controller->cloudData(), shown);
            return std::string(e.what());
        }
        return std::string();
    };

    // A real damaged file through the real checker, chosen in File > Load.
    fileAnswers.emplace_back(QString::fromStdString(damaged), QString());
    action("&Load...")->trigger();
    ASSERT_TRUE(idle());
    expectBox(damagedText(damaged));

    // A recent file that was damaged since it was opened.
    std::filesystem::copy_file(damaged, reopened, std::filesystem::copy_options::overwrite_existing);
    QAction* entry = nullptr;
    for (QAction* candidate : recent->actions())
        if (candidate->text().endsWith(QString::fromStdString(reopened)))
            entry = candidate;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    ASSERT_TRUE(idle());
    expectBox(damagedText(reopened));

    // A real file on which netCDF clears memory by the gigabyte, through the real checker: the
    // child's allocation beyond its memory bound fails at once and is refused with that bound,
    // long before the limit, which a loaded machine's slow start of the child must never reach.
    // AddressSanitizer stops at netCDF's write into the list that was not made, a crash.
    const std::string endless = home.file("endless.tdf");
    Testing::writeFrameWithDamagedDimensionId(good, endless);
    window->setFrameCheck(FrameCheck(FrameCheck().program(), std::chrono::seconds(20)));
    if (Talvo::CheckerProtocol::sanitized) {
        EXPECT_FALSE(window->openFile(QString::fromStdString(endless)));
        expectBox(damagedText(endless));
    } else {
        const std::string tooMuch = "Cannot read " + endless + ": the file is damaged: opening it takes more than ";
        const std::string refused = refusal(endless);
        EXPECT_EQ(refused.compare(0, tooMuch.size(), tooMuch), 0) << refused;
    }

    // Checkers that crash or hang, the hang with a short time limit: each is said as what it
    // was, and the window runs its events meanwhile.
    const std::string pidFile = home.file("checker.pid");
    const QString checker = writeChecker(home.file("checker.sh"), "");
    struct Stub {
        const char* name;
        std::string body;
        QString box;
    };
    for (const Stub& stub :
        {Stub{"crashes", "kill -SEGV $$", damagedText(good)}, Stub{"aborts", "kill -ABRT $$", damagedText(good)},
            Stub{"hangs", "echo $$ > '" + pidFile + "'; exec sleep 60",
                "The file could not be read within 1.5 s: " + QString::fromStdString(good)}}) {
        SCOPED_TRACE(stub.name);
        window->setFrameCheck(
            FrameCheck(writeChecker(home.file("checker.sh"), stub.body), std::chrono::milliseconds(1500)));
        // A timer of this round only: a crash ends the round before it fires.
        bool ticked = false;
        QTimer tick;
        tick.setSingleShot(true);
        QObject::connect(&tick, &QTimer::timeout, [&] { ticked = true; });
        tick.start(50);
        EXPECT_FALSE(window->openFile(QString::fromStdString(good)));
        expectBox(stub.box);
        if (stub.box.startsWith("The file could not be read")) {
            EXPECT_TRUE(ticked) << "the window stood still while the checker ran";
        }
    }
    EXPECT_FALSE(Testing::processRuns(Testing::readPid(pidFile))) << "the hung checker runs on";

    // A checker that ends without a verdict, or that the loader cannot start (a copy of the
    // real one where its libraries are not), is said so, and nothing is read in the program.
    window->setFrameCheck(FrameCheck(writeChecker(home.file("checker.sh"), "exit 2"), std::chrono::seconds(5)));
    EXPECT_EQ(refusal(good),
        "The frame checker " + checker.toStdString() + " ended with exit code 2 without a verdict on " + good);
    std::filesystem::create_directories(home.file("elsewhere/bin"));
    const std::string copied = home.file("elsewhere/bin/talvo-frame-check");
    std::filesystem::copy_file(FrameCheck().program().toStdString(), copied);
    window->setFrameCheck(FrameCheck(QString::fromStdString(copied), std::chrono::seconds(5)));
    const std::string notLoaded = refusal(good);
    EXPECT_EQ(notLoaded.rfind("The frame checker " + copied + " cannot be started: ", 0), 0u) << notLoaded;
    EXPECT_NE(notLoaded.find("error while loading shared libraries"), std::string::npos) << notLoaded;
    window->setFrameCheck(FrameCheck(QString::fromStdString(home.file("no-checker")), std::chrono::seconds(5)));
    EXPECT_NE(refusal(good).find("cannot be started"), std::string::npos);

    // A refusal names the file and its cause in the refusal's own words, the file the user
    // named, not the copy the checker read.
    window->setFrameCheck(
        FrameCheck(writeChecker(home.file("checker.sh"), "echo \"Cannot read $4: no frame\" >&2; exit 2"),
            std::chrono::seconds(5)));
    EXPECT_EQ(refusal(good), "Cannot read " + good + ": no frame");
    // The real checker's refusal of a file that is no frame names the file.
    window->setFrameCheck(FrameCheck());
    const std::string broken = home.file("broken.tdf");
    std::ofstream(broken) << "not a frame";
    EXPECT_NE(refusal(broken).find(broken), std::string::npos);

    // Anything but a regular file is refused before any checker runs: a FIFO would hold it
    // until its time limit.
    const std::string ran = home.file("checker.ran");
    window->setFrameCheck(
        FrameCheck(writeChecker(home.file("checker.sh"), "touch '" + ran + "'"), std::chrono::seconds(5)));
    const std::string fifo = home.file("pipe.tdf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = home.file("folder.tdf");
    std::filesystem::create_directories(folder);
    for (const std::string& node : {fifo, folder}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(refusal(node), node + " is not a regular file");
    }
    EXPECT_FALSE(std::filesystem::exists(ran));

    // The window goes on: the good file opens.
    window->setFrameCheck(FrameCheck());
    EXPECT_TRUE(window->openFile(QString::fromStdString(good)));
    EXPECT_NE(controller->cloudData(), shown);
}

// A mount namespace of this thread's own, whose mounts no other process sees; false where none
// can be made (not root). The checker, started from this thread, sees its mounts too.
bool ownMountNamespace()
{
    static const bool made
        = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// A file system of 64 KiB at `path`, in this thread's own mount namespace.
class SmallFolder {
public:
    explicit SmallFolder(std::string at) : path(std::move(at))
    {
        std::filesystem::create_directories(path);
        mounted = ::mount("talvo-small", path.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    }
    ~SmallFolder()
    {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
    SmallFolder(const SmallFolder&) = delete;
    SmallFolder& operator=(const SmallFolder&) = delete;

    const std::string path;
    bool mounted = false;
};

// Copy folders left in `folder`, and in the folders in it.
std::vector<std::string> copiesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind("talvo-frame-copy-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

// A checked file's copy goes where it has room: under the cache folder where the temporary folder
// is too small. Where no folder has the room, the file is refused, naming each folder and the room
// the copy needs, before any checker runs.
TEST_F(MainWindowFileCheck, TheCopyGoesWhereItHasRoom)
{
    if (!ownMountNamespace())
        GTEST_SKIP() << "no mount namespace of its own (not root): no small file system to fill";
    window->show();
    const std::string good = home.file("good.tdf");
    const std::string other = home.file("other.tdf");
    Testing::saveRenderedFrame(good, 120, 192);
    Testing::saveRenderedFrame(other, 120, 192);
    const std::string cache = home.file("cache");
    const SmallFolder temporary(home.file("small-tmp"));
    ASSERT_TRUE(temporary.mounted);
    ASSERT_GT(std::filesystem::file_size(good), 64u * 1024u) << "the frame fits the small folder";
    const Testing::ScopedEnvironment inSmall("TMPDIR", temporary.path);

    // The checker copies the file as the real one does and says where.
    const std::string copiedTo = home.file("copied-to");
    window->setFrameCheck(FrameCheck(
        writeChecker(home.file("checker.sh"), "cat \"/proc/self/fd/$2\" > \"$4\" && echo \"$4\" > '" + copiedTo + "'"),
        std::chrono::seconds(60)));
    ASSERT_TRUE(window->openFile(QString::fromStdString(good)));
    EXPECT_EQ(readFile(copiedTo).rfind(cache + "/", 0), 0u) << readFile(copiedTo);
    // The real checker copies and reads it there too.
    window->setFrameCheck(FrameCheck());
    EXPECT_TRUE(window->openFile(QString::fromStdString(other)));
    EXPECT_TRUE(takeExceptions().isEmpty());
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_TRUE(copiesIn(temporary.path).empty());
    EXPECT_TRUE(copiesIn(cache).empty());

    const SmallFolder smallCache(cache);
    ASSERT_TRUE(smallCache.mounted);
    const std::string ran = home.file("checker.ran");
    window->setFrameCheck(
        FrameCheck(writeChecker(home.file("checker.sh"), "touch '" + ran + "'"), std::chrono::seconds(60)));
    try {
        window->openFile(QString::fromStdString(good));
        ADD_FAILURE() << "a file was opened whose copy fits nowhere";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Cannot copy " + good + " for its check: the copy needs ", 0), 0u) << text;
        EXPECT_NE(text.find(" MiB; " + temporary.path + " has "), std::string::npos) << text;
        EXPECT_NE(text.find("; " + cache + "/Talvo Labs/Talvo Studio has "), std::string::npos) << text;
    }
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_TRUE(copiesIn(temporary.path).empty());
}

// The program reads the file its check read: a file renamed over the path as the checker ends
// (a copy or a save by rename finishing then) is not the one the program reads, and the failures
// of the program's own read name the path the user chose.
TEST_F(MainWindowFileCheck, AFileRenamedOverTheCheckedPathIsNotTheOneRead)
{
    window->show();
    const std::string good = home.file("good.tdf");
    const std::string damaged = home.file("damaged.tdf");
    const std::string seen = home.file("seen-by-the-checker.tdf");
    Testing::saveRenderedFrame(good, 12, 20);
    Testing::writeDamagedFrame(good, damaged);
    const std::string checkedBytes = readFile(good);

    // The checker copies the open file it was handed, as the real one does, and keeps what it
    // read; then the damaged file takes the path.
    window->setFrameCheck(FrameCheck(
        writeChecker(home.file("checker.sh"),
            "cat \"/proc/self/fd/$2\" > \"$4\" && cp \"$4\" '" + seen + "' && mv '" + damaged + "' '" + good + "'"),
        std::chrono::seconds(60)));
    ASSERT_TRUE(window->openFile(QString::fromStdString(good)));
    EXPECT_TRUE(takeExceptions().isEmpty());
    EXPECT_EQ(readFile(seen), checkedBytes);
    ASSERT_NE(readFile(good), checkedBytes) << "the damaged file did not take the path";
    ASSERT_TRUE(controller->cloudData());
    EXPECT_EQ(controller->cloudData()->pointCloud().size(), 12u * 20u);

    // A file the checker passes but the program's own read refuses: the message names the file.
    const std::string broken = home.file("broken.tdf");
    std::ofstream(broken) << "not a frame";
    window->setFrameCheck(FrameCheck(
        writeChecker(home.file("checker.sh"), "cat \"/proc/self/fd/$2\" > \"$4\""), std::chrono::seconds(60)));
    try {
        window->openFile(QString::fromStdString(broken));
        ADD_FAILURE() << "a file that is no frame was opened";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(broken), std::string::npos) << text;
        EXPECT_EQ(text.find("TalvoStudio-"), std::string::npos) << text;
    }
}

// The program reads the frame as the checker read it and saved it anew with the camera API's own
// writer, not the user's bytes: what the writer never writes, such as an attribute of another
// program's, is not in the file the program reads.
TEST_F(MainWindowFileCheck, TheProgramReadsTheFrameTheCheckerSavedAnew)
{
    window->show();
    const std::string frame = home.file("annotated.tdf");
    Testing::saveRenderedFrame(frame, 12, 20);
    int id = 0;
    ASSERT_EQ(nc_open(frame.c_str(), NC_WRITE, &id), NC_NOERR);
    nc_redef(id);
    ASSERT_EQ(nc_put_att_text(id, NC_GLOBAL, "annotation", 5, "added"), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);

    // The real checker, then a look at what it left for the program.
    const std::string read = home.file("read-by-the-program.tdf");
    window->setFrameCheck(
        FrameCheck(writeChecker(home.file("checker.sh"),
                       "'" + FrameCheck().program().toStdString() + "' \"$@\" && cp \"$4\" '" + read + "'"),
            std::chrono::seconds(20)));
    ASSERT_TRUE(window->openFile(QString::fromStdString(frame)));
    EXPECT_TRUE(takeExceptions().isEmpty());
    ASSERT_TRUE(controller->cloudData());
    EXPECT_EQ(controller->cloudData()->pointCloud().size(), 12u * 20u);
    ASSERT_EQ(nc_open(read.c_str(), NC_NOWRITE, &id), NC_NOERR);
    EXPECT_EQ(nc_inq_att(id, NC_GLOBAL, "annotation", nullptr, nullptr), NC_ENOTATT);
    nc_close(id);

    // Given another place for the frame saved anew, the checker leaves the file it read.
    const std::string anew = home.file("saved-anew.tdf");
    QProcess alone;
    alone.start(FrameCheck().program(),
        {QStringLiteral("--rewrite"), QString::fromStdString(anew), QStringLiteral("--"),
            QString::fromStdString(frame)});
    ASSERT_TRUE(alone.waitForFinished(20000));
    EXPECT_EQ(alone.exitCode(), 0) << alone.readAllStandardError().toStdString();
    EXPECT_TRUE(std::filesystem::exists(frame));
    EXPECT_TRUE(std::filesystem::exists(anew));
}

// While a file is checked the window says so and starts nothing else: loading and the recent
// files wait, a second file is refused, the start-up's camera box waits for the file's, and a
// checker past its time limit ends even while a box is open. Afterwards every control is as the
// camera state says.
TEST_F(MainWindowFileCheck, ACheckInProgressShowsItselfAndHoldsEverythingElse)
{
    const std::string good = home.file("good.tdf");
    const std::string other = home.file("other.tdf");
    Testing::saveRenderedFrame(good, 12, 20);
    Testing::saveRenderedFrame(other, 12, 20);
    const std::string pidFile = home.file("checker.pid");
    const QString hanging = writeChecker(home.file("checker.sh"), "echo $$ > '" + pidFile + "'; exec sleep 60");
    TalvoQt::RecentFilesMenu* recent = window->findChild<TalvoQt::RecentFilesMenu*>();
    auto* progress = window->findChild<Ui::StatusBar*>()->findChild<QProgressBar*>();
    ASSERT_NE(progress, nullptr);
    const QString timedOut = "The file could not be read within 2 s: " + QString::fromStdString(good);

    // Runs inside the check, the time limit passing while a box of its own is open.
    const auto whileChecking = [&](const std::function<void()>& look) {
        QTimer::singleShot(300, window.get(), [&, look] {
            look();
            QEventLoop box;
            QTimer::singleShot(3500, &box, &QEventLoop::quit);
            const pid_t child = Testing::readPid(pidFile);
            EXPECT_GT(child, 0);
            QTimer::singleShot(2500, &box,
                [&] { EXPECT_FALSE(Testing::processRuns(child)) << "the checker outlived its time limit"; });
            box.exec();
        });
    };
    const auto opening = [&] {
        // A menu opened and closed meanwhile, which clears the message area, leaves the text.
        QMenu* fileMenu = nullptr;
        for (QWidget* widget : action("L&oad Settings...")->associatedWidgets())
            fileMenu = fileMenu != nullptr ? fileMenu : qobject_cast<QMenu*>(widget);
        ASSERT_NE(fileMenu, nullptr);
        fileMenu->popup(window->mapToGlobal(QPoint(20, 20)));
        fileMenu->setActiveAction(action("L&oad Settings..."));
        fileMenu->close();
        QCoreApplication::processEvents();
        EXPECT_TRUE(window->findChild<Ui::StatusBar*>()->currentMessage().contains("good.tdf"))
            << window->findChild<Ui::StatusBar*>()->currentMessage().toStdString();
        EXPECT_TRUE(progress->isVisible());
        for (const char* text : {"&Load...", "&Grab", "&HDR", "&Live"})
            EXPECT_FALSE(action(text)->isEnabled()) << text;
        EXPECT_FALSE(recent->isEnabled());
        EXPECT_FALSE(window->openFile(QString::fromStdString(other)));
        const std::vector<Box> refused = takeBoxes();
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused.front().text,
            QString::fromStdString(other) + " was not opened: " + QString::fromStdString(good) + " is being opened.");
    };

    // At start-up, the "No camera connected" box comes once the file's own box was shown.
    window->setFrameCheck(FrameCheck(hanging, std::chrono::seconds(2)));
    window->show();
    whileChecking(opening);
    EXPECT_FALSE(window->openFile(QString::fromStdString(good)));
    std::vector<Box> boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().text, timedOut);
    EXPECT_TRUE(action("&Load...")->isEnabled());
    EXPECT_TRUE(recent->isEnabled());
    EXPECT_FALSE(progress->isVisible());

    // With a camera, capturing waits too, and is back once the check ended.
    connectReplayCamera();
    boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().title, "No camera connected");
    whileChecking(opening);
    EXPECT_FALSE(window->openFile(QString::fromStdString(good)));
    boxes = takeBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().text, timedOut);
    for (const char* text : {"&Load...", "&Grab", "&Live"})
        EXPECT_TRUE(action(text)->isEnabled()) << text;
    EXPECT_TRUE(recent->isEnabled());
    EXPECT_TRUE(window->findChild<Ui::StatusBar*>()->currentMessage().isEmpty());
}

// A checker that ended in time gave its verdict, however long the program itself was held
// meanwhile (a box of another part open past the time limit).
TEST_F(MainWindowFileCheck, AVerdictInTimeHoldsWhileTheProgramIsHeldPastTheLimit)
{
    window->show();
    const std::string good = home.file("good.tdf");
    Testing::saveRenderedFrame(good, 12, 20);
    window->setFrameCheck(FrameCheck(
        writeChecker(home.file("checker.sh"), "cat \"/proc/self/fd/$2\" > \"$4\""), std::chrono::seconds(5)));
    // Held past the limit, which leaves the checker room to end in time on a loaded machine.
    QTimer::singleShot(0, window.get(), [] {
        QEventLoop box;
        QTimer::singleShot(6000, &box, &QEventLoop::quit);
        box.exec();
    });
    EXPECT_TRUE(window->openFile(QString::fromStdString(good)));
    EXPECT_TRUE(takeBoxes().empty());
    EXPECT_TRUE(takeExceptions().isEmpty());
    ASSERT_TRUE(controller->cloudData());
    EXPECT_EQ(controller->cloudData()->pointCloud().size(), 12u * 20u);
}

TEST_F(MainWindowTest, LiveFixesTheViewAndDisablesPreferencesUntilStop)
{
    connectReplayCamera();
    auto* view = window->findChild<DX11PointCloudWidget*>(QStringLiteral("PointCloudWidget"));
    auto* preferences = window->findChild<TalvoQt::PrefsDialog*>();
    ASSERT_NE(preferences, nullptr);
    // The least the view keeps of the window; live fixes it to its size, stopping gives it back.
    const QSize usable = view->minimumSize();
    EXPECT_GT(usable.width(), 0);

    action("&Live")->trigger();
    ASSERT_TRUE(waitFor([&] { return controller->status().live; }));
    EXPECT_TRUE(action("&Stop")->isEnabled());
    EXPECT_FALSE(action("&Grab")->isEnabled());
    EXPECT_FALSE(action("&Live")->isEnabled());
    EXPECT_FALSE(action("&HDR")->isEnabled());
    EXPECT_FALSE(preferences->isEnabled());
    EXPECT_EQ(view->minimumSize(), view->size());
    EXPECT_EQ(view->maximumSize(), view->size());
    // Live frames reach the 3D view.
    ASSERT_TRUE(waitFor([&] { return shownPoints().size() == std::size_t(rows) * cols; }));

    action("&Stop")->trigger();
    ASSERT_TRUE(waitFor([&] { return !controller->status().live && !controller->isBusy(); }));
    EXPECT_TRUE(action("&Grab")->isEnabled());
    EXPECT_FALSE(action("&Stop")->isEnabled());
    EXPECT_TRUE(preferences->isEnabled());
    EXPECT_EQ(view->minimumSize(), usable);
    EXPECT_EQ(view->maximumSize(), QSize(16777215, 16777215));
    EXPECT_TRUE(takeExceptions().isEmpty());
}

TEST_F(MainWindowTest, ResetLayoutReturnsToTheDefaultLayout)
{
    window->show();
    // No stored layout: the first start shows the window maximised.
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    auto dock = [&](const char* name) { return window->findChild<QDockWidget*>(QString::fromLatin1(name)); };
    QDockWidget* log = dock("logDockWidget_");
    QDockWidget* camera = dock("camDockWidget");
    QDockWidget* depth = dock("depthDockWidget");
    QDockWidget* settings = dock("SettingsDockWidget");
    ASSERT_TRUE(log && camera && depth && settings);
    auto* toolBar = window->findChild<QToolBar*>(QStringLiteral("ToolBar"));
    ASSERT_NE(toolBar, nullptr);

    action("&Log Window")->setChecked(false);
    action("&Camera Image")->setChecked(false);
    action("&Settings")->setChecked(true);
    action("&Toolbar")->setChecked(false);
    window->addDockWidget(Qt::LeftDockWidgetArea, depth);
    ASSERT_TRUE(log->isHidden());
    ASSERT_FALSE(settings->isHidden());
    ASSERT_EQ(window->dockWidgetArea(depth), Qt::LeftDockWidgetArea);

    action("&Reset Layout")->trigger();
    EXPECT_FALSE(log->isHidden());
    EXPECT_FALSE(camera->isHidden());
    EXPECT_FALSE(depth->isHidden());
    EXPECT_TRUE(settings->isHidden());
    EXPECT_FALSE(toolBar->isHidden());
    EXPECT_EQ(window->dockWidgetArea(log), Qt::BottomDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(camera), Qt::RightDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(depth), Qt::RightDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(settings), Qt::LeftDockWidgetArea);
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    // The View menu follows the docks.
    EXPECT_TRUE(action("&Log Window")->isChecked());
    EXPECT_TRUE(action("&Camera Image")->isChecked());
    EXPECT_TRUE(action("&Depth Image")->isChecked());
    EXPECT_FALSE(action("&Settings")->isChecked());
    EXPECT_TRUE(action("&Toolbar")->isChecked());
}

} // namespace
} // namespace Talvo::MainWindowTesting
