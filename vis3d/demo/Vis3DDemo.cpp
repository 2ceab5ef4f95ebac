// Shows what the visualiser draws:
//   TalvoVis3DDemo pattern [--screenshot file.png]   the test pattern it starts with
//   TalvoVis3DDemo cloud   [--screenshot file.png]   a coloured surface given as a PointCloud
//   TalvoVis3DDemo grid    [--screenshot file.png]   the same surface as a device cloud, the way
//                                                    camera frames arrive (keeps its grid)
// Options: --mesh (grid triangles), --mono (one colour), --size WxH.
// With --screenshot the window is saved once it has drawn, and the program ends.

#include <TalvoVis3D/CloudVisualizer.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdio>

namespace {

// A saddle with a ripple, coloured by height, with a hole of points without depth.
Talvo::PointCloud surface()
{
    constexpr std::size_t rows = 240;
    constexpr std::size_t cols = 320;
    Talvo::PointCloud cloud(rows, cols);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c) {
            const float x = (float(c) - cols / 2.0f) * 0.5f;
            const float y = (float(r) - rows / 2.0f) * 0.5f;
            const float z = 400.0f + 0.004f * (x * x - y * y) + 3.0f * std::sin(0.08f * std::hypot(x, y));
            Talvo::Point& p = cloud(r, c);
            p.x = x;
            p.y = y;
            p.z = std::hypot(x - 20.0f, y + 10.0f) < 8.0f ? std::nanf("") : z;
            const float t = std::clamp((z - 380.0f) / 40.0f, 0.0f, 1.0f);
            p.setRgb(std::uint8_t(255 * t), std::uint8_t(80 + 100 * (1 - t)), std::uint8_t(255 * (1 - t)));
        }
    return cloud;
}

QWidget* visualizerWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (std::string(w->metaObject()->className()) == "Talvo::DX11MainWindow")
            return w;
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Shows the 3D visualiser with its test pattern or a point cloud.");
    parser.addHelpOption();
    parser.addPositionalArgument("scene", "pattern, cloud or grid");
    const QCommandLineOption screenshot("screenshot", "Save the window to this PNG file and end.", "file");
    const QCommandLineOption mesh("mesh", "Draw grid triangles.");
    const QCommandLineOption mono("mono", "Draw in one colour.");
    const QCommandLineOption size("size", "Window size.", "WxH", "800x600");
    parser.addOptions({screenshot, mesh, mono, size});
    parser.process(application);
    const QString scene = parser.positionalArguments().value(0, "pattern");
    if (scene != "pattern" && scene != "cloud" && scene != "grid") {
        std::fprintf(stderr, "Unknown scene '%s': pattern, cloud or grid\n", qPrintable(scene));
        return 2;
    }

    Talvo::CloudVisualizer visualizer;
    const QStringList wh = parser.value(size).split('x');
    if (wh.size() == 2)
        visualizer.resize(wh[0].toInt(), wh[1].toInt());
    visualizer.setWindowTitle(scene == "pattern" ? "Talvo: test pattern" : "Talvo: point cloud");
    visualizer.enableMeshing(parser.isSet(mesh));
    visualizer.enableColors(!parser.isSet(mono));
    if (scene == "cloud") {
        visualizer.show(surface());
    } else if (scene == "grid") {
        visualizer.show(Talvo::DeviceCloud(surface(), visualizer.computeDevice()));
        visualizer.resetToFit();
    } else {
        visualizer.show();
    }

    int result = 0;
    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        // Long enough for the first frames under a software renderer.
        QTimer::singleShot(1500, [&] {
            QWidget* window = visualizerWindow();
            if (!window || !window->grab().save(file)) {
                std::fprintf(stderr, "Cannot save the window to '%s'\n", qPrintable(file));
                result = 1;
            }
            QCoreApplication::quit();
        });
    }
    const int loop = visualizer.run();
    return result != 0 ? result : loop;
}
