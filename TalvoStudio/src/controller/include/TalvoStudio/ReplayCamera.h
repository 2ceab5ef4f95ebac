#pragma once

// A recording as the program's camera: when the settings choose the replay driver (internal
// setting Camera/Driver "NetCDF") and name a recording in Camera/MeasurementFile, the program
// makes a camera that replays it before the main window looks for cameras, so the camera list
// offers it like an attached unit.

#include <TalvoStudio/RecordingCheck.h>

#include <TalvoAPI/Application.h>
#include <TalvoAPI/Camera.h>

#include <TalvoCommon/Settings.h>

#include <functional>
#include <optional>
#include <string>

namespace Talvo {

struct ReplayCameraOffer {
    // The recording the settings name; empty when they choose another driver or name none.
    std::string recording;
    // The camera, connected to the recording; nothing when there is none or it failed.
    std::optional<Camera> camera;
    // Why no camera was made for a named recording, in the program's words; empty otherwise.
    std::string failure;
    // The recording is there but could not be read or replayed: the failure is for a box, not
    // only for the log.
    bool refused = false;
};

// Makes the replay camera that `settings` ask for, once the recording and its calibration file
// read in the checker; the camera replays what the checker wrote of them, never the user's files. A missing or unreadable recording is logged as a warning and reported in
// `failure`; nothing is thrown. `checking` is told the recording right before the checker reads
// it. Call before anything lists the cameras on another thread: the application's camera list is
// not shared between threads.
ReplayCameraOffer offerReplayCamera(Application& application, const Settings& settings, RecordingCheck& check,
    const std::function<void(const std::string& recording)>& checking = {});

// Settings that ask for the replay camera of `recording`, with the calibration it carries.
Settings replaySettings(const std::string& recording);

} // namespace Talvo
