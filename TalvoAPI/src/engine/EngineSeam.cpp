/*
 * Binds the application's camera seam to the legacy engine. Discovery goes straight to
 * CameraInstance, while a file camera is built as an engine and handed out as a Camera that owns
 * it.
 */
#include "engine/EngineSeam.h"

#include "engine/LegacyCameraWrapper.h"

#include <LightCrafter/HidBackend.h>

namespace Talvo {

Camera wrapEngine(std::unique_ptr<CameraInstance> engine)
{
    return Camera(CameraImpl(std::make_unique<CameraImpl::Container<LegacyCameraWrapper>>(std::move(engine))));
}

namespace Detail {

CameraEngineSeam engineSeam()
{
    CameraEngineSeam seam;
    seam.unusedCameras = [] { return CameraInstance::getUnusedCameras(); };
    // A throw from any step destroys the half-configured engine through its unique_ptr, so no
    // Camera handle to it escapes.
    seam.createFileCamera = [](const std::string& path, const Settings& settings, const ComputeDevice& device) {
        auto engine = std::make_unique<CameraInstance>();
        engine->setSettings(settings);
        engine->connectFileCamera(path);
        engine->setComputeDevice(device);
        return wrapEngine(std::move(engine));
    };
    return seam;
}

std::shared_ptr<Hid::Backend> setProjectorBackend(std::shared_ptr<Hid::Backend> backend)
{
    return Hid::setBackend(std::move(backend));
}

} // namespace Detail

} // namespace Talvo
