/*
 * Tests the visualiser through its public calls, then looks inside by finding its window among
 * Qt's top-level widgets and asking that window for the 3D widget. From there the tests read the
 * camera, the vertices and the drawn pixels. They share one QApplication, which has to exist
 * before a visualiser is constructed, and each visualiser deletes its window when its test ends.
 */
#include <TalvoAPI/Frame.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoViewerWidgets/DX11PointCloudWidget.h>
#include <TalvoVis3D/CloudVisualizer.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

using Talvo::CloudVisualizer;
using Talvo::DX11PointCloudWidget;

// Call this before constructing a visualiser: without an application the visualiser makes its own,
// and this would then create a second one.
QApplication& application()
{
    static int argc = 1;
    static char name[] = "TalvoVis3DTest";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// x and y run from 0 to 3, so the centre is at 1.5, between grid nodes. A NaN for z gives a cloud
// without valid points.
Talvo::PointCloud plane(float z)
{
    Talvo::PointCloud cloud(4, 4);
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 4; ++c) {
            cloud(r, c).x = float(c);
            cloud(r, c).y = float(r);
            cloud(r, c).z = z;
            cloud(r, c).setRgb(200, 100, 50);
        }
    return cloud;
}

// The visualiser's window is the newest top-level main window.
QMainWindow* window()
{
    // Stays null without a match, and the last match wins. Each test keeps one visualiser alive,
    // so there is one window to find.
    QMainWindow* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (std::string(w->metaObject()->className()) == "Talvo::DX11MainWindow")
            found = static_cast<QMainWindow*>(w);
    return found;
}

DX11PointCloudWidget* widgetOf(QMainWindow* w)
{
    DX11PointCloudWidget* widget = nullptr;
    // Qt compares the return type by its text, so it must be spelled as in the window's
    // declaration, without the namespace. On a failed call widget stays null.
    EXPECT_TRUE(QMetaObject::invokeMethod(w, "getDx11Widget", Q_RETURN_ARG(DX11PointCloudWidget*, widget)));
    return widget;
}

glm::mat4 view(DX11PointCloudWidget* widget) { return widget->trackBall()->GetView().toGlm(); }

TEST(CloudVisualizer, UsesTheProgramsApplicationAndShowsThePatternUntilACloudArrives)
{
    QApplication& app = application();
    CloudVisualizer visualizer;
    EXPECT_EQ(QCoreApplication::instance(), &app);
    QMainWindow* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->size(), QSize(800, 600));
    EXPECT_FALSE(w->isVisible());
    DX11PointCloudWidget* widget = widgetOf(w);
    ASSERT_EQ(widget, w->centralWidget());
    EXPECT_EQ(widget->viewer().getVertices().rows(), 1200u);

    visualizer.setWindowTitle("Wolke \xc3\xbc");
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8("Wolke \xc3\xbc"));
    visualizer.enableColors(false);
    visualizer.enableMeshing(true);
    EXPECT_FALSE(visualizer.colorsEnabled());
    EXPECT_TRUE(visualizer.isMeshingEnabled());
}

TEST(CloudVisualizer, ACloudShownBeforeRunShowsTheWindowOnceRunStarts)
{
    application();
    CloudVisualizer visualizer;
    QMainWindow* w = window();
    // The window isn't visible yet, so its show is queued and waits for the event loop.
    visualizer.show(plane(5.0f));
    EXPECT_FALSE(w->isVisible());
    bool visibleInLoop = false;
    // The show was queued before this timer was set, so the window is up when the lambda runs. The
    // exit code 3 can't be mistaken for a normal end with 0.
    QTimer::singleShot(0, [&] {
        visibleInLoop = w->isVisible();
        QCoreApplication::exit(3);
    });
    EXPECT_EQ(visualizer.run(), 3);
    EXPECT_TRUE(visibleInLoop);
}

TEST(CloudVisualizer, HostCloudsFitTheViewDeviceCloudsKeepIt)
{
    application();
    CloudVisualizer visualizer;
    QMainWindow* w = window();
    DX11PointCloudWidget* widget = widgetOf(w);
    visualizer.show();
    // The viewer is set up when the window first shows, so the test waits for that before it uses
    // the device and the pixels.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

    visualizer.show(plane(5.0f));
    const glm::mat4 fitted = view(widget);
    // Looking at the plane's centre from the front.
    EXPECT_FLOAT_EQ(widget->trackBall()->LookAt().getX(), 1.5f);
    EXPECT_FLOAT_EQ(widget->trackBall()->LookAt().getZ(), 5.0f);

    // Made on the window's own device, so it can be drawn without a copy; the equal modification
    // counts below check that.
    const Talvo::DeviceCloud far(plane(50.0f), visualizer.computeDevice());
    visualizer.show(far);
    // The view stays although the new plane lies 45 units further back; resetToFit moves it.
    EXPECT_EQ(view(widget), fitted);
    EXPECT_EQ(widget->viewer().getVertices().getModificationCount(), far.getModificationCount());
    visualizer.resetToFit();
    EXPECT_FLOAT_EQ(widget->trackBall()->LookAt().getZ(), 50.0f);

    // The window draws the cloud: its centre in the cloud's colour.
    visualizer.enableMeshing(true);
    const QImage image = widget->grabFramebuffer();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_EQ(centre, QColor(200, 100, 50));

    // A cloud without valid points leaves the view.
    Talvo::PointCloud empty = plane(std::nanf(""));
    visualizer.show(empty);
    EXPECT_FLOAT_EQ(widget->trackBall()->LookAt().getZ(), 50.0f);
}

TEST(CloudVisualizer, FramesShowTheirCloudAlsoAfterARoundTripThroughAFile)
{
    application();
    // Frame files log, so the fallback logger is in place before the save and the load.
    const Talvo::Log::NullLogger quiet = Talvo::Log::GlobalLogger::enableFallbackLogger();
    CloudVisualizer visualizer;
    DX11PointCloudWidget* widget = widgetOf(window());

    Talvo::FrameImpl content;
    content.setDeviceCloud(Talvo::DeviceCloud(plane(7.0f), visualizer.computeDevice()));
    const Talvo::Frame frame(std::move(content));
    visualizer.show(frame);
    // The frame's own points, not a copy.
    EXPECT_EQ(widget->viewer().getVertices().getModificationCount(), frame.deviceCloud().getModificationCount());

    // The folder and the saved file are removed when the test ends.
    QTemporaryDir folder;
    const std::string path = folder.filePath("plane.tdf").toStdString();
    frame.save(path);
    Talvo::Frame loaded;
    loaded.load(path);
    visualizer.show(loaded);
    // Showing a frame keeps the view, so the fit is needed before LookAt can give the plane's z of
    // 7.
    visualizer.resetToFit();
    // Four rows rather than a flat list of 16 points: the grid survived the file.
    EXPECT_EQ(widget->viewer().getVertices().rows(), 4u);
    EXPECT_FLOAT_EQ(widget->trackBall()->LookAt().getZ(), 7.0f);
}

} // namespace
