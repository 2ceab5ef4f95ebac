#include <TalvoStudio/RecordingCheck.h>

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

std::optional<QString> RecordingCheck::failure(const Settings& settings)
{
    const SettingsInternal& internal = settings.getSettingsInternal();
    if (internal.camera().driver() != SettingsInternal::Camera::Driver::netCDF
        || internal.camera().measurementFile().value().empty())
        return std::nullopt;
    Key key{QFile::decodeName(internal.camera().measurementFile().value().c_str()),
        QFile::decodeName(internal.measurement().calibrationFile().value().c_str()),
        QString::fromStdString(internal.calibration().method().toString()), {}, {}};
    key.recordingIdentity = Filesystem::identityOf(internal.camera().measurementFile().value());
    key.calibrationIdentity = Filesystem::identityOf(internal.measurement().calibrationFile().value());

    std::optional<FrameCheck> checker;
    {
        const std::lock_guard lock(mutex);
        if (lastKey == key)
            return lastResult.verdict == FrameCheck::Verdict::Readable ? std::nullopt
                                                                       : std::optional(lastResult.message);
        checker = check;
    }
    // Not under the lock: another thread may check meanwhile, and the GUI thread's events run.
    const FrameCheck::Result result
        = checker->checkRecording(key.recording, key.calibrationFile, key.calibrationMethod);
    if (result.verdict == FrameCheck::Verdict::Abandoned)
        return QStringLiteral("The check of %1 was stopped").arg(key.recording);
    // A time-out or a checker that did not run says nothing lasting about the files: the next
    // connection checks them again.
    if (result.verdict != FrameCheck::Verdict::TimedOut && result.verdict != FrameCheck::Verdict::CheckerFailed) {
        const std::lock_guard lock(mutex);
        lastKey = key;
        lastResult = result;
    }
    if (result.verdict == FrameCheck::Verdict::Readable)
        return std::nullopt;
    return result.message;
}

} // namespace Talvo
