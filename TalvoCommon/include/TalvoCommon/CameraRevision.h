#pragma once

#include <TalvoCommon/Export.h>

#include <ostream>
#include <string>

namespace Talvo {

// Hardware revision of a camera unit; -1.-1 until one has been read.
class TALVO_COMMON_API CameraRevision {
public:
    CameraRevision() = default;
    CameraRevision(int major, int minor) : major(major), minor(minor) {}

    int majorRevision() const { return major; }
    int minorRevision() const { return minor; }
    // "CameraRevision: {Major: 3Minor: 0}"
    std::string toString() const;

private:
    int major = -1;
    int minor = -1;
};

TALVO_COMMON_API std::ostream& operator<<(std::ostream& os, const CameraRevision& revision);

} // namespace Talvo
