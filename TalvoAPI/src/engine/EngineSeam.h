#pragma once

#include "application/CameraEngineSeam.h"

#include <memory>

namespace Talvo::Hid {
class Backend;
}

namespace Talvo::Detail {

// The seam over the camera engine: discovery through the projector controllers, file cameras
// over the replay driver.
TALVO_API CameraEngineSeam engineSeam();

// Installs the HID backend that this library's projector layer opens controllers with (null
// restores hidapi); returns the previous one. For tests with simulated controllers.
TALVO_API std::shared_ptr<Hid::Backend> setProjectorBackend(std::shared_ptr<Hid::Backend> backend);

} // namespace Talvo::Detail
