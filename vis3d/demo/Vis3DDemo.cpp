// Shows what the visualiser draws:
//   TalvoVis3DDemo pattern [--screenshot file.png]   the test pattern it starts with
//   TalvoVis3DDemo cloud   [--screenshot file.png]   a coloured surface given as a PointCloud
//   TalvoVis3DDemo grid    [--screenshot file.png]   the same surface as a device cloud, the way
//                                                    camera frames arrive (keeps its grid)
//   TalvoVis3DDemo frame FILE.tdf [--screenshot file.png]   a TDF frame, fitted to the view
//   TalvoVis3DDemo --save-frame FILE.tdf             writes the surface as a TDF frame and ends
// Options: --mesh (grid triangles), --mono (one colour), --size WxH.
// With --screenshot the window is saved once it has drawn, and the program ends.

#include <TalvoAPI/Frame.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoVis3D/CloudVisualizer.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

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
    parser.addPositionalArgument("scene", "pattern, cloud, grid, or frame followed by a .tdf file");
    const QCommandLineOption screenshot("screenshot", "Save the window to this PNG file and end.", "file");
    const QCommandLineOption mesh("mesh", "Draw grid triangles.");
    const QCommandLineOption mono("mono", "Draw in one colour.");
    const QCommandLineOption size("size", "Window size.", "WxH", "800x600");
    const QCommandLineOption saveFrame("save-frame", "Write the surface as a TDF frame and end.", "file");
    parser.addOptions({screenshot, mesh, mono, size, saveFrame});
    parser.process(application);
    // Frame files log; this program has no application object of the camera API.
    const Talvo::Log::NullLogger quiet = Talvo::Log::GlobalLogger::enableFallbackLogger();
    if (parser.isSet(saveFrame)) {
        try {
            Talvo::FrameImpl content;
            content.setDeviceCloud(Talvo::DeviceCloud(surface()));
            Talvo::Frame(std::move(content)).save(parser.value(saveFrame).toStdString());
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", Talvo::toString(e).c_str());
            return 1;
        }
    }
    const QString scene = parser.positionalArguments().value(0, "pattern");
    if (scene != "pattern" && scene != "cloud" && scene != "grid" && scene != "frame") {
        std::fprintf(stderr, "Unknown scene '%s': pattern, cloud, grid or frame\n", qPrintable(scene));
        return 2;
    }
    if (scene == "frame" && parser.positionalArguments().size() < 2) {
        std::fprintf(stderr, "The frame scene needs a .tdf file\n");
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
    } else if (scene == "frame") {
        try {
            const Talvo::Frame frame(parser.positionalArguments()[1].toStdString(), visualizer.computeDevice());
            visualizer.show(frame);
            visualizer.resetToFit();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", Talvo::toString(e).c_str());
            return 1;
        }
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
