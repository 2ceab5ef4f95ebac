/*
 * Runs the real main window against a replayed recording, with each test confined to its own home
 * folder. The constructor prepares the environment and stored settings, then builds the
 * application objects, a camera discovery hook and the window. Prompts and exceptions are
 * collected in member lists instead of being shown, and file dialogs are answered from a queue. A
 * test that needs a camera calls connectReplayCamera before grab, then inspects the window or
 * takes the collected messages.
 */
#include "MainWindowTestSupport.h"

#include "application/CameraEngineSeam.h"

#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/ImageViewer.h>
#include <TalvoStudio/ReplayCamera.h>

#include <TalvoViewerWidgets/DX11PointCloudWidget.h>

#include <QMetaObject>
#include <QSettings>
#include <QTest>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace Talvo::MainWindowTesting {

namespace {

// Static storage lets these outlive each Studio that receives them.
int argc = 1;
char programName[] = "TalvoStudioMainWindowTests";
char* argv[] = {programName, nullptr};

} // namespace

// qWaitFor processes Qt events between checks, so queued calls and timers still run while a test
// waits. False means the time ran out.
bool waitFor(const std::function<bool()>& condition, int milliseconds)
{
    return QTest::qWaitFor(condition, milliseconds);
}

// Only z decides: depths 1.0, NaN and 2.5 count as 2 points, and an empty cloud gives 0.
std::size_t validPoints(const PointCloud& cloud)
{
    std::size_t valid = 0;
    for (std::size_t i = 0; i < cloud.size(); ++i)
        valid += std::isfinite(cloud(i).z) ? 1 : 0;
    return valid;
}

EngineTesting::RenderedScene* MainWindowTest::scene = nullptr;

// The scene is rendered once and shared by the tests of the suite, so a test must not alter it.
void MainWindowTest::SetUpTestSuite()
{
    scene = new EngineTesting::RenderedScene(EngineTesting::renderSphereBeforePlane(rows, cols));
}

void MainWindowTest::TearDownTestSuite()
{
    delete scene;
    scene = nullptr;
}

MainWindowTest::MainWindowTest()
{
    // Configuration, log, settings store, cache and runtime folder of this test alone.
    std::filesystem::create_directories(home.path() / "config");
    std::filesystem::create_directories(home.path() / "run");
    // The XDG rules require the runtime folder to be accessible to its owner alone.
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
    ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    // Qt keeps the shader cache folder it found first for the whole process, which would bring back
    // the folder of a test that ended.
    ::setenv("QT_DISABLE_SHADER_DISK_CACHE", "1", 1);
    ::setenv("XDG_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
    // setPath does not affect QSettings objects that already exist, so it has to come before the
    // first store is opened.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.file("config")));

    {
        // The stored expert settings choose the replay driver and its recording; the controller
        // reads them when it is made.
        QSettings store(QStringLiteral("Talvo Labs"), QStringLiteral("Talvo Studio"));
        store.setValue(QStringLiteral("Internal/Camera/Driver"), QStringLiteral("NetCDF"));
        store.setValue(QStringLiteral("Internal/Camera/MeasurementFile"), QString::fromStdString(recording));
        store.setValue(QStringLiteral("Internal/Measurement/CalibrationFile"), QString::fromStdString(recording));
    }

    api = std::make_unique<Application>();
    studio = std::make_unique<Studio>(api.get(), argc, argv);
    // Creating the Qt application object can adopt the environment's locale, so this must follow
    // it. Under a decimal comma, strtod would read "1.5" as 1.
    std::setlocale(LC_NUMERIC, "C");
    studio->setExceptionPresenter(Studio::TitledPresenter([this](const QString& title, const QString& text) {
        exceptions << text;
        exceptionTitles << title;
    }));
    controller = studio->talvoInterface();
    controller->setProgramFolder(QCoreApplication::applicationDirPath());

    // The recording is listed as a camera once it exists, as an attached unit would be.
    Detail::CameraEngineSeam& seam = Detail::cameraEngineSeam();
    // Kept for the destructor, because the replacement captures this and must not stay in the seam
    // after the fixture is gone.
    previousDiscovery = seam.unusedCameras;
    const auto createFileCamera = seam.createFileCamera;
    seam.unusedCameras = [this, createFileCamera]() -> std::vector<Camera> {
        // The lock covers both the check and the creation, so concurrent discovery calls share one
        // camera. Until the recording exists the list is empty.
        std::lock_guard lock(cameraMutex);
        if (!fileCamera && std::filesystem::exists(recording))
            fileCamera = createFileCamera(recording, replaySettings(recording), api->defaultComputeDevice());
        return fileCamera ? std::vector<Camera>{*fileCamera} : std::vector<Camera>();
    };

    window = std::make_unique<MainWindow>(api.get());
    MainWindowPrompts prompts;
    prompts.message = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        boxes.push_back({icon, title, text});
    };
    prompts.openFileName = [this](const QString& caption, const QString&, const QString&) {
        fileDialogs << caption;
        // Answers are used up in order. With none queued, the empty name acts like a cancelled
        // dialog.
        if (fileAnswers.empty())
            return QString();
        const QString name = fileAnswers.front().first;
        fileAnswers.pop_front();
        return name;
    };
    prompts.saveFileName = [this](const QString& caption, const QString&, const QString&) {
        fileDialogs << caption;
        if (fileAnswers.empty())
            return std::pair<QString, QString>();
        const std::pair<QString, QString> answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    };
    window->setPrompts(std::move(prompts));
}

// Teardown order matters: the window goes first, and api last because both window and studio were
// given its pointer.
MainWindowTest::~MainWindowTest()
{
    window.reset();
    // The controller's threads end with the application object, before the camera goes.
    studio.reset();
    {
        std::lock_guard lock(cameraMutex);
        fileCamera.reset();
    }
    Detail::cameraEngineSeam().unusedCameras = previousDiscovery;
    api.reset();
}

// A failed ASSERT leaves only this function, so callers must check for fatal failures themselves.
// The "No camera connected" box stays in boxes until takeBoxes is called.
void MainWindowTest::connectReplayCamera()
{
    window->show();
    ASSERT_TRUE(waitFor([&] {
        for (const Box& box : boxes)
            if (box.title == "No camera connected")
                return true;
        return false;
    })) << "no \"No camera connected\" box";
    ASSERT_FALSE(controller->status().available);

    // The recording appears at once, as a finished copy would.
    EngineTesting::writeSceneRecording(*scene, home.file("recording.part"));
    // Discovery tests only for existence, so writing under the final name could expose a
    // half-written file.
    std::filesystem::rename(home.file("recording.part"), recording);
    ASSERT_TRUE(waitFor([&] { return controller->status().available; })) << "the replay camera did not connect";
}

void MainWindowTest::grab()
{
    // Holding the old cloud keeps its address in use, so a new cloud can't compare equal to it by
    // chance.
    const std::shared_ptr<CloudWithImagesAndMask> before = controller->cloudData();
    QAction* grabAction = action("&Grab");
    ASSERT_TRUE(grabAction->isEnabled());
    grabAction->trigger();
    ASSERT_TRUE(waitFor([&] { return !controller->isBusy() && controller->cloudData() != before; }))
        << "no cloud after Grab";
    ASSERT_TRUE(idle());
}

// Returns before the action runs; the event loop triggers it later, so a test can go on even if
// the action blocks in a nested loop.
void MainWindowTest::triggerLater(QAction* triggered)
{
    QMetaObject::invokeMethod(triggered, &QAction::trigger, Qt::QueuedConnection);
}

bool MainWindowTest::idle()
{
    return waitFor([&] { return !controller->isBusy(); });
}

QAction* MainWindowTest::action(const QString& text) const
{
    for (QAction* candidate : window->findChildren<QAction*>()) {
        // The match is exact and includes the mnemonic marker, so "Grab" does not find "&Grab".
        if (candidate->text() == text)
            return candidate;
    }
    ADD_FAILURE() << "no action " << text.toStdString();
    // After the recorded failure, callers still get an object they can dereference.
    static QAction none(nullptr);
    return &none;
}

ImageViewer* MainWindowTest::imageView(const char* objectName) const
{
    return window->findChild<ImageViewer*>(QString::fromLatin1(objectName));
}

PointCloud MainWindowTest::shownPoints() const
{
    auto* view = window->findChild<DX11PointCloudWidget*>(QStringLiteral("PointCloudWidget"));
    return view->viewer().getVertices().copyToCPU();
}

std::vector<Box> MainWindowTest::takeBoxes()
{
    std::vector<Box> taken;
    // Swapping empties the member, so the next call returns only boxes that arrived since.
    taken.swap(boxes);
    return taken;
}

QStringList MainWindowTest::takeExceptions()
{
    QStringList taken;
    taken.swap(exceptions);
    // Titles move along with their texts, so equal indexes belong together until the next call
    // replaces takenTitles.
    takenTitles.clear();
    takenTitles.swap(exceptionTitles);
    return taken;
}

} // namespace Talvo::MainWindowTesting
