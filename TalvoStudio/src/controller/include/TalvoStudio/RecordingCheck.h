#pragma once

#include <TalvoStudio/FrameCheck.h>

#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/Settings.h>

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace Talvo {

// The recording and calibration file that settings give the replay camera, read in the frame
// checker before the camera opens them: a recording that crashes or hangs HDF5 costs the child,
// not the program, which would otherwise end at every start with the recording stored in its
// settings. A verdict on the files (read, refused, damaged) holds while both paths name the same
// files as when they were read (device, inode, size and modification time), so connecting again
// reads nothing twice; a time-out or a checker that failed is tried again at the next call. Files
// that read are approved for the process (CheckedReads): the camera reads those paths only as
// the files checked, so a file renamed over one later is refused there until it was checked too.
class RecordingCheck {
public:
    explicit RecordingCheck(FrameCheck check = FrameCheck());

    // Replaces the checker (tests: a stub, a short time limit) and forgets every verdict.
    void setFrameCheck(FrameCheck check);
    // Told the image sets read of the total while a check runs, on the checking thread.
    void setProgress(std::function<void(int done, int total)> report);

    // Nothing when the settings choose another driver or no recording, or when the recording
    // and its calibration file read in the checker; else what happened, naming the file. Blocks
    // for up to the checker's time limit; any thread.
    std::optional<QString> failure(const Settings& settings);

private:
    struct Key;
    static Key keyOf(const Settings& settings);

    struct Key {
        QString recording;
        QString calibrationFile;
        QString calibrationMethod;
        std::optional<Filesystem::FileIdentity> recordingIdentity;
        std::optional<Filesystem::FileIdentity> calibrationIdentity;
        bool operator==(const Key&) const = default;
    };

    std::mutex mutex;
    FrameCheck check;
    std::function<void(int done, int total)> progress;
    std::optional<Key> lastKey;
    FrameCheck::Result lastResult{FrameCheck::Verdict::Abandoned, {}};
};

} // namespace Talvo
