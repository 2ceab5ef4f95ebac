#pragma once

#include <TalvoStudio/FrameCheck.h>

#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/Settings.h>

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Talvo {

// The user's files that the camera reads, read in the frame checker and never in the program:
// the recording the settings give the replay camera and the calibration file they name, for any
// driver. Each file is opened once; the checker copies it from that open file, reads the copy as
// the camera does, and writes it anew in a private folder (CheckedFile), and the camera is given
// only those rewrites. A file renamed over or written anew during or after the check is not the
// one the camera reads: that is the rewrite of the file opened. A verdict holds while the paths
// name the files opened (device, inode, size, modification and change time), so connecting
// again reads nothing twice; a time-out or a checker that failed is tried again at the next call.
// The rewrites stay while the camera may read them: those of the two checks that read and were
// handed out last, each removed when a newer one replaces it, and all with this object.
class RecordingCheck {
public:
    explicit RecordingCheck(FrameCheck check = FrameCheck());
    ~RecordingCheck();

    // Replaces the checker (tests: a stub, a short time limit) and forgets every verdict.
    void setFrameCheck(FrameCheck check);
    // Told the images read of the total while a check runs, on the checking thread.
    void setProgress(std::function<void(int done, int total)> report);

    struct Handed {
        // What kept the files from the camera, naming the user's file; nothing when they read.
        std::optional<QString> failure;
        // The settings for the camera: the rewrites' paths in Camera/MeasurementFile and
        // Measurement/CalibrationFile. The settings as given when there is a failure.
        Settings camera;
    };
    // Checks the files that `settings`, as the user named them, give the camera (none when they
    // choose another driver and no calibration file). Blocks for up to the checker's time limit;
    // any thread.
    Handed forCamera(const Settings& settings);
    std::optional<QString> failure(const Settings& settings) { return forCamera(settings).failure; }

    // The settings with the rewrites' paths that came from the camera put back to the user's.
    Settings forUser(Settings fromCamera) const;
    // The text with every rewrite's and copy's path replaced by the user's path.
    std::string named(std::string text) const;
    // When a file that `settings` name was checked and the path names another file by now (renamed
    // over, written anew), what changed, naming the user's file; else nothing.
    std::optional<QString> changedSinceCheck(const Settings& settings) const;

private:
    struct Key {
        std::string recording;
        std::string calibration;
        std::string method;
        // The recording's own calibration: the calibration file names the recording.
        bool ownCalibration = false;
        std::optional<Filesystem::FileIdentity> recordingIdentity;
        std::optional<Filesystem::FileIdentity> calibrationIdentity;
        bool operator==(const Key&) const = default;
    };
    // The files that read, which the camera is given.
    struct Kept {
        Key key;
        std::shared_ptr<const CheckedFile> recording;
        std::shared_ptr<const CheckedFile> calibration;
    };
    // What `settings` name, with the identities the paths have now.
    static Key keyOf(const Settings& settings);
    static Settings handedFor(const Settings& settings, const Kept& kept);

    mutable std::mutex mutex;
    FrameCheck check;
    std::function<void(int done, int total)> progress;
    std::deque<Kept> kept;
    std::optional<Key> refusedKey;
    QString refusal;
};

} // namespace Talvo
