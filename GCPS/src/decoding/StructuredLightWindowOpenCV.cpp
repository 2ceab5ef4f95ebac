#include "decoding/StructuredLightWindowOpenCV.h"

namespace Talvo {

std::vector<MonitorGeometry> queryMonitors() { return {}; }

StructuredLightWindowOpenCV::StructuredLightWindowOpenCV() : StructuredLightWindowOpenCV(queryMonitors()) {}

StructuredLightWindowOpenCV::StructuredLightWindowOpenCV(const std::vector<MonitorGeometry>& monitors)
{
    readMonitors(monitors);
}

StructuredLightWindowOpenCV::~StructuredLightWindowOpenCV() = default;

void StructuredLightWindowOpenCV::readMonitors(const std::vector<MonitorGeometry>&) {}

} // namespace Talvo
