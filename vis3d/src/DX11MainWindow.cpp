#include "DX11MainWindow.h"

#include <TalvoViewerWidgets/DX11PointCloudWidget.h>

#include <QMessageBox>
#include <QTimer>

namespace Talvo {

DX11MainWindow::DX11MainWindow() : QMainWindow(nullptr), pointCloudWidget(new DX11PointCloudWidget(this))
{
    setCentralWidget(pointCloudWidget);
    // The viewer is set up when the window first shows; a failure is reported from the event
    // loop, never from inside the paint that found it.
    pointCloudWidget->setInitializationFailureHandler(
        [this](const std::string& text) { reportInitializationFailure(text); });
    pointCloudWidget->setupInitialCloud();
    pointCloudWidget->update();
}

void DX11MainWindow::reportInitializationFailure(const std::string& text)
{
    const QString message = QString::fromStdString(text);
    QTimer::singleShot(
        0, this, [this, message] { QMessageBox::critical(this, tr("Failed to initialize DirectX"), message); });
}

} // namespace Talvo
