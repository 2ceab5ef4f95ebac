#pragma once

#include <QString>

#include <chrono>

namespace Talvo {

// A frame file read first in a child process, talvo-frame-check: HDF5 crashes or hangs on some
// damaged netCDF-4 files that no check of ours can tell from sound ones, and in the child that
// costs the child, not the program and what it holds unsaved.
class FrameCheck {
public:
    enum class Verdict {
        // The child read the frame; the program may read it too.
        Readable,
        // The child refused the file with a message that names it and the cause.
        Refused,
        // The child crashed, hung past the time limit or ended without a word.
        Damaged,
        // The program quit while the child ran; the child was ended.
        Abandoned,
    };
    struct Result {
        Verdict verdict;
        QString message;
    };

    static constexpr std::chrono::milliseconds defaultTimeLimit{25000};
    // The exit code of the checker for a file it refused, its message on standard error.
    static constexpr int refusedExitCode = 2;

    // The checker installed beside the running program.
    FrameCheck();
    FrameCheck(QString program, std::chrono::milliseconds timeLimit);

    // Runs the checker on the file, the event loop running meanwhile, and ends it once the time
    // limit passed. RuntimeException when the checker cannot be started.
    Result check(const QString& path) const;

    const QString& program() const { return checker; }

private:
    QString checker;
    std::chrono::milliseconds timeLimit;
};

} // namespace Talvo
