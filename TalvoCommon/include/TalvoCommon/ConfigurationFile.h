#pragma once

#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/Export.h>

namespace Talvo {

// The library configuration from "Config.yml" in the per-user folder: the file read over
// the defaults when a regular file is there, else the defaults (nothing there, or a folder).
// A file that does not read fails with IOException naming it and the cause, its error nested
// (TreeFile.h); the defaults are not taken instead.
TALVO_COMMON_API Configuration loadConfiguration();

} // namespace Talvo
