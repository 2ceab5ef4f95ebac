#include "DX11MainWindow.h"

#include <TalvoAPI/Frame.h>
#include <TalvoViewerWidgets/DX11PointCloudWidget.h>
#include <TalvoVis3D/CloudVisualizer.h>

#include <QApplication>

#include <clocale>
#include <errno.h>

namespace Talvo {

namespace {

// Qt keeps references to the argument count and list for the application's lifetime, and
// its X11 support reads the program name from them.
int argumentCount = 1;
char* arguments[] = {program_invocation_name, nullptr};

// The application object a visualiser made. It lives until the process ends, so that every
// later visualiser uses it and none takes it from another.
QApplication* madeApplication = nullptr;

} // namespace

CloudVisualizer::CloudVisualizer() : mainWindow(nullptr), application(nullptr), pointCloudWidget(nullptr)
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        application = existing;
    } else {
        madeApplication = new QApplication(argumentCount, arguments);
        application = madeApplication;
        // Qt takes the numeric locale from the environment; number texts must not follow it.
        std::setlocale(LC_NUMERIC, "C");
    }
    mainWindow = new DX11MainWindow();
    mainWindow->resize(800, 600);
    pointCloudWidget = mainWindow->getDx11Widget();
    pointCloudWidget->update();
}

CloudVisualizer::~CloudVisualizer()
{
    // The widget's own destruction lets go of the viewer's OpenGL objects.
    delete mainWindow;
    if (QCoreApplication::instance() != application)
        QCoreApplication::quit();
}

void CloudVisualizer::showWhenRunning()
{
    if (!mainWindow->isVisible())
        QMetaObject::invokeMethod(mainWindow, "show", Qt::QueuedConnection);
}

void CloudVisualizer::show(const Frame& frame) { show(frame.deviceCloud()); }

void CloudVisualizer::show(const DeviceCloud& cloud)
{
    pointCloudWidget->setDeviceCloud(cloud);
    showWhenRunning();
    pointCloudWidget->render();
}

void CloudVisualizer::show(const PointCloud& cloud)
{
    pointCloudWidget->loadPoints(cloud.dataPtr(), unsigned(cloud.size()), true);
    showWhenRunning();
}

void CloudVisualizer::show() { mainWindow->show(); }

void CloudVisualizer::hide() { mainWindow->hide(); }

void CloudVisualizer::showFullScreen() { mainWindow->showFullScreen(); }

void CloudVisualizer::showMaximized() { mainWindow->showMaximized(); }

void CloudVisualizer::resize(int width, int height) { mainWindow->resize(width, height); }

void CloudVisualizer::setWindowTitle(std::string title)
{
    mainWindow->setWindowTitle(QString::fromUtf8(title.data(), int(title.size())));
}

int CloudVisualizer::run() { return QApplication::exec(); }

void CloudVisualizer::resetToFit() { pointCloudWidget->initializeView(); }

void CloudVisualizer::enableColors(bool enabled) { pointCloudWidget->setColors(enabled); }

bool CloudVisualizer::colorsEnabled() const { return pointCloudWidget->viewer().colorsEnabled(); }

void CloudVisualizer::enableMeshing(bool enabled) { pointCloudWidget->setMeshing(enabled); }

bool CloudVisualizer::isMeshingEnabled() const { return pointCloudWidget->viewer().meshingEnabled(); }

ComputeDevice CloudVisualizer::computeDevice() { return pointCloudWidget->computeDevice(); }

} // namespace Talvo
