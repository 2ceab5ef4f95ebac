/*
 * Has the recording and calibration files that settings name read by a FrameCheck, and gives the
 * camera settings that name the checker's rewrites instead. forCamera builds a key of paths,
 * method and file identities, answers from the kept rewrites or the last refusal when the key
 * matches, and opens and checks the files otherwise. forUser and named lead back from a rewrite to
 * the user's file, and changedSinceCheck compares identities anew. One mutex guards the checker,
 * the progress report, the kept rewrites and the refusal, but is released while a check runs.
 */
#include <TalvoStudio/RecordingCheck.h>

#include <TalvoCommon/Exception.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <iterator>
#include <filesystem>
#include <utility>

namespace Talvo {

namespace {

// How many checks that read keep their rewrites: the camera's, and one that may reach it next;
// the one handed out longest ago goes first.
constexpr std::size_t keptChecks = 2;

QString shown(const std::string& path) { return QFile::decodeName(path.c_str()); }

// Whether the two paths name one file: the recording given as its own calibration file.
bool sameFile(const std::string& first, const std::string& second)
{
    // Compares spelling alone, so "/a/./x.nc" matches "/a/x.nc" even when neither file exists.
    if (std::filesystem::path(first).lexically_normal() == std::filesystem::path(second).lexically_normal())
        return true;
    // Different spellings, such as two hard links, still match by device and inode; a path without
    // an identity counts as another file.
    const auto one = Filesystem::identityOf(first);
    const auto other = Filesystem::identityOf(second);
    return one && other && one->device == other->device && one->inode == other->inode;
}

} // namespace

RecordingCheck::RecordingCheck(FrameCheck check) : check(std::move(check)) {}

RecordingCheck::~RecordingCheck() = default;

void RecordingCheck::setFrameCheck(FrameCheck replacement)
{
    // What the former checker accepted or refused does not bind the new one, so both memories go
    // under the same lock as the swap.
    const std::lock_guard lock(mutex);
    check = std::move(replacement);
    kept.clear();
    refusedKey.reset();
}

void RecordingCheck::setProgress(std::function<void(int done, int total)> report)
{
    // A check already running has its own copy of the former report; this one counts from the next
    // check.
    const std::lock_guard lock(mutex);
    progress = std::move(report);
}

RecordingCheck::Key RecordingCheck::keyOf(const Settings& settings)
{
    const SettingsInternal& internal = settings.getSettingsInternal();
    Key key;
    // With another driver the recording stays empty, so a leftover recording path in the settings
    // is neither checked nor replaced.
    if (internal.camera().driver() == SettingsInternal::Camera::Driver::netCDF)
        key.recording = internal.camera().measurementFile().value();
    key.calibration = internal.measurement().calibrationFile().value();
    key.method = internal.calibration().method().toString();
    // For recording "/a/x.nc" and calibration "/a/./x.nc" this is true: the file is opened once,
    // as the recording, and calibrationIdentity stays unset.
    key.ownCalibration = !key.recording.empty() && !key.calibration.empty() && sameFile(key.recording, key.calibration);
    if (!key.recording.empty())
        key.recordingIdentity = Filesystem::identityOf(key.recording);
    if (!key.calibration.empty() && !key.ownCalibration)
        key.calibrationIdentity = Filesystem::identityOf(key.calibration);
    return key;
}

// Works on a copy, so the caller's settings keep the user's paths. Own calibration implies a
// recording, because keyOf sets it only when both paths are given; that is why its rewrite can be
// used for both leaves.
Settings RecordingCheck::handedFor(const Settings& settings, const Kept& files)
{
    Settings handed = settings;
    SettingsInternal& internal = handed.getSettingsInternal();
    if (files.recording)
        internal.set(SettingsInternal::Camera::MeasurementFile(files.recording->rewritePath()));
    if (files.calibration)
        internal.set(SettingsInternal::Measurement::CalibrationFile(files.calibration->rewritePath()));
    else if (files.key.ownCalibration)
        internal.set(SettingsInternal::Measurement::CalibrationFile(files.recording->rewritePath()));
    return handed;
}

RecordingCheck::Handed RecordingCheck::forCamera(const Settings& settings)
{
    // Reads the file system, so it is done before the lock is taken.
    const Key now = keyOf(settings);
    if (now.recording.empty() && now.calibration.empty())
        return {std::nullopt, settings};
    std::optional<FrameCheck> checker;
    {
        const std::lock_guard lock(mutex);
        for (auto files = kept.begin(); files != kept.end(); ++files)
            if (files->key == now) {
                // The one handed last goes last.
                std::rotate(kept.begin(), files, std::next(files));
                // The rotation moved the match to the front, so the iterator no longer points at
                // it: with [A, B] and a match on B the list is now [B, A] and the iterator is at
                // A.
                return {std::nullopt, handedFor(settings, kept.front())};
            }
        // The key holds the identities too, so a file replaced under the same path does not meet
        // the old refusal.
        if (refusedKey == now)
            return {refusal, settings};
        // A copy, so that setFrameCheck can put another checker in place while this one runs
        // without the lock.
        checker = check;
        checker->setProgress(progress);
    }
    // Opened once: the checker reads these open files, and the camera what it wrote of them,
    // whatever the paths name meanwhile.
    Kept files{now, nullptr, nullptr};
    try {
        if (!now.recording.empty())
            files.recording = std::make_shared<const CheckedFile>(shown(now.recording), CheckedFile::Rewrite::besideCopy);
        if (!now.calibration.empty() && !now.ownCalibration)
            files.calibration
                = std::make_shared<const CheckedFile>(shown(now.calibration), CheckedFile::Rewrite::besideCopy);
    } catch (const std::exception& e) {
        // A file that cannot be opened leaves no refusal behind, so the next call tries to open it
        // again.
        return {QString::fromLocal8Bit(Talvo::toString(e).c_str()), settings};
    }
    // The verdict is on the files opened.
    if (files.recording)
        files.key.recordingIdentity = files.recording->identity();
    if (files.calibration)
        files.key.calibrationIdentity = files.calibration->identity();

    // Not under the lock: another thread may check meanwhile, and the GUI thread's events run.
    const FrameCheck::Result result
        = checker->checkRecording(files.recording.get(), files.calibration.get(), QString::fromStdString(now.method));
    // One of the two is set: both paths empty returned early, and a calibration file is left
    // unopened only when it is the recording itself.
    const CheckedFile& first = files.recording ? *files.recording : *files.calibration;
    if (result.verdict == FrameCheck::Verdict::Abandoned)
        return {QStringLiteral("The check of %1 was stopped").arg(first.path()), settings};
    if (result.verdict == FrameCheck::Verdict::Readable) {
        // With own calibration the second pointer is null and is skipped.
        for (const CheckedFile* file : {files.recording.get(), files.calibration.get()})
            if (file != nullptr && !QFileInfo(QFile::decodeName(file->rewritePath().c_str())).isFile())
                // Nothing lasting about the file: the next call checks it again.
                return {QStringLiteral("The frame checker %1 wrote nothing of %2 for the camera")
                            .arg(checker->program(), file->path()),
                    settings};
        const std::lock_guard lock(mutex);
        // Copies the shared pointers, so files stays usable for the return below. With [B, A]
        // kept, adding C gives [C, B, A], and A is dropped.
        kept.push_front(files);
        // The oldest rewrites go: the camera was handed newer ones.
        while (kept.size() > keptChecks)
            kept.pop_back();
        return {std::nullopt, handedFor(settings, files)};
    }
    // A time-out or a checker that did not run says nothing lasting about the files: the next
    // connection checks them again.
    if (result.verdict != FrameCheck::Verdict::TimedOut && result.verdict != FrameCheck::Verdict::CheckerFailed) {
        const std::lock_guard lock(mutex);
        // The key of the opened files, not the one computed at the start: a file replaced in
        // between is remembered by the identity that was judged. Only the latest refusal is
        // remembered.
        refusedKey = files.key;
        refusal = result.message;
    }
    return {result.message, settings};
}

// Undoes handedFor. A path that matches no kept rewrite passes through unchanged, so settings that
// already name the user's files may be given too.
Settings RecordingCheck::forUser(Settings fromCamera) const
{
    SettingsInternal& internal = fromCamera.getSettingsInternal();
    // Copied out first, because the loop below changes the same settings it compares.
    const std::string recording = internal.camera().measurementFile().value();
    const std::string calibration = internal.measurement().calibrationFile().value();
    const std::lock_guard lock(mutex);
    for (const Kept& files : kept) {
        if (files.recording && recording == files.recording->rewritePath())
            internal.set(SettingsInternal::Camera::MeasurementFile(files.key.recording));
        // With own calibration the camera's calibration path is the recording's rewrite; it goes
        // back to the calibration path as the user spelled it.
        const CheckedFile* calibrated = files.calibration ? files.calibration.get()
            : files.key.ownCalibration                    ? files.recording.get()
                                                          : nullptr;
        if (calibrated && calibration == calibrated->rewritePath())
            internal.set(SettingsInternal::Measurement::CalibrationFile(files.key.calibration));
    }
    return fromCamera;
}

std::string RecordingCheck::named(std::string text) const
{
    const std::lock_guard lock(mutex);
    for (const Kept& files : kept)
        for (const CheckedFile* file : {files.recording.get(), files.calibration.get()})
            if (file != nullptr)
                text = file->named(std::move(text));
    return text;
}

std::optional<QString> RecordingCheck::changedSinceCheck(const Settings& settings) const
{
    const Key now = keyOf(settings);
    const std::lock_guard lock(mutex);
    for (const Kept& files : kept) {
        // The method is left out, since only the files matter here. The newest entry with the same
        // two paths decides.
        if (files.key.recording != now.recording || files.key.calibration != now.calibration)
            continue;
        if (files.key.recordingIdentity != now.recordingIdentity)
            return QStringLiteral("The recording %1 changed since it was checked").arg(shown(now.recording));
        if (files.key.calibrationIdentity != now.calibrationIdentity)
            return QStringLiteral("The calibration file %1 changed since it was checked").arg(shown(now.calibration));
        return std::nullopt;
    }
    // No value also stands for files with no kept check, so it does not prove that they were ever
    // checked.
    return std::nullopt;
}

} // namespace Talvo
