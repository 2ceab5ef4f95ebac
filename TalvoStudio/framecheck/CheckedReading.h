#pragma once

// What the checker reads, each kind of file in a source of its own.

#include "MemoryBound.h"

#include <optional>
#include <string>

namespace Talvo::FrameCheckChild {

// Writes `copy` anew with the bytes of the open file `from`, read from its start.
// IOException "Cannot copy <copy> for its check: <cause>".
void copyOpenFile(int from, const std::string& copy);

// Reads the frame at `path` as the program opens it; with a `rewrite` path, saves the frame read
// anew there (what that path named removed first).
void readFrame(MemoryBound& bound, const std::string& path, const std::string& rewrite);

// A user's file as the program hands it over: open, to be copied and written anew.
struct CheckedCopy {
    int descriptor = -1;
    std::string copy;
    std::string rewrite;
};

// Copies the recording and the calibration file (at least one of them), reads the copies as the
// camera reads them, the calibration by `method`, writes each anew at its rewrite with the
// library's writers and removes the copies. A rewrite is left only where the check passed.
void readRecording(MemoryBound& bound, const std::optional<CheckedCopy>& recording,
    const std::optional<CheckedCopy>& calibration, const std::string& method);

} // namespace Talvo::FrameCheckChild
