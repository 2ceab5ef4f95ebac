#pragma once

#include <QMainWindow>

namespace Talvo {

class DX11PointCloudWidget;

// The visualiser's window: the 3D view as its central widget.
class DX11MainWindow : public QMainWindow {
    Q_OBJECT

public:
    DX11MainWindow();

    Q_INVOKABLE DX11PointCloudWidget* getDx11Widget() const { return pointCloudWidget; }

private:
    void reportInitializationFailure(const std::string& text);

    DX11PointCloudWidget* pointCloudWidget;
};

} // namespace Talvo
