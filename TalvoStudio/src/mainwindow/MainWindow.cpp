/*
 * Builds the main window around the 3D view and ties menus, docks and dialogs to the shared camera
 * controller. User actions go to the controller through slots and dialog signals; its status,
 * cloud and settings signals come back to update the views, the status bar and the enabled
 * actions. Opening a recording checks it first and reads it second, in nested event loops that
 * keep the window alive, while openingPath and busy hold off other work. The constructor's order
 * counts: docks, actions, menus, then connections, as later steps use the widgets made before.
 */
#include <TalvoStudio/Updater.h>

#include <TalvoStudio/MainWindow.h>

#include <TalvoStudio/AboutDialog.h>
#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/GcpsDialog.h>
#include <TalvoStudio/ImageViewer.h>
#include <TalvoStudio/LogHandler.h>
#include <TalvoStudio/LogWidget.h>
#include <TalvoStudio/PointCloudExport.h>
#include <TalvoStudio/PrefsDialog.h>
#include <TalvoStudio/RecentFilesMenu.h>
#include <TalvoStudio/SettingsWidget.h>
#include <TalvoStudio/StatusBar.h>
#include <TalvoStudio/Studio.h>
#include <TalvoStudio/StudioLog.h>
#include <TalvoStudio/StudioResources.h>
#include <TalvoStudio/TalvoInterface.h>
#include <TalvoStudio/Updater.h>

#include <TalvoAPI/ApplicationImpl.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/Log.h>
#include <TalvoViewerWidgets/DX11PointCloudWidget.h>

#include <QAction>
#include <QCloseEvent>
#include <QColorDialog>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QToolBar>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

// Q_INIT_RESOURCE names a function of the global namespace; the logo lives with the About dialog.
static void initLogoResource() { Q_INIT_RESOURCE(about); }
static void initWindowIcons() { Q_INIT_RESOURCE(mainwindow_icons); }

namespace {

// Recordings and settings files share these two keys: loading a settings file also moves the
// folder in which the next recording dialog starts.
constexpr const char* openFolderKey = "GUI/LastFileOpenFolder";
constexpr const char* saveFolderKey = "GUI/LastFileSaveFolder";

// Throws rather than returning null, so the settings store must exist before a window is built and
// still exist when it closes: the constructor and closeEvent both come here.
TalvoQt::AppSettings& store()
{
    TalvoQt::AppSettings* settings = TalvoQt::AppSettings::instance();
    if (settings == nullptr)
        throw Talvo::RuntimeException("The settings store does not exist");
    return *settings;
}

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Runs the event loop until work that the controller runs off the GUI thread has ended, so that
// what follows it happens only once it succeeded; its failure is thrown here. False when the
// program quit before the work ended.
bool awaitWork(const std::function<void(Talvo::TalvoInterface::WorkEnded)>& start)
{
    struct Wait {
        QEventLoop loop;
        bool ended = false;
        std::exception_ptr failure;
    };
    // The callback holds a share of this state. If the program quits and this function returns
    // first, a callback that runs later still finds a live loop and live flags.
    auto wait = std::make_shared<Wait>();
    start([wait](std::exception_ptr failure) {
        wait->ended = true;
        wait->failure = std::move(failure);
        wait->loop.quit();
    });
    // The work may call back before start returns. Its quit then reaches a loop that is not
    // running and has no effect, so entering exec after that would wait for a second quit that
    // does not come.
    if (!wait->ended)
        wait->loop.exec();
    // Rethrown on the caller's stack, where openFile can catch it and put firstCloud back. Thrown
    // from the callback, it would pass through the event loop instead.
    if (wait->failure)
        std::rethrow_exception(wait->failure);
    return wait->ended;
}

} // namespace

// The functions keep the parent as a plain pointer, so they may not be called once that widget is
// gone.
MainWindowPrompts MainWindowPrompts::standard(QWidget* parent)
{
    MainWindowPrompts prompts;
    prompts.message = [parent](QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.exec();
    };
    prompts.openFileName = [parent](const QString& caption, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    };
    // Returns the chosen filter along with the name because the two PLY entries have the same
    // extension and differ in the filter alone. Cancelling gives two empty strings, so callers
    // test the name.
    prompts.saveFileName = [parent](const QString& caption, const QString& folder, const QString& filters) {
        QFileDialog dialog(parent, caption, folder, filters);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::pair<QString, QString>();
        return std::pair(dialog.selectedFiles().first(), dialog.selectedNameFilter());
    };
    return prompts;
}

MainWindow::MainWindow(Talvo::Application* app, QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags),
      application(app),
      controller(Talvo::Studio::instance()->talvoInterface()),
      prompts(MainWindowPrompts::standard(this))
{
    // The resources must be registered before createActions and createMenusAndToolBar load icons
    // by their ":/icons/" paths. A path that is not found gives an empty icon, not an error.
    TalvoQt::initStudioResources();
    initLogoResource();
    initWindowIcons();

    logWidget = new TalvoQt::LogWidget(this);
    // The log handler must exist by now, since instance() throws otherwise. Connecting this early
    // lets lines logged while the rest of the window is built wait in the event queue for the
    // table.
    connect(&TalvoQt::LogHandler::instance(), &TalvoQt::LogHandler::logEvent, logWidget, &TalvoQt::LogWidget::addToLog,
        Qt::QueuedConnection);

    pointCloudWidget = new Talvo::DX11PointCloudWidget(this);
    pointCloudWidget->setObjectName(QStringLiteral("PointCloudWidget"));
    pointCloudWidget->setFocusPolicy(Qt::ClickFocus);
    // The box waits for the next turn of the event loop, so its modal loop does not run inside the
    // widget's own call. With the window as context, the timer's call is dropped if the window
    // goes first.
    pointCloudWidget->setInitializationFailureHandler([this](const std::string& text) {
        const QString message = QString::fromStdString(text);
        QTimer::singleShot(
            0, this, [this, message] { showBox(QMessageBox::Critical, tr("Failed to initialize DirectX"), message); });
    });
    setCentralWidget(pointCloudWidget);
    pointCloudWidget->setMinimumSize(usableViewSize());

    // The services are functions, not values, so the dialog can ask for the settings and the log
    // level of the moment instead of those at start-up.
    TalvoQt::PrefsDialogServices prefs{[this] { return controller->settings(); },
        [this] { return application->getImpl().getLogLevel(); },
        [this](Talvo::Log::Severity level) { application->getImpl().setLogLevel(level); }};
    prefsDialog = new TalvoQt::PrefsDialog(std::move(prefs), this);
    // The check gets the same flag that closeEvent sets, which is how closing the window reaches a
    // check in progress.
    frameCheck.setStop(checksStopped);

    createDocks();

    measureDialog = new GcpsDialog(
        GcpsDialogServices{[this] { return controller->settings(); }, [this] { return controller->status(); }}, this);
    measureDialog->adjustSize();

    createActions();
    createMenusAndToolBar();
    connectController();

    // Taken before the stored layout is applied, so that Reset Layout has the built-in arrangement
    // to go back to.
    defaultGeometry = saveGeometry();
    defaultState = saveState();
    restoreGeometryAndState();

    pointCloudWidget->setupInitialCloud();
    pointCloudWidget->update();

    // Nothing above may start controller work: the handlers that connectController has just
    // attached use this status bar and the progress bar made below.
    statusBar = new Ui::StatusBar(this);
    setStatusBar(statusBar);
    progress = new QProgressBar(statusBar);
    progress->setMaximumWidth(200);
    progress->setVisible(false);
    // Beside the work's text, which would hide a widget of the message area.
    statusBar->insertPermanentWidget(0, progress);
    // The showMessage call emits messageChanged again, but with a text that is not empty, so the
    // handler does not go round in circles.
    connect(statusBar, &QStatusBar::messageChanged, this, [this](const QString& message) {
        // A menu clears the message area as it closes (its entries' empty status tips), and a
        // temporary message ends: the text of the work still running comes back.
        if (message.isEmpty() && (busy || !openingPath.isEmpty()) && !workText.isEmpty())
            statusBar->showMessage(workText);
    });
    connect(
        controller, &Talvo::TalvoInterface::temporaryStatusMessage, statusBar, &Ui::StatusBar::slotSetTemporaryStatus);
    connect(controller, &Talvo::TalvoInterface::statusChanged, this,
        [this](Talvo::CameraStatus status) { showStatus(status); });
    // The signal tells of later changes; the status at start-up is drawn once by hand.
    showStatus(controller->status());

    TalvoQt::startAutomaticUpdateCheck(this);
}

MainWindow::~MainWindow() = default;

// Empty functions are replaced by the standard ones, so the rest of the class can call any prompt
// without testing it. Passing just a message function, for example, keeps the real file dialogs.
void MainWindow::setPrompts(MainWindowPrompts newPrompts)
{
    const MainWindowPrompts standard = MainWindowPrompts::standard(this);
    if (!newPrompts.message)
        newPrompts.message = standard.message;
    if (!newPrompts.openFileName)
        newPrompts.openFileName = standard.openFileName;
    if (!newPrompts.saveFileName)
        newPrompts.saveFileName = standard.saveFileName;
    prompts = std::move(newPrompts);
}

// The window's stop flag is handed over again because it was given to the former check, not to
// this one; without it, closing the window would not end the new check.
void MainWindow::setFrameCheck(Talvo::FrameCheck check)
{
    frameCheck = std::move(check);
    frameCheck.setStop(checksStopped);
}

// Holds nest, hence a count and not a flag. When a file is chosen from the menu, openChosenFile
// takes one hold and openFile another, so the count goes 1, 2, 1, 0, and the camera connection
// waits until openChosenFile has also presented a failure.
MainWindow::ConnectionHold::ConnectionHold(MainWindow& window) : window(window) { ++window.connectionHolds; }

MainWindow::ConnectionHold::~ConnectionHold()
{
    // The held mark is read and cleared only when the last hold ends, so the connection is posted
    // once. It is posted and not called because this destructor may run while an exception
    // unwinds, and a second exception leaving it would end the program.
    if (--window.connectionHolds == 0 && std::exchange(window.initialShowHeld, false))
        QTimer::singleShot(0, &window, &MainWindow::slotHandleInitialShow);
}

void MainWindow::showBox(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    prompts.message(icon, title, text);
}

void MainWindow::createDocks()
{
    auto makeDock = [this](const QString& title, const char* name, QWidget* contents, Qt::DockWidgetArea area) {
        auto* dock = new QDockWidget(title, this);
        // saveState and restoreState find a dock by its object name. Renaming one makes its place
        // in layouts already stored on users' machines unreadable.
        dock->setObjectName(QString::fromLatin1(name));
        dock->setWidget(contents);
        addDockWidget(area, dock);
        return dock;
    };
    logDock = makeDock(tr("Log"), "logDockWidget_", logWidget, Qt::BottomDockWidgetArea);
    cameraImageWidget = new ImageViewer(this);
    cameraImageWidget->setObjectName(QStringLiteral("CameraImageWidget"));
    cameraDock = makeDock(tr("Camera Image"), "camDockWidget", cameraImageWidget, Qt::RightDockWidgetArea);
    depthImageWidget = new ImageViewer(this);
    depthImageWidget->setObjectName(QStringLiteral("DepthImageWidget"));
    depthDock = makeDock(tr("Depth Image"), "depthDockWidget", depthImageWidget, Qt::RightDockWidgetArea);
    settingsWidget = new TalvoQt::SettingsWidget(this);
    settingsWidget->setObjectName(QStringLiteral("SettingsWidget"));
    settingsWidget->setCameraSettings(controller->settings());
    settingsDock = makeDock(tr("Settings"), "SettingsDockWidget", settingsWidget, Qt::LeftDockWidgetArea);
    // Starts closed, in step with the unchecked state that createActions gives its menu entry.
    settingsDock->hide();
}

void MainWindow::createActions()
{
    // The handler may be a member function or a lambda. In both cases the window is the receiver,
    // so the connection ends with it.
    auto make = [this](const QString& text, const char* icon, auto handler) {
        auto* action = new QAction(text, this);
        if (icon != nullptr)
            action->setIcon(QIcon(QString::fromLatin1(icon)));
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    loadAction = make(tr("&Load..."), ":/icons/folder.png", &MainWindow::slotOpenFile);
    loadAction->setShortcut(QKeySequence::Open);
    saveAction = make(tr("&Save..."), ":/icons/disk.png", &MainWindow::slotFileSave);
    saveAction->setShortcut(QKeySequence::Save);
    // Stays off until slotHandlePointCloudDataUpdate reports data, as there is nothing to save
    // before.
    saveAction->setEnabled(false);
    loadSettingsAction = make(tr("L&oad Settings..."), ":/icons/openConfig.png", &MainWindow::slotLoadSettings);
    saveSettingsAction = make(tr("Sa&ve Settings..."), ":/icons/saveConfig.png", &MainWindow::slotSaveSettings);
    exitAction = make(tr("&Exit"), nullptr, &QWidget::close);
    exitAction->setShortcut(QKeySequence(int(Qt::ALT) | int(Qt::Key_F4)));
    preferencesAction = make(tr("&Preferences..."), ":/icons/preferences.png", &MainWindow::showPrefsDialog);
    captureAction = make(tr("&Capture..."), ":/icons/capture.png", &MainWindow::showMeasureDialog);

    // The check mark is set before the connection is made, so the starting value does not itself
    // show or hide the target.
    auto toggle = [this](const QString& text, const char* icon, bool on, QWidget* target) {
        auto* action = new QAction(text, this);
        if (icon != nullptr)
            action->setIcon(QIcon(QString::fromLatin1(icon)));
        action->setCheckable(true);
        action->setChecked(on);
        connect(action, &QAction::toggled, target, &QWidget::setVisible);
        return action;
    };
    cameraImageAction = toggle(tr("&Camera Image"), nullptr, true, cameraDock);
    depthImageAction = toggle(tr("&Depth Image"), nullptr, true, depthDock);
    logWindowAction = toggle(tr("&Log Window"), ":/icons/blue-document-clock.png", true, logDock);
    settingsAction = toggle(tr("&Settings"), nullptr, false, settingsDock);
    for (auto [dock, action] : {std::pair{cameraDock, cameraImageAction}, std::pair{depthDock, depthImageAction},
             std::pair{logDock, logWindowAction}, std::pair{settingsDock, settingsAction}}) {
        // The link runs both ways: the action shows or hides the dock, and the dock corrects the
        // action when the user closes it by its own button. The captures copy the pair's parts
        // under new names because C++17 does not let a lambda capture structured bindings
        // directly.
        connect(dock, &QDockWidget::visibilityChanged, action, [action = action, dock = dock](bool) {
            // A dock in a tab behind another reports invisible; only closing unchecks it.
            const QSignalBlocker blocker(action);
            action->setChecked(!dock->isHidden());
        });
    }
    resetLayoutAction = make(tr("&Reset Layout"), nullptr, &MainWindow::resetLayout);
    resetViewAction
        = make(tr("Reset 3D Point Cloud &View"), ":/icons/resetview.png", [this] { pointCloudWidget->resetView(); });
    // The tool bar prints the icon text under the icon, while the menu keeps the full text; that
    // is why several actions carry both.
    resetViewAction->setIconText(tr("&Reset"));
    aboutAction = make(tr("&About..."), ":/icons/question-frame.png", &MainWindow::slotShowHelpAbout);
    updateAction = make(tr("&Update..."), nullptr, &MainWindow::slotShowHelpUpdate);

    // The four measurement actions go through the measure dialog instead of calling the
    // controller, so that a key press and the dialog follow one path. The dialog must therefore
    // exist before an action can be triggered.
    grabAction = make(tr("&Grab"), ":/icons/camera.png", [this] { measureDialog->grab(); });
    grabAction->setShortcut(QKeySequence(Qt::Key_F5));
    hdrAction = make(tr("&HDR"), ":/icons/HDR.png", [this] { measureDialog->grabHDR(); });
    hdrAction->setShortcut(QKeySequence(Qt::Key_F6));
    liveAction = make(tr("&Live"), ":/icons/Video.png", [this] { measureDialog->startLive(); });
    liveAction->setShortcut(QKeySequence(Qt::Key_F7));
    stopAction = make(tr("&Stop"), ":/icons/stop.png", [this] { measureDialog->stopLive(); });
    stopAction->setIconText(tr("&Stop"));
    stopAction->setShortcut(QKeySequence(Qt::Key_F8));
    updateMeasurementActions(Talvo::CameraStatus(), false);

    rgbAction = new QAction(QIcon(QStringLiteral(":/icons/rgb.png")), tr("&DisplayRGB"), this);
    rgbAction->setIconText(tr("&Colors"));
    rgbAction->setCheckable(true);
    // Checked before the connection exists, so toggleRgb does not run and nothing is rendered
    // while the window is still being built.
    rgbAction->setChecked(true);
    connect(rgbAction, &QAction::toggled, this, &MainWindow::toggleRgb);
    meshAction = new QAction(QIcon(QStringLiteral(":/icons/mesh.png")), tr("&Toggle Mesh"), this);
    meshAction->setToolTip(tr("Toggle live mesh on/off"));
    meshAction->setIconText(tr("&Mesh"));
    meshAction->setCheckable(true);
    connect(meshAction, &QAction::toggled, this, &MainWindow::toggleMeshing);
    backgroundAction
        = make(tr("Set &Background Color"), ":/icons/backgroundColor.png", &MainWindow::slotSetBackgroundColor);
    backgroundAction->setToolTip(tr("Set background color"));
    backgroundAction->setIconText(tr("&Background"));
}

void MainWindow::createMenusAndToolBar()
{
    recentFilesMenu = new TalvoQt::RecentFilesMenu(this);
    // From here on the menu holds the list; openFile adds to it and closeEvent writes it back to
    // the store.
    recentFilesMenu->setFiles(store().recentFiles());
    connect(recentFilesMenu, &TalvoQt::RecentFilesMenu::fileSelected, this, &MainWindow::openChosenFile);

    fileMenu = menuBar()->addMenu(tr("&File"));
    fileMenu->addAction(loadAction);
    fileMenu->addAction(saveAction);
    fileMenu->addSeparator();
    fileMenu->addAction(loadSettingsAction);
    fileMenu->addAction(saveSettingsAction);
    fileMenu->addSeparator();
    fileMenu->addMenu(recentFilesMenu);
    fileMenu->addSeparator();
    fileMenu->addAction(exitAction);
    editMenu = menuBar()->addMenu(tr("&Edit"));
    editMenu->addAction(preferencesAction);
    imageMenu = menuBar()->addMenu(tr("&Image"));
    imageMenu->addAction(captureAction);

    toolBar = new QToolBar(this);
    // Needed by saveState and restoreState, like the docks' names.
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar->setIconSize(QSize(45, 32));
    toolbarAction = new QAction(tr("&Toolbar"), this);
    toolbarAction->setCheckable(true);
    toolbarAction->setChecked(true);
    connect(toolbarAction, &QAction::toggled, toolBar, &QWidget::setVisible);
    connect(toolBar, &QToolBar::visibilityChanged, toolbarAction, [this](bool visible) {
        const QSignalBlocker blocker(toolbarAction);
        toolbarAction->setChecked(visible);
    });

    viewMenu = menuBar()->addMenu(tr("&View"));
    viewMenu->addAction(logWindowAction);
    viewMenu->addAction(settingsAction);
    viewMenu->addSeparator();
    viewMenu->addAction(cameraImageAction);
    viewMenu->addAction(depthImageAction);
    viewMenu->addSeparator();
    viewMenu->addAction(toolbarAction);
    viewMenu->addSeparator();
    viewMenu->addAction(resetLayoutAction);
    viewMenu->addSeparator();
    viewMenu->addAction(resetViewAction);
    helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(aboutAction);
    helpMenu->addAction(updateAction);

    toolBar->addAction(loadAction);
    toolBar->addAction(saveAction);
    toolBar->addSeparator();
    toolBar->addAction(grabAction);
    toolBar->addAction(hdrAction);
    toolBar->addSeparator();
    toolBar->addAction(liveAction);
    toolBar->addAction(stopAction);
    toolBar->addSeparator();
    toolBar->addAction(rgbAction);
    toolBar->addAction(meshAction);
    toolBar->addAction(backgroundAction);
    toolBar->addAction(resetViewAction);
    toolBar->addSeparator();
    toolBar->addAction(captureAction);
    toolBar->addAction(preferencesAction);
    // An empty widget that takes all spare width and so pushes the logo to the far end of the tool
    // bar.
    auto* spacer = new QWidget(toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar->addWidget(spacer);
    logoLabel = new QLabel(toolBar);
    // The logo makes the tool bar twice as tall as its buttons. Where it would take more than an
    // eighth of the screen's height, the window's least height (both image views with their tool
    // bars, the log, the status bar) nears the screen's, and the logo takes the buttons' height.
    QPixmap logo(QStringLiteral(":/icons/TalvoLogo.png"));
    const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    // The load action must already be in the tool bar: widgetForAction gives null for an action
    // without a button there.
    const int buttons = toolBar->widgetForAction(loadAction)->sizeHint().height();
    // With 40-pixel buttons, a 100-pixel logo stays as it is on a screen with 1040 usable rows,
    // since 800 is not above 1040, and shrinks to 40 on one with 728. A logo no taller than the
    // buttons is not enlarged, and one that failed to load has height 0 and is left alone.
    if (shown != nullptr && 8 * logo.height() > shown->availableSize().height() && buttons < logo.height())
        logo = logo.scaledToHeight(buttons, Qt::SmoothTransformation);
    logoLabel->setPixmap(logo);
    toolBar->addWidget(logoLabel);
    addToolBar(Qt::TopToolBarArea, toolBar);
}

void MainWindow::connectController()
{
    using Talvo::TalvoInterface;
    connect(controller, &TalvoInterface::statusChanged, this, &MainWindow::slotUpdateMeasurementActionsFromState);
    connect(controller, &TalvoInterface::infoMessage, this, &MainWindow::slotShowMessage);
    connect(controller, &TalvoInterface::warningMessage, this, &MainWindow::slotShowWarning);
    connect(controller, &TalvoInterface::pointCloudDataUpdated, this, &MainWindow::slotHandlePointCloudDataUpdate);
    connect(controller, &TalvoInterface::statusChanged, this, &MainWindow::slotHandleStateChange);
    connect(controller, &TalvoInterface::settingsChanged, prefsDialog, [this](const Talvo::Settings&) {
        if (prefsDialog->isVisible())
            prefsDialog->show();
    });
    // A refusal goes on to the dialog, which keeps what was entered, and to the box; after File >
    // Exit, which stopped the check, to the log alone.
    connect(prefsDialog, &TalvoQt::PrefsDialog::preferencesApplied, controller, [this](const Talvo::Settings& chosen) {
        // The stop flag is read after applyPreferences has failed, not before it starts, so a
        // window closed during the check counts as closed.
        try {
            controller->applyPreferences(chosen);
        } catch (...) {
            throw Talvo::Studio::TitledFailure(
                checksStopped->load() ? QString() : tr("Settings Error"), std::current_exception());
        }
    });
    connect(cameraImageWidget, &ImageViewer::maskUpdated, controller, &TalvoInterface::slotHandleMaskUpdate);
    connect(controller, &TalvoInterface::settingsLoaded, settingsWidget, &TalvoQt::SettingsWidget::setFrameSettings);
    connect(controller, &TalvoInterface::settingsChanged, settingsWidget, &TalvoQt::SettingsWidget::setCameraSettings);
    connect(prefsDialog, &TalvoQt::PrefsDialog::preferencesApplied, settingsWidget,
        &TalvoQt::SettingsWidget::setCameraSettings);
    connect(settingsWidget, &TalvoQt::SettingsWidget::settingsApplied, controller, &TalvoInterface::applySettings);
    // The test for negative values must come before the cast: -1 would turn into
    // 18446744073709551615 as an unsigned iris value.
    connect(measureDialog, &GcpsDialog::irisValueChanged, controller, [this](int value) {
        // No camera, nothing to move: the request carries the iris anyway.
        if (controller->status().available && value >= 0)
            controller->setIris(std::uint64_t(value));
    });
    connect(measureDialog, &GcpsDialog::measurementTriggered, controller, &TalvoInterface::measure);
    connect(measureDialog, &GcpsDialog::stopLiveMeasure, controller, &TalvoInterface::stopLive);
    connect(
        controller, &TalvoInterface::statusChanged, measureDialog, &GcpsDialog::slotEnableMeasurementControlsFromState);
    connect(controller, &TalvoInterface::settingsChanged, measureDialog, &GcpsDialog::loadSettings);
    connect(measureDialog, &GcpsDialog::irisCountChanged, this, &MainWindow::slotUpdateMeasurementActions);
    connect(controller, &TalvoInterface::deviceCloudUpdated, this, &MainWindow::slotDeviceCloudUpdated);
    connect(controller, &TalvoInterface::deviceCloudsUpdatedHDR, this, &MainWindow::slotDeviceCloudsUpdatedHDR);
    // Long work runs off the GUI thread; the window shows how far it is, and nothing starts more
    // camera work meanwhile.
    connect(controller->work(), &Talvo::ControllerWork::busyChanged, this, [this](bool on) {
        busy = on;
        const bool opening = !openingPath.isEmpty();
        progress->setVisible(on || opening);
        if (!on && !opening)
            statusBar->clearMessage();
        measureDialog->setWorkRunning(on || opening);
        slotUpdateMeasurementActions();
    });
    // A maximum of 0 makes Qt show a bar without an end, for work that cannot tell how far it is.
    // The text is also kept in workText, from which the messageChanged handler brings it back.
    connect(controller->work(), &Talvo::ControllerWork::progressChanged, this,
        [this](const QString& text, int value, int maximum) {
            progress->setRange(0, maximum);
            progress->setValue(value);
            workText = text;
            statusBar->showMessage(text);
        });
}

// QWidget::show is not virtual, so the delayed connection is armed only when the call is made on a
// MainWindow. Showing the window again starts another timer, which finds initialShowDone set and
// does nothing.
void MainWindow::show()
{
    QWidget::show();
    QTimer::singleShot(300, this, &MainWindow::slotHandleInitialShow);
}

void MainWindow::slotHandleInitialShow()
{
    if (initialShowDone)
        return;
    if (connectionHolds > 0) {
        // "You need to connect a camera…" waits until the file being opened is shown or refused.
        initialShowHeld = true;
        return;
    }
    // Set before the camera is connected, so that a second timer that fires during the connection
    // returns at once.
    initialShowDone = true;
    restoreGeometryAndState();
    controller->connectCamera(pointCloudWidget->computeDevice());
}

void MainWindow::restoreGeometryAndState()
{
    const QByteArray geometry = store().byteArrayValue("GUI/Geometry", {});
    const QByteArray state = store().byteArrayValue("GUI/State", {});
    // The stored layout is used only when both parts are there. Otherwise the window fills the
    // screen, and that arrangement replaces the default taken in the constructor, so Reset Layout
    // returns to it.
    if (!geometry.isEmpty() && !state.isEmpty()) {
        restoreGeometry(geometry);
        restoreState(state);
        return;
    }
    showFullScreen();
    showMaximized();
    defaultGeometry = saveGeometry();
    defaultState = saveState();
}

QSize MainWindow::usableViewSize() const
{
    // The docks' tool bars would otherwise take the whole width of a window that opens smaller
    // than the screen, and the 3D view would vanish: it keeps a third of the screen each way.
    const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const QSize available = shown != nullptr ? shown->availableSize() : QSize(1280, 1024);
    // A screen with 1920 by 1080 usable pixels gives 640 by 360. Without a screen, the assumed
    // 1280 by 1024 gives 427 by 341, as QSize rounds to the nearest whole number.
    return available / 3;
}

void MainWindow::resetLayout()
{
    restoreGeometry(defaultGeometry);
    restoreState(defaultState);
    showFullScreen();
    showMaximized();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // File > Exit ends a check in progress, also at start-up, before the event loop quits: the
    // window's and the controller's (Preferences that name a recording).
    checksStopped->store(true);
    controller->stopChecks();
    // restoreGeometryAndState reads these two keys at the next start and ignores one without the
    // other, so they are written together.
    store().setByteArrayValue("GUI/Geometry", saveGeometry());
    store().setByteArrayValue("GUI/State", saveState());
    store().setRecentFiles(recentFilesMenu->files());
    QWidget::closeEvent(event);
}

void MainWindow::showStatus(const Talvo::CameraStatus& status)
{
    // Comes first, so that the text for a missing reading set below is the one that stays in the
    // label.
    statusBar->slotSetStatus(status);
    // A missing reading is shown as missing, never as a temperature.
    if (status.available && !Talvo::CameraStatus::hasReading(status.generalTemperature))
        statusBar->temperatureLabel()->setText(tr("Temperature: n/a"));
    // Status signals also arrive when other values change, so a line is logged just when
    // availability flips. Three available statuses in a row after an unavailable one log "Camera
    // connected" once.
    if (status.available != shownAvailable) {
        shownAvailable = status.available;
        Talvo::StudioLog::logInfo(shownAvailable ? "Camera connected" : "Camera disconnected");
    }
}

void MainWindow::slotHandlePointCloudDataUpdate(std::shared_ptr<Talvo::CloudWithImagesAndMask> data)
{
    // During live streaming the frames are drawn by slotDeviceCloudUpdated, and this slot does no
    // more than enable saving. firstCloud is passed on but not cleared here; the two device cloud
    // slots do that.
    if (data && !controller->status().live) {
        const Talvo::PointCloud cloud = data->maskedPointCloud();
        pointCloudWidget->loadPoints(cloud.dataPtr(), unsigned(cloud.size()), firstCloud);
        pointCloudWidget->render();
        updateImageViews(data);
    }
    saveAction->setEnabled(true);
}

void MainWindow::slotDeviceCloudUpdated(Talvo::DeviceCloud cloud)
{
    pointCloudWidget->setDeviceCloud(std::move(cloud));
    // Only the first cloud, or the first after openFile has set the flag again, sets up the view;
    // later frames leave the angle and zoom the user has chosen.
    if (firstCloud) {
        pointCloudWidget->initializeView();
        firstCloud = false;
    }
    pointCloudWidget->render();
    if (!controller->status().live)
        updateImageViews(controller->cloudData());
}

void MainWindow::slotDeviceCloudsUpdatedHDR(QList<Talvo::DeviceCloud> clouds, Talvo::PointCloud pointCloud)
{
    // Returns before firstCloud is touched, so a combined cloud that is skipped does not use up
    // the view set-up of the next one.
    if (controller->status().live)
        return;
    // The combined cloud goes in as points of its own, never into a device cloud of another
    // frame or size.
    pointCloudWidget->loadPoints(pointCloud.dataPtr(), unsigned(pointCloud.size()), firstCloud || clouds.isEmpty());
    firstCloud = false;
    pointCloudWidget->render();
    updateImageViews(controller->cloudData());
}

void MainWindow::updateImageViews(const std::shared_ptr<Talvo::CloudWithImagesAndMask>& data)
{
    // Without data the images already shown stay in place.
    if (!data)
        return;
    cameraImageWidget->setImage(data->colorImage());
    cameraImageWidget->setMask(data->mask());
    depthImageWidget->setDepthImage(data->depthImage(), float(data->zMin()), float(data->zMax()));
    depthImageWidget->setMask(data->mask());
}

void MainWindow::updateMeasurementActions(const Talvo::CameraStatus& status, bool hdrAllowed)
{
    // A new measurement needs a connected camera that is not live, no running work and no file
    // being opened. Stop leaves openingPath out, so a live stream can still be stopped while a
    // file is being checked. With a camera live and no work running, Stop is the only one of the
    // four that is enabled.
    const bool idle = status.available && !status.live && !busy && openingPath.isEmpty();
    grabAction->setEnabled(idle);
    liveAction->setEnabled(idle);
    hdrAction->setEnabled(idle && hdrAllowed);
    stopAction->setEnabled(status.available && status.live && !busy);
}

void MainWindow::slotUpdateMeasurementActionsFromState(Talvo::CameraStatus status)
{
    lastStatus = status;
    // HDR combines exposures taken at different iris values, so it needs two or more in the
    // dialog.
    updateMeasurementActions(status, measureDialog->irisCount() >= 2);
}

// For changes that come without a status signal, such as busy, openingPath or the iris count; the
// status is asked for afresh.
void MainWindow::slotUpdateMeasurementActions() { slotUpdateMeasurementActionsFromState(controller->status()); }

void MainWindow::slotHandleStateChange(Talvo::CameraStatus status)
{
    // While live frames stream, the layout may not resize the 3D view.
    if (status.live) {
        // setFixedSize sets both the minimum and the maximum, so the other branch has to put both
        // back. Restoring just one would leave the view unable to shrink or to grow after the
        // stream ends.
        pointCloudWidget->setFixedSize(pointCloudWidget->size());
    } else {
        pointCloudWidget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        pointCloudWidget->setMinimumSize(usableViewSize());
    }
    prefsDialog->setEnabled(!status.live);
}

QString MainWindow::fileOpenErrorTitle() { return tr("File Open Error"); }

// Goes by the name alone, in any case: "SCAN.TDF" passes. What is inside the file is left to the
// frame check.
bool MainWindow::isFrameFileName(const QString& path)
{
    return path.endsWith(QStringLiteral(".tdf"), Qt::CaseInsensitive);
}

void MainWindow::beginOpening(const QString& path)
{
    checksStopped->store(false);
    // A path that is not empty is the sign that an opening is under way. It must be set before
    // slotUpdateMeasurementActions runs below, which reads it to turn the measurement actions off.
    openingPath = path;
    loadAction->setEnabled(false);
    recentFilesMenu->setEnabled(false);
    // The check reports no progress, so the bar runs without an end until the controller's work
    // sets a real range.
    progress->setRange(0, 0);
    progress->setVisible(true);
    workText = tr("Checking %1").arg(QFileInfo(path).fileName());
    statusBar->showMessage(workText);
    measureDialog->setWorkRunning(true);
    slotUpdateMeasurementActions();
}

void MainWindow::endOpening()
{
    // Must come before clearMessage: the messageChanged handler would otherwise take the opening
    // as still running and put the work's text back.
    openingPath.clear();
    loadAction->setEnabled(true);
    recentFilesMenu->setEnabled(true);
    progress->setVisible(busy);
    if (!busy)
        statusBar->clearMessage();
    measureDialog->setWorkRunning(busy);
    slotUpdateMeasurementActions();
}

// Returns true once the recording is shown. A missing or damaged file, or a call during another
// opening, gets a box and false; a program that is closing gives false without one. A wrong file
// type, a refusal or a failed read is thrown, and the caller has to present it.
bool MainWindow::openFile(const QString& path)
{
    // The nested event loops below let other calls in before the first has returned, and disabling
    // the menu entries does not stop a call from code.
    if (!openingPath.isEmpty()) {
        // Loading and the recent files wait meanwhile; a call does not go first either.
        showBox(QMessageBox::Warning, fileOpenErrorTitle(),
            tr("%1 was not opened: %2 is being opened.").arg(path, openingPath));
        return false;
    }
    if (!QFileInfo::exists(path)) {
        showBox(QMessageBox::Critical, fileOpenErrorTitle(), tr("File does not exist: %1").arg(path));
        return false;
    }
    if (!isFrameFileName(path))
        throw Talvo::ArgumentInvalidException("Unsupported file type", "fileName", path.toStdString());
    // Opened once: the checker copies this open file and reads the copy, which the program reads.
    const auto file = std::make_shared<const Talvo::CheckedFile>(path);
    struct Opening {
        MainWindow& window;
        // Ends after the window's state: a connection that came due follows then.
        ConnectionHold hold;
        Opening(MainWindow& window, const QString& path) : window(window), hold(window) { window.beginOpening(path); }
        ~Opening() { window.endOpening(); }
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;
    };
    // From here on each return or exception passes through endOpening. It is made after the tests
    // above on purpose: a second call turned away there would otherwise clear the openingPath of
    // the first.
    const Opening opening(*this, path);
    // Read in a child first: a file that crashes or hangs HDF5 costs the child, not the program.
    const Talvo::FrameCheck::Result checked = frameCheck.check(*file);
    switch (checked.verdict) {
    case Talvo::FrameCheck::Verdict::Readable:
        break;
    case Talvo::FrameCheck::Verdict::Refused:
    case Talvo::FrameCheck::Verdict::CheckerFailed:
        throw Talvo::RuntimeException(checked.message.toLocal8Bit().toStdString());
    case Talvo::FrameCheck::Verdict::Damaged:
    case Talvo::FrameCheck::Verdict::TimedOut:
        showBox(QMessageBox::Critical, fileOpenErrorTitle(), checked.message);
        return false;
    case Talvo::FrameCheck::Verdict::Abandoned:
        return false;
    }
    // The opened cloud is fitted into the view when it arrives.
    const bool wasFirst = std::exchange(firstCloud, true);
    try {
        if (!awaitWork(
                [&](Talvo::TalvoInterface::WorkEnded ended) { controller->openFrame(file, std::move(ended)); })) {
            firstCloud = wasFirst;
            return false;
        }
    } catch (...) {
        firstCloud = wasFirst;
        throw;
    }
    pointCloudWidget->resetView();
    // Reached only after a successful read, so a file that failed enters neither the recent files
    // nor the remembered folder.
    recentFilesMenu->addFile(path);
    store().setStringValue(openFolderKey, QFileInfo(path).absolutePath());
    return true;
}

void MainWindow::slotOpenFile()
{
    const QString name = prompts.openFileName(
        tr("Load Point Cloud"), store().stringValue(openFolderKey, {}), tr("Talvo Data File (*.tdf)"));
    if (!name.isEmpty())
        openChosenFile(name);
}

void MainWindow::openChosenFile(const QString& path)
{
    // Outlives the hold inside openFile, so the camera connection is not posted between a failed
    // opening and its message.
    const ConnectionHold hold(*this);
    try {
        openFile(path);
    } catch (...) {
        Talvo::Studio::instance()->present(fileOpenErrorTitle(), Talvo::Studio::currentExceptionText());
    }
}

void MainWindow::slotLoadSettings()
{
    const QString name = prompts.openFileName(
        tr("Load Settings"), store().stringValue(openFolderKey, {}), tr("Talvo Settings File (*.yml)"));
    if (name.isEmpty())
        return;
    Talvo::Studio::titled(tr("Settings Error"), [&] { controller->loadSettings(name); });
    // A typed name without a file behind it leaves the remembered folder as it was.
    if (QFileInfo::exists(name))
        rememberFolder(openFolderKey, name);
}

void MainWindow::slotSaveSettings()
{
    const QString name = prompts
                             .saveFileName(tr("Save Settings"), store().stringValue(saveFolderKey, {}),
                                 tr("Talvo Settings File (*.yml)"))
                             .first;
    if (name.isEmpty())
        return;
    Talvo::Studio::titled(tr("Settings Error"), [&] { controller->saveSettings(name); });
    if (QFileInfo::exists(name))
        rememberFolder(saveFolderKey, name);
}

void MainWindow::rememberFolder(const char* key, const QString& file)
{
    store().setStringValue(key, QFileInfo(file).absolutePath());
}

void MainWindow::slotFileSave()
{
    if (!controller->cloudData())
        return;
    // Two entries end in "*.ply". saveFile tells them apart by the words "Unordered points" in the
    // chosen filter, so the text here and the text it looks for must change together.
    const auto [name, filter] = prompts.saveFileName(tr("Save Measurement"), store().stringValue(saveFolderKey, {}),
        tr("Talvo Data File (*.tdf);;ASCII points (*.xyz);;PLY File - Unordered points (*.ply);;"
           "PLY File - Ordered points (*.ply);;Point Cloud Data File (*.pcd)"));
    saveFile(name, filter);
}

// The extension of the name decides the format, not the filter: "scan.xyz" typed under a PLY
// filter is written as plain points. The filter matters for PLY alone, where it picks ordered or
// unordered points.
bool MainWindow::saveFile(const QString& name, const QString& selectedFilter)
{
    // The shared pointer keeps this measurement alive for the export even if the controller takes
    // a new one.
    const std::shared_ptr<Talvo::CloudWithImagesAndMask> data = controller->cloudData();
    if (!data || name.isEmpty())
        return false;
    const QString lower = name.toLower();
    if (lower.endsWith(QStringLiteral(".tdf"))) {
        // This format is written by the controller off the GUI thread, and its failure is thrown
        // to the caller. The export formats below are written right here, and their failures end
        // in a box and false.
        if (!awaitWork([&](Talvo::TalvoInterface::WorkEnded ended) { controller->saveFrame(name, std::move(ended)); }))
            return false;
        rememberFolder(saveFolderKey, name);
        return true;
    }
    bool written = false;
    if (lower.endsWith(QStringLiteral(".xyz"))) {
        written = Talvo::exportXYZ(localPath(name), data->pointCloud());
        if (!written)
            showBox(QMessageBox::Critical, tr("Save ASCII"), tr("Error saving to ASCII file '%1'.").arg(name));
    } else if (lower.endsWith(QStringLiteral(".ply"))) {
        written = Talvo::exportPLY(
            localPath(name), data->pointCloud(), selectedFilter.contains(QStringLiteral("Unordered points")));
        if (!written)
            showBox(QMessageBox::Critical, tr("Save PLY"), tr("Error saving to PLY file '%1'.").arg(name));
    } else if (lower.endsWith(QStringLiteral(".pcd"))) {
        // exportPCD reports failure by an exception, where the other two return false, so its
        // success is noted after the call.
        try {
            Talvo::exportPCD(localPath(name), data->pointCloud());
            written = true;
        } catch (const std::exception& e) {
            showBox(QMessageBox::Critical, tr("Save PCD"),
                tr("Error saving to PCD file '%1'.\n").arg(name) + QString::fromUtf8(e.what()));
        }
    } else {
        // No extension is added for the user: a name such as "scan" ends here with nothing
        // written.
        showBox(QMessageBox::Critical, tr("Save"),
            tr("Please specify a filename with one of the valid filename extensions."));
        return false;
    }
    if (QFileInfo::exists(name))
        rememberFolder(saveFolderKey, name);
    return written;
}

void MainWindow::slotExit() { QCoreApplication::exit(0); }

void MainWindow::slotShowHelpAbout()
{
    TalvoQt::AboutDialog dialog(QCoreApplication::applicationName(),
        tr("Graphical user interface for the Talvo 3D Camera"), TalvoQt::aboutComponents(), this);
    dialog.exec();
}

void MainWindow::slotShowHelpUpdate()
{
    TalvoQt::UpdaterWidget dialog(nullptr, true);
    dialog.exec();
}

void MainWindow::grab() { showBox(QMessageBox::Information, tr("Grab"), tr("Test grabbing")); }

void MainWindow::startContinuous() {}

void MainWindow::showMeasureDialog() { measureDialog->show(); }

void MainWindow::showPrefsDialog() { prefsDialog->show(); }

// Rendering at once applies the change to the cloud on show, which may be a still one with no
// further frame to come.
void MainWindow::toggleRgb(bool on)
{
    pointCloudWidget->setColors(on);
    pointCloudWidget->render();
}

void MainWindow::toggleMeshing(bool on)
{
    pointCloudWidget->setMeshing(on);
    pointCloudWidget->render();
}

void MainWindow::slotSetBackgroundColor()
{
    QColorDialog dialog(pointCloudWidget->backgroundColor(), this);
    // Cancelling keeps the present colour, with which the dialog opened.
    if (dialog.exec() != QDialog::Accepted)
        return;
    pointCloudWidget->setBackgroundColor(dialog.selectedColor());
    pointCloudWidget->render();
}

// With the standard prompts the box is modal, so a controller signal delivered directly returns to
// its sender only after the user has closed the box.
void MainWindow::slotShowMessage(QString title, QString text) { showBox(QMessageBox::Information, title, text); }

void MainWindow::slotShowWarning(QString title, QString text) { showBox(QMessageBox::Warning, title, text); }
