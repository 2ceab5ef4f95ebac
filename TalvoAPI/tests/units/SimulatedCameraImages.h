#pragma once

// The rendered images of a capture as a simulated camera of the camera SDK sends them.

#include <TalvoTesting/SceneRenderer.h>
#include <TalvoTesting/SimulatedCameraSdk.h>

#include <cstdint>
#include <vector>

namespace Talvo::EngineTesting {

inline Testing::SimulatedCameraSdk& cameraSdk() { return Testing::SimulatedCameraSdk::instance(); }

// The camera sends the capture's images in grab order, one per trigger, over and over.
inline void sendRenderedImages(std::size_t camera, const Testing::RenderedCapture& capture)
{
    std::vector<std::vector<std::uint8_t>> images;
    const std::size_t bytes = std::size_t(capture.rows) * std::size_t(capture.cols);
    for (int k = 0; k < capture.count; ++k)
        images.emplace_back(capture.image(k), capture.image(k) + bytes);
    cameraSdk().setImages(camera, std::move(images));
}

} // namespace Talvo::EngineTesting
