#pragma once

#include <cstdint>
#include <vector>

namespace Talvo {

// One monitor of the X screen: its place on the virtual screen and its size in pixels.
struct MonitorGeometry {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The monitors of the display named by $DISPLAY, in the X server's order; empty when there
// is no display or it cannot tell its monitors.
std::vector<MonitorGeometry> queryMonitors();

// The size and place of the secondary display, the one the projector is attached to when it
// runs as a monitor. Probed once, when the object is made.
class StructuredLightWindowOpenCV {
public:
    // Asks the X server (queryMonitors).
    StructuredLightWindowOpenCV();
    // Reads the given monitor list instead: the second entry, when there is one, is the
    // secondary display; otherwise the defaults stay and nothing is logged.
    explicit StructuredLightWindowOpenCV(const std::vector<MonitorGeometry>& monitors);
    ~StructuredLightWindowOpenCV();

    StructuredLightWindowOpenCV(const StructuredLightWindowOpenCV&) = delete;
    StructuredLightWindowOpenCV& operator=(const StructuredLightWindowOpenCV&) = delete;

    std::uint32_t height = 600;
    std::uint32_t width = 800;
    std::int32_t x = 0;
    std::int32_t y = 0;
    // No operation opens a window, so the probe has none to close.
    std::uint8_t windowOpen = 0;

private:
    void readMonitors(const std::vector<MonitorGeometry>& monitors);
};

} // namespace Talvo
