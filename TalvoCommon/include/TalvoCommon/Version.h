#pragma once

#include <TalvoCommon/Export.h>

#include <string>

namespace Talvo::Version {

// This release of the libraries.
TALVO_COMMON_API std::string libraryVersion();
// The projector-controller firmware this release requires.
TALVO_COMMON_API std::string firmwareVersion();
// The firmware image the updater flashes when given no other file.
TALVO_COMMON_API std::string firmwareFileName();

} // namespace Talvo::Version
