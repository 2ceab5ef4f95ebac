#pragma once

#include <TalvoAPI/Export.h>

#include <TalvoCommon/FrameInfo.h>

#include <string>
#include <vector>

namespace Talvo::Detail {

// The frame information every new frame starts from: the default time stamp and the version
// records of the installed modules, read once per process (thread-safe) and kept.
TALVO_API const FrameInfo& processFrameInfo();

// The frame information from the version records of these files, one per FrameInfo module in
// the order TalvoStudio, TalvoAPI, TalvoCameraToshibaTeli, TalvoCameraFile; a file not found in
// the folders, or without a record, gives four empty texts.
TALVO_API FrameInfo frameInfoFromModules(
    const std::vector<std::string>& fileNames, const std::vector<std::string>& folders);

// Where the modules are looked for: the folder of the camera API library, the running
// program's folder, then the folders of LD_LIBRARY_PATH.
TALVO_API std::vector<std::string> moduleSearchFolders();

} // namespace Talvo::Detail
