#include <TalvoStudio/RecordingCheck.h>

#include <TalvoCommon/CheckedReads.h>

#include <QFile>

#include <utility>

namespace Talvo {

RecordingCheck::RecordingCheck(FrameCheck check) : check(std::move(check)) {}

void RecordingCheck::setFrameCheck(FrameCheck replacement)
{
    const std::lock_guard lock(mutex);
    check = std::move(replacement);
    lastKey.reset();
}

void RecordingCheck::setProgress(std::function<void(int done, int total)> report)
{
    const std::lock_guard lock(mutex);
    progress = std::move(report);
}

RecordingCheck::Key RecordingCheck::keyOf(const Settings& settings)
{
    const SettingsInternal& internal = settings.getSettingsInternal();
    const std::string& recording = internal.camera().measurementFile().value();
    const std::string& calibration = internal.measurement().calibrationFile().value();
    return Key{QFile::decodeName(recording.c_str()), QFile::decodeName(calibration.c_str()),
        QString::fromStdString(internal.calibration().method().toString()), Filesystem::identityOf(recording),
        Filesystem::identityOf(calibration)};
}

std::optional<QString> RecordingCheck::failure(const Settings& settings)
{
    const SettingsInternal& internal = settings.getSettingsInternal();
    if (internal.camera().driver() != SettingsInternal::Camera::Driver::netCDF
        || internal.camera().measurementFile().value().empty())
        return std::nullopt;
    // A file renamed over or written anew while it was read is read again: a copy or a sync that
    // ends by a rename is done in a moment.
    constexpr int attempts = 3;
    for (int attempt = 1;; ++attempt) {
        const Key key = keyOf(settings);
        std::optional<FrameCheck> checker;
        {
            const std::lock_guard lock(mutex);
            if (lastKey == key)
                return lastResult.verdict == FrameCheck::Verdict::Readable ? std::nullopt
                                                                           : std::optional(lastResult.message);
            checker = check;
            checker->setProgress(progress);
        }
        // Not under the lock: another thread may check meanwhile, and the GUI thread's events run.
        const FrameCheck::Result result
            = checker->checkRecording(key.recording, key.calibrationFile, key.calibrationMethod);
        if (result.verdict == FrameCheck::Verdict::Abandoned)
            return QStringLiteral("The check of %1 was stopped").arg(key.recording);
        // The verdict is on the files at the paths before and after the check.
        if (keyOf(settings) != key) {
            if (attempt < attempts)
                continue;
            return QStringLiteral("The recording %1 changed while it was checked").arg(key.recording);
        }
        // A time-out or a checker that did not run says nothing lasting about the files: the next
        // connection checks them again.
        if (result.verdict != FrameCheck::Verdict::TimedOut && result.verdict != FrameCheck::Verdict::CheckerFailed) {
            const std::lock_guard lock(mutex);
            lastKey = key;
            lastResult = result;
        }
        if (result.verdict != FrameCheck::Verdict::Readable)
            return result.message;
        // From now on this process reads these paths only as the files the checker read.
        if (key.recordingIdentity)
            CheckedReads::approve(internal.camera().measurementFile().value(), *key.recordingIdentity);
        if (key.calibrationIdentity)
            CheckedReads::approve(internal.measurement().calibrationFile().value(), *key.calibrationIdentity);
        return std::nullopt;
    }
}

} // namespace Talvo
