#pragma once

#include <TalvoCommon/Filesystem.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Talvo {

class CopyFolder;

// A file opened once and read through a private copy: the checker writes the copy from this open
// descriptor, which it inherits, reads it, and saves the frame it read anew in the copy's place
// with the camera API's own writer; the program reads that file. A file renamed over the path
// after it was opened is never the one either reads, and the program's read does not depend on
// how HDF5 takes the user's bytes. (HDF5 opens no file through /proc/self/fd of one that was
// renamed over or deleted, so the open descriptor itself cannot be read in its place.)
class CheckedFile {
public:
    // Where the checker writes what it read: over the copy, which it removes first (a frame), or
    // beside it, the copy removed once the rewrite is made (a recording or a calibration, which
    // the camera then reads): the folder has room for the copy and the rewrite at once.
    enum class Rewrite { overCopy, besideCopy };

    // Opens the file for reading and makes a private folder for its copy where it has room
    // (CopyFolder); anything but a regular file is refused before it is opened (a FIFO would wait
    // for a writer, a device do what opening it does). RuntimeException "<path> is not a regular
    // file", "Cannot open <path>: <cause>", or "Cannot copy <path> for its check: <cause>" when
    // no folder for the copy can be had.
    explicit CheckedFile(QString path, Rewrite rewrite = Rewrite::overCopy);
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // The path the user named, the one every message names.
    const QString& path() const { return shown; }
    // The open file, for the checker to copy.
    int descriptor() const { return fd; }
    // The open file's identity, taken when it was opened: the file the checker reads.
    const Filesystem::FileIdentity& identity() const { return opened; }
    // Where the checker writes the copy.
    std::string copyPath() const;
    // Where the checker writes what it read anew, which the program reads.
    std::string rewritePath() const;
    // The text with the copy's and the rewrite's paths in it replaced by the user's path.
    std::string named(std::string text) const;

private:
    QString shown;
    Rewrite rewrite;
    int fd = -1;
    Filesystem::FileIdentity opened;
    std::unique_ptr<CopyFolder> folder;
};

// Files read first in a child process, talvo-frame-check: HDF5 crashes or hangs on some damaged
// netCDF-4 files that no check of ours can tell from sound ones, and in the child that costs the
// child, not the program and what it holds unsaved. The checker reads a frame file as the
// program opens it, or a recording and its calibration file as the replay camera reads them.
class FrameCheck {
public:
    enum class Verdict {
        // The child read the file; the program may read it too.
        Readable,
        // The child refused the file with a message that names it and the cause.
        Refused,
        // The child crashed.
        Damaged,
        // The child did not end within the time limit and was ended.
        TimedOut,
        // The checker could not be started, its libraries not loaded, or it ended without a verdict.
        CheckerFailed,
        // The program quits, or the check was stopped; the child was ended.
        Abandoned,
    };
    struct Result {
        Verdict verdict;
        // What happened, naming the user's file, for every verdict but Readable and Abandoned.
        QString message;
    };

    // The time meant for a hang: what starting the checker and reading a small file can take.
    static constexpr std::chrono::milliseconds defaultTimeLimit{25000};
    // A frame's check copies, reads and saves anew the whole file, which takes the longer the
    // larger it is: this much more time for each mebibyte, some 5 MB/s, what one core shared with
    // another job manages (a 256 MB frame takes some 25 s of one core's time).
    static constexpr std::chrono::milliseconds defaultTimePerMebibyte{200};

    // The checker installed beside the running program.
    FrameCheck();
    FrameCheck(QString program, std::chrono::milliseconds timeLimit,
        std::chrono::milliseconds perMebibyte = defaultTimePerMebibyte);

    // Runs the checker on the open file, which it copies and reads, the calling thread's event
    // loop running meanwhile; ends the child once timeLimitFor(the file's size) passed, whatever
    // runs in that loop then.
    Result check(const CheckedFile& file) const;
    // Runs the checker on the open recording and calibration file as the camera reads them (either
    // may be null, not both): every image set of the recording, the calibration by
    // calibrationMethod (the recording's own without a calibration file), the metadata. Once
    // Readable, each rewritePath() holds what the checker read and wrote anew. A crash or hang
    // names the user's file the checker was reading.
    Result checkRecording(
        const CheckedFile* recording, const CheckedFile* calibration, const QString& calibrationMethod) const;

    // Once the flag is set, a check in progress on any thread ends within a moment as Abandoned.
    void setStop(std::shared_ptr<const std::atomic<bool>> flag) { stop = std::move(flag); }
    // Told the images read of the total while a recording is checked, on the checking thread.
    void setProgress(std::function<void(int done, int total)> report) { progress = std::move(report); }

    const QString& program() const { return checker; }
    std::chrono::milliseconds timeLimit() const { return limit; }
    // The time limit of a check of `bytes` bytes: timeLimit() and the time per mebibyte, to a
    // tenth of a second. A frame is read whole and saved anew, a recording read whole and its
    // chunks copied.
    std::chrono::milliseconds timeLimitFor(std::uint64_t bytes) const;

private:
    Result run(const QStringList& arguments, const std::vector<int>& descriptors, const QString& shown,
        const std::function<std::string(std::string)>& named, std::chrono::milliseconds timeLimit) const;

    QString checker;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds perMebibyte;
    std::shared_ptr<const std::atomic<bool>> stop;
    std::function<void(int done, int total)> progress;
};

namespace FrameCheckDetail {

// The environment the checker runs in: the program's, with glibc's checking allocator where the
// build has no sanitizer (whose allocator checks instead).
QProcessEnvironment checkerEnvironment();

// `environment` with glibc's checking allocator from `libcFolder` preloaded and freed memory
// overwritten, as the checker runs where the build has no sanitizer. Where that folder holds no
// such allocator the environment stays as it is, and the log says, once, that the check runs
// without it.
QProcessEnvironment withCheckingAllocator(QProcessEnvironment environment, const QString& libcFolder);

} // namespace FrameCheckDetail

} // namespace Talvo
