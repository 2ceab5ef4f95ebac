#pragma once

#include <cstdint>
#include <vector>

namespace Talvo {

// One capture request of the desktop program. Travels only in direct connections on the GUI
// thread, so it is not a registered meta-type.
struct FrameSpec {
    bool raw = false;
    bool live = false;
    // Single and HDR captures use brightness 1.0 instead of `brightness`.
    bool useMaxBrightness = true;
    float brightness = 1.0f;
    // Microseconds.
    std::int64_t exposureTime = 0;
    std::uint64_t iris = 0;
    // One capture per value; empty for a single capture.
    std::vector<std::uint64_t> irisHDRValues;
};

enum class CaptureKind { Raw, Live, HDR, Single };

// What a request asks for, tested in this order: raw, live, more than one iris value (HDR),
// else a single capture with `iris`.
CaptureKind captureKind(const FrameSpec& spec);

} // namespace Talvo
