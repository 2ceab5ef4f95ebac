#pragma once

#include <TalvoStudio/CameraStatus.h>
#include <TalvoStudio/CloudWithImagesAndMask.h>
#include <TalvoStudio/FrameCheck.h>

#include <TalvoCommon/PointCloud.h>
#include <TalvoCommonCompute/DeviceCloud.h>

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

class GcpsDialog;
class ImageViewer;
class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QProgressBar;
class QToolBar;

namespace Talvo {
class Application;
class DX11PointCloudWidget;
class TalvoInterface;
} // namespace Talvo

namespace TalvoQt {
class LogWidget;
class PrefsDialog;
class RecentFilesMenu;
class SettingsWidget;
} // namespace TalvoQt

namespace Ui {
class StatusBar;
}

// The message boxes and file dialogs the window puts to the user itself. Each member defaults to
// the standard Qt dialog; tests and the program's start-up may replace them.
struct MainWindowPrompts {
    // A box with button Ok; icon Information, Warning or Critical.
    std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)> message;
    // The file chosen to open; empty when cancelled.
    std::function<QString(const QString& caption, const QString& folder, const QString& filter)> openFileName;
    // The file chosen to save and the name filter selected with it; an empty name when cancelled.
    std::function<std::pair<QString, QString>(const QString& caption, const QString& folder, const QString& filters)>
        saveFileName;

    // The standard dialogs with `parent` as their parent.
    static MainWindowPrompts standard(QWidget* parent);
};

// The desktop program's one top-level window: the 3D view in the middle, the log, camera image,
// depth image and settings docks around it, menus, tool bar and status bar. It connects the
// camera controller with the widgets, opens and saves frames and exports point files.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(Talvo::Application* application, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~MainWindow() override;

    // Opens a TDF file and returns once it is shown; only then is it a recent file and its folder
    // the one to open from. A missing file shows "File Open Error" and gives false; a name that
    // does not end in ".tdf" throws ArgumentInvalidException "Unsupported file type", anything
    // but a regular file throws RuntimeException "<path> is not a regular file", and a file that
    // fails to open throws the failure. The file is opened once and read in the frame check's
    // child first, then by the program from that same open file: the child's refusal is thrown
    // with its message, as is a checker that cannot run; a crash there shows "File Open Error"
    // "The file is damaged: <path>", a child past its time limit that the file could not be read
    // within it, and both give false. Meanwhile the window shows the file being opened and
    // starts nothing else: a second file is refused with a box and false. Closing the window
    // (File > Exit) ends the check at once, and false is given.
    bool openFile(const QString& path);
    // Whether openFile takes the name for a frame file (it ends in ".tdf", letter case ignored).
    static bool isFrameFileName(const QString& path);
    // The title of every box about a file that did not open.
    static QString fileOpenErrorTitle();
    // Replaces the checker that reads opened files first (tests: a stub, a short time limit).
    void setFrameCheck(Talvo::FrameCheck check);

    // While one lives, the start-up's camera connection, and with it the box about a missing
    // camera, waits; it follows once the last one went. For a caller that shows a box of its own
    // about a file it opened: the file's box comes first.
    class ConnectionHold {
    public:
        explicit ConnectionHold(MainWindow& window);
        ~ConnectionHold();
        ConnectionHold(const ConnectionHold&) = delete;
        ConnectionHold& operator=(const ConnectionHold&) = delete;

    private:
        MainWindow& window;
    };
    // Saves or exports the current frame by the name's ending and returns once it is written;
    // the filter picks ordered or unordered PLY. False when nothing was written; a TDF file that
    // cannot be written throws the failure.
    bool saveFile(const QString& name, const QString& selectedFilter);
    void updateMeasurementActions(const Talvo::CameraStatus& status, bool hdrAllowed);
    void updateImageViews(const std::shared_ptr<Talvo::CloudWithImagesAndMask>& data);
    // Replaces the window's dialogs; members left empty keep the standard ones.
    void setPrompts(MainWindowPrompts prompts);

public Q_SLOTS:
    void show();

private Q_SLOTS:
    void slotOpenFile();
    // A file chosen in the window (File > Load, the recent files): what opening it throws is shown
    // as the application object shows an exception, before the held camera connection's box.
    void openChosenFile(const QString& path);
    void slotFileSave();
    void slotLoadSettings();
    void slotSaveSettings();
    void slotExit();
    void slotShowHelpAbout();
    void slotShowHelpUpdate();
    void slotDeviceCloudUpdated(Talvo::DeviceCloud cloud);
    void slotDeviceCloudsUpdatedHDR(QList<Talvo::DeviceCloud> clouds, Talvo::PointCloud pointCloud);
    void slotHandlePointCloudDataUpdate(std::shared_ptr<Talvo::CloudWithImagesAndMask> data);
    void slotUpdateMeasurementActionsFromState(Talvo::CameraStatus status);
    void slotUpdateMeasurementActions();
    void slotHandleStateChange(Talvo::CameraStatus status);
    void grab();
    void startContinuous();
    void showMeasureDialog();
    void showPrefsDialog();
    void restoreGeometryAndState();
    void toggleRgb(bool on);
    void toggleMeshing(bool on);
    void slotSetBackgroundColor();
    void slotHandleInitialShow();
    void slotShowMessage(QString title, QString text);
    void slotShowWarning(QString title, QString text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createDocks();
    void createActions();
    void createMenusAndToolBar();
    void connectController();
    void resetLayout();
    // The least the 3D view keeps of the window, so that it never vanishes behind the docks.
    QSize usableViewSize() const;
    void showStatus(const Talvo::CameraStatus& status);
    void rememberFolder(const char* key, const QString& file);
    void showBox(QMessageBox::Icon icon, const QString& title, const QString& text);
    // The window while a file is opened: the check in the status bar with a busy bar, no
    // loading or camera work; the end gives everything back as the camera state says.
    void beginOpening(const QString& path);
    void endOpening();

    Talvo::Application* application;
    Talvo::TalvoInterface* controller;
    Talvo::DX11PointCloudWidget* pointCloudWidget = nullptr;
    TalvoQt::LogWidget* logWidget = nullptr;
    ImageViewer* cameraImageWidget = nullptr;
    ImageViewer* depthImageWidget = nullptr;
    GcpsDialog* measureDialog = nullptr;
    TalvoQt::PrefsDialog* prefsDialog = nullptr;
    TalvoQt::SettingsWidget* settingsWidget = nullptr;
    Ui::StatusBar* statusBar = nullptr;
    QProgressBar* progress = nullptr;
    bool firstCloud = true;
    bool initialShowDone = false;
    // The start-up connection came due while it was held (a file being opened, a caller's
    // ConnectionHold); it follows once the last hold ended, so that its box never stands above
    // the file's.
    int connectionHolds = 0;
    bool initialShowHeld = false;
    // Set when the window closes: a check in progress ends at once.
    std::shared_ptr<std::atomic<bool>> checksStopped = std::make_shared<std::atomic<bool>>(false);
    // The text of the work in progress, shown again where a menu's status tip cleared it.
    QString workText;
    bool busy = false;
    // The file being opened (checked, then read); empty otherwise.
    QString openingPath;
    Talvo::CameraStatus lastStatus;
    // Whether the status shown last had a usable camera; its changes go to the log.
    bool shownAvailable = false;
    MainWindowPrompts prompts;
    Talvo::FrameCheck frameCheck;

    QDockWidget* logDock = nullptr;
    QDockWidget* cameraDock = nullptr;
    QDockWidget* depthDock = nullptr;
    QDockWidget* settingsDock = nullptr;

    QMenu* fileMenu = nullptr;
    QMenu* editMenu = nullptr;
    QMenu* imageMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* helpMenu = nullptr;
    TalvoQt::RecentFilesMenu* recentFilesMenu = nullptr;

    QAction* loadAction = nullptr;
    QAction* saveAction = nullptr;
    QAction* loadSettingsAction = nullptr;
    QAction* saveSettingsAction = nullptr;
    QAction* exitAction = nullptr;
    QAction* preferencesAction = nullptr;
    QAction* captureAction = nullptr;
    QAction* cameraImageAction = nullptr;
    QAction* depthImageAction = nullptr;
    QAction* logWindowAction = nullptr;
    QAction* settingsAction = nullptr;
    QAction* toolbarAction = nullptr;
    QAction* resetLayoutAction = nullptr;
    QAction* resetViewAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* updateAction = nullptr;
    QAction* grabAction = nullptr;
    QAction* hdrAction = nullptr;
    QAction* liveAction = nullptr;
    QAction* stopAction = nullptr;
    QAction* rgbAction = nullptr;
    QAction* meshAction = nullptr;
    QAction* backgroundAction = nullptr;

    QToolBar* toolBar = nullptr;
    QLabel* logoLabel = nullptr;
    QByteArray defaultGeometry;
    QByteArray defaultState;
};
