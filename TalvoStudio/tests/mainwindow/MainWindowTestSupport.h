#pragma once

// What the main-window tests share: a program home of their own (configuration, log, settings
// store), the camera API's application and the program's application object made per test, the
// main window with its boxes and file dialogs answered by the test, and a replay camera over a
// rendered recording that the camera list offers once the recording exists.

#include "RenderedRecording.h"

#include <TalvoStudio/MainWindow.h>
#include <TalvoStudio/Studio.h>
#include <TalvoStudio/TalvoInterface.h>

#include <TalvoAPI/Application.h>
#include <TalvoAPI/Camera.h>

#include <TalvoTesting/TemporaryFolder.h>

#include <QAction>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ImageViewer;

namespace Talvo::MainWindowTesting {

struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Waits (running the event loop) until the condition holds; false after `milliseconds`.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 30000);

// Number of points whose z is a number.
std::size_t validPoints(const PointCloud& cloud);

class MainWindowTest : public ::testing::Test {
protected:
    static constexpr int rows = 240;
    static constexpr int cols = 384;

    static void SetUpTestSuite();
    static void TearDownTestSuite();

    MainWindowTest();
    ~MainWindowTest() override;

    // Shows the window, waits for "No camera connected", lets the recording appear and waits
    // until the camera is usable.
    void connectReplayCamera();
    // Grab from the tool bar; waits until its cloud data is shown.
    void grab();
    // Triggers the action through the event loop, as a click does, so that an exception from it
    // reaches the application object.
    void triggerLater(QAction* action);
    // Waits until the controller has no work left.
    bool idle();

    // The window's action with this text (menu or tool bar).
    QAction* action(const QString& text) const;
    ImageViewer* imageView(const char* objectName) const;
    // The points the 3D view draws.
    PointCloud shownPoints() const;

    // Boxes and exception texts seen since the last call, and clears them.
    std::vector<Box> takeBoxes();
    QStringList takeExceptions();
    // The titles of the boxes of the exceptions that the last takeExceptions took.
    QStringList takenTitles;
    bool hasExceptions() const { return !exceptions.isEmpty(); }

    static EngineTesting::RenderedScene* scene;
    Testing::TemporaryFolder home;
    const std::string recording = home.file("recording.tdf");
    std::unique_ptr<Application> api;
    std::unique_ptr<Studio> studio;
    TalvoInterface* controller = nullptr;
    std::unique_ptr<MainWindow> window;
    // What the file dialogs answer, in order: a file name and, for saving, the selected filter.
    std::deque<std::pair<QString, QString>> fileAnswers;
    QStringList fileDialogs;

private:
    std::vector<Box> boxes;
    QStringList exceptions;
    QStringList exceptionTitles;
    std::mutex cameraMutex;
    std::optional<Camera> fileCamera;
    std::function<std::vector<Camera>()> previousDiscovery;
};

} // namespace Talvo::MainWindowTesting
