#pragma once

#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/Export.h>

namespace Talvo {

// The library configuration from "Config.yml" in the per-user folder: the file read over
// the defaults when a regular file is there, else the defaults (nothing there, or a folder).
// The file may hold only what it changes. A file that does not read, or cannot be looked at,
// fails with IOException naming it and the cause (TreeFile.h); the defaults are not taken
// instead.
TALVO_COMMON_API Configuration loadConfiguration();

} // namespace Talvo
