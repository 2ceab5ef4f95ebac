/*
 * Asks the X server for its monitors and takes the second entry of the list as the place and size
 * of the projector's display. The default constructor runs the query and hands the list to the
 * other constructor, which copies that entry into the public fields. When the query fails it
 * yields an empty list, so the fields keep their defaults, 800 x 600 at (0, 0).
 */
#include "decoding/StructuredLightWindowOpenCV.h"

#include "GcpsText.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace Talvo {

std::vector<MonitorGeometry> queryMonitors()
{
    // Null without $DISPLAY or when the server cannot be reached.
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return {};
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // Monitors came with RandR 1.5.
    if (!XRRQueryExtension(display.get(), &eventBase, &errorBase) || !XRRQueryVersion(display.get(), &major, &minor)
        || major < 1 || (major == 1 && minor < 5))
        return {};
    int count = 0;
    // True asks for active monitors only. Declared after the display, the list is freed before the
    // connection closes.
    std::unique_ptr<XRRMonitorInfo, void (*)(XRRMonitorInfo*)> monitors(
        XRRGetMonitors(display.get(), DefaultRootWindow(display.get()), True, &count), XRRFreeMonitors);
    std::vector<MonitorGeometry> result;
    // A null list ends the loop at once, whatever the count says, and the result stays empty.
    for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo& monitor = monitors.get()[i];
        result.push_back({monitor.x, monitor.y, std::uint32_t(monitor.width), std::uint32_t(monitor.height)});
    }
    return result;
}

StructuredLightWindowOpenCV::StructuredLightWindowOpenCV() : StructuredLightWindowOpenCV(queryMonitors()) {}

StructuredLightWindowOpenCV::StructuredLightWindowOpenCV(const std::vector<MonitorGeometry>& monitors)
{
    readMonitors(monitors);
}

StructuredLightWindowOpenCV::~StructuredLightWindowOpenCV() = default;

void StructuredLightWindowOpenCV::readMonitors(const std::vector<MonitorGeometry>& monitors)
{
    if (monitors.size() < 2)
        return;
    const MonitorGeometry& secondary = monitors[1];
    x = secondary.x;
    y = secondary.y;
    width = secondary.width;
    height = secondary.height;
    Gcps::log(Gcps::Debug, __FILE__, __LINE__,
        Gcps::format("Found secondary display (Win32) - %dx%d @ virtual position (%d,%d)", width, height, x, y));
}

} // namespace Talvo
