/*
 * Holds the process-wide seam, built from engineSeam() on first use and returned by reference so
 * that replaced members stay in force, and offers a substitute without an engine.
 */
#include "application/CameraEngineSeam.h"

#include "engine/EngineSeam.h"

#include <TalvoCommon/Exception.h>

namespace Talvo::Detail {

CameraEngineSeam noCameraEngine()
{
    CameraEngineSeam seam;
    seam.unusedCameras = [] { return std::vector<Camera>(); };
    seam.createFileCamera = [](const std::string&, const Settings&, const ComputeDevice&) -> Camera {
        throw RuntimeException("No camera connected");
    };
    return seam;
}

CameraEngineSeam& cameraEngineSeam()
{
    static CameraEngineSeam seam = engineSeam();
    return seam;
}

} // namespace Talvo::Detail
