#pragma once

#include <TalvoCommon/PointCloud.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoVis3D/Export.h>

#include <memory>
#include <string>

class QApplication;

namespace Talvo {

class DX11MainWindow;
class DX11PointCloudWidget;
class Frame;

// A window that shows one point cloud with the mouse-driven view: create it, show a cloud,
// run. It uses the program's QApplication, or creates one (and then sets LC_NUMERIC to "C",
// which Qt changes). Every call belongs on the thread that created it; a camera's frame
// callback hands its clouds over through that thread.
//
// Until the window first shows, the viewer's test pattern waits in it. Destroying the
// visualiser closes and deletes its window. A QApplication that a visualiser created lives until
// the process ends, and every later visualiser uses it.
class TALVO_VIS3D_API CloudVisualizer {
public:
    CloudVisualizer();
    ~CloudVisualizer();
    CloudVisualizer(const CloudVisualizer&) = delete;
    CloudVisualizer& operator=(const CloudVisualizer&) = delete;

    // Draws the frame's cloud, as the device cloud below.
    void show(const Frame& frame);
    // Draws the producer's cloud without copying it; the view stays where it is.
    void show(const DeviceCloud& cloud);
    // Draws a copy of the points and fits the view to them.
    void show(const PointCloud& cloud);
    void show();
    void hide();
    void showFullScreen();
    void showMaximized();
    void resize(int width, int height);
    // UTF-8.
    void setWindowTitle(std::string title);
    // The event loop; returns its exit code when the window closes or the application quits.
    int run();
    void resetToFit();
    void enableColors(bool enabled);
    bool colorsEnabled() const;
    void enableMeshing(bool enabled);
    bool isMeshingEnabled() const;
    // The device the window draws from: frames computed on it need no copy.
    ComputeDevice computeDevice();

private:
    void showWhenRunning();

    DX11MainWindow* mainWindow;
    QApplication* application;
    DX11PointCloudWidget* pointCloudWidget;
};

} // namespace Talvo
