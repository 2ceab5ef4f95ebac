#include <TalvoStudio/FrameCheck.h>

#include <TalvoStudio/CheckerProtocol.h>
#include <TalvoStudio/CopyFolder.h>
#include <TalvoStudio/StudioLog.h>

#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/InternalExceptions.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo {

namespace {

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The checker with its inherited descriptors: they stay open across exec in the child alone, so
// no other child of the program gets them.
class CheckerProcess : public QProcess {
public:
    explicit CheckerProcess(std::vector<int> inherited) : inherited(std::move(inherited)) {}

protected:
    void setupChildProcess() override
    {
        for (const int descriptor : inherited)
            ::fcntl(descriptor, F_SETFD, 0);
    }

private:
    std::vector<int> inherited;
};

// The time limit in words: "25 s", "1.5 s".
QString seconds(std::chrono::milliseconds limit)
{
    return QStringLiteral("%1 s").arg(QString::number(double(limit.count()) / 1000.0));
}

// How often a check on another thread looks whether it was stopped.
constexpr int stopPollMilliseconds = 50;

// What the checker wrote on standard error (CheckerProtocol.h): the file it read last, its
// progress, then its refusal, if any.
struct CheckerOutput {
    std::optional<std::string> lastRead;
    std::string message;
};

// "#progress <done> <total>" as two numbers; nothing for any other line.
std::optional<std::pair<int, int>> progressOf(const std::string& line)
{
    const std::string_view marker = CheckerProtocol::progressMarker;
    if (line.compare(0, marker.size(), marker) != 0)
        return std::nullopt;
    int done = 0;
    int total = 0;
    std::istringstream numbers(line.substr(marker.size()));
    if (!(numbers >> done >> total) || done < 0 || total < done)
        return std::nullopt;
    return std::pair(done, total);
}

CheckerOutput parseOutput(const std::string& text)
{
    const std::string_view marker = CheckerProtocol::readingMarker;
    CheckerOutput output;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, marker.size(), marker) == 0)
            output.lastRead = line.substr(marker.size());
        else if (!progressOf(line))
            output.message += (output.message.empty() ? "" : "\n") + line;
    }
    return output;
}

} // namespace

QProcessEnvironment FrameCheckDetail::withCheckingAllocator(QProcessEnvironment environment, const QString& libcFolder)
{
    const QString debug = libcFolder.isEmpty() ? QString() : libcFolder + QStringLiteral("/libc_malloc_debug.so.0");
    if (debug.isEmpty() || !QFileInfo(debug).isFile()) {
        // Every file the program opens is checked: told once.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            StudioLog::logWarning("The frame checker runs without glibc's checking allocator ("
                + (debug.isEmpty() ? std::string("the C library's folder is not known")
                                   : localPath(debug) + " does not exist")
                + "): a file on which HDF5 corrupts the heap may pass the check");
        return environment;
    }
    const QString preload = environment.value(QStringLiteral("LD_PRELOAD"));
    environment.insert(QStringLiteral("LD_PRELOAD"), preload.isEmpty() ? debug : debug + ':' + preload);
    const QString tunables = environment.value(QStringLiteral("GLIBC_TUNABLES"));
    const QString checks = QStringLiteral("glibc.malloc.check=3:glibc.malloc.perturb=165");
    environment.insert(QStringLiteral("GLIBC_TUNABLES"), tunables.isEmpty() ? checks : tunables + ':' + checks);
    return environment;
}

// The checker's environment: glibc's checking allocator, and freed memory overwritten, so that a
// file on which HDF5 reads freed memory or corrupts the heap fails in the child, as it may in the
// program's long-used heap, instead of reading stale bytes that happen to be right. A sanitized
// build's allocator does that itself, and must come first in the process.
QProcessEnvironment FrameCheckDetail::checkerEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifndef TALVO_CHECKER_SANITIZED
    Dl_info libc{};
    const QString folder = ::dladdr(reinterpret_cast<void*>(&::malloc), &libc) != 0 && libc.dli_fname != nullptr
        ? QFileInfo(QFile::decodeName(libc.dli_fname)).absolutePath()
        : QString();
    environment = withCheckingAllocator(std::move(environment), folder);
#endif
    return environment;
}

CheckedFile::CheckedFile(QString path, Rewrite rewrite) : shown(std::move(path)), rewrite(rewrite)
{
    const std::string local = localPath(shown);
    // A node that is not a regular file is never opened; the descriptor's own kind is checked
    // again, as something else may have been put at the path meanwhile.
    struct stat status {};
    if (::stat(local.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
        throw RuntimeException(local + " is not a regular file");
    fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw RuntimeException("Cannot open " + local + ": " + Filesystem::fileProblem(local, errno));
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        throw RuntimeException(local + " is not a regular file");
    }
    opened = Filesystem::identityOfOpen(fd).value_or(Filesystem::FileIdentity());
    try {
        folder = std::make_unique<CopyFolder>(
            local, std::int64_t(status.st_size), rewrite == Rewrite::besideCopy ? 2 : 1);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

CheckedFile::~CheckedFile() { ::close(fd); }

std::string CheckedFile::copyPath() const
{
    const QString name = QFileInfo(shown).fileName();
    return localPath(folder->filePath(name.isEmpty() ? QStringLiteral("frame.tdf") : name));
}

std::string CheckedFile::rewritePath() const
{
    if (rewrite == Rewrite::overCopy)
        return copyPath();
    // Beside the copy, under the user's file name with a prefix; the checker writes TDF, which
    // the camera tells by the name's ending.
    QString name = QStringLiteral("checked-") + QFileInfo(shown).fileName();
    if (!name.endsWith(QStringLiteral(".tdf"), Qt::CaseInsensitive))
        name += QStringLiteral(".tdf");
    return localPath(folder->filePath(name));
}

std::string CheckedFile::named(std::string text) const
{
    const std::string local = localPath(shown);
    for (const std::string& written : {rewritePath(), copyPath()}) {
        for (std::size_t at = text.find(written); at != std::string::npos; at = text.find(written, at + local.size()))
            text.replace(at, written.size(), local);
    }
    return text;
}

FrameCheck::FrameCheck()
    : FrameCheck(QCoreApplication::applicationDirPath() + '/'
            + QString::fromLatin1(CheckerProtocol::program.data(), int(CheckerProtocol::program.size())),
        defaultTimeLimit)
{
}

FrameCheck::FrameCheck(QString program, std::chrono::milliseconds timeLimit, std::chrono::milliseconds perMebibyte)
    : checker(std::move(program)), limit(timeLimit), perMebibyte(perMebibyte)
{
}

std::chrono::milliseconds FrameCheck::timeLimitFor(std::uint64_t bytes) const
{
    constexpr double mebibyte = 1024.0 * 1024.0;
    // The most a timer takes, some 24 days: a larger file has no limit but that.
    constexpr double most = double(std::numeric_limits<int>::max());
    const double tenths = std::round(double(bytes) / mebibyte * double(perMebibyte.count()) / 100.0);
    return std::chrono::milliseconds(std::int64_t(std::min(most, double(limit.count()) + tenths * 100.0)));
}

FrameCheck::Result FrameCheck::check(const CheckedFile& file) const
{
    // An argument list, no shell; the marker keeps a name that starts with '-' the file. The
    // checker saves what it read anew in the copy's place, and the program reads that.
    const QString copy = QFile::decodeName(file.copyPath().c_str());
    // The size now, not when the file was opened: the checker copies what the file holds now.
    struct stat status {};
    const std::uint64_t bytes
        = ::fstat(file.descriptor(), &status) == 0 && status.st_size > 0 ? std::uint64_t(status.st_size) : 0;
    return run({QStringLiteral("--copy-of"), QString::number(file.descriptor()), QStringLiteral("--rewrite"), copy,
                   QStringLiteral("--"), copy},
        {file.descriptor()}, file.path(), [&file](std::string text) { return file.named(std::move(text)); },
        timeLimitFor(bytes));
}

FrameCheck::Result FrameCheck::checkRecording(
    const CheckedFile* recording, const CheckedFile* calibration, const QString& calibrationMethod) const
{
    // The checker reads the files the program opened, never a path that may name another file
    // by then, and names each file as it reads it: a crash or hang names the one at fault.
    QStringList arguments;
    std::vector<int> descriptors;
    const auto add = [&](std::string_view option, const CheckedFile* file) {
        if (file == nullptr)
            return;
        arguments << QString::fromLatin1(option.data(), int(option.size())) << QString::number(file->descriptor())
                  << QFile::decodeName(file->copyPath().c_str()) << QFile::decodeName(file->rewritePath().c_str());
        descriptors.push_back(file->descriptor());
    };
    add(CheckerProtocol::recordingOption, recording);
    add(CheckerProtocol::calibrationOption, calibration);
    const std::string_view method = CheckerProtocol::methodOption;
    arguments << QString::fromLatin1(method.data(), int(method.size())) << calibrationMethod;
    const CheckedFile* shown = recording != nullptr ? recording : calibration;
    // A recording is read whole: its limit grows with the bytes, as a frame's does.
    std::uint64_t bytes = 0;
    for (const CheckedFile* file : {recording, calibration}) {
        struct stat status {};
        if (file != nullptr && ::fstat(file->descriptor(), &status) == 0 && status.st_size > 0)
            bytes += std::uint64_t(status.st_size);
    }
    return run(
        arguments, descriptors, shown->path(),
        [recording, calibration](std::string text) {
            for (const CheckedFile* file : {recording, calibration})
                if (file != nullptr)
                    text = file->named(std::move(text));
            return text;
        },
        timeLimitFor(bytes));
}

FrameCheck::Result FrameCheck::run(const QStringList& arguments, const std::vector<int>& descriptors,
    const QString& shown, const std::function<std::string(std::string)>& named, std::chrono::milliseconds timeLimit) const
{
    CheckerProcess child(descriptors);
    child.setProgram(checker);
    child.setArguments(arguments);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardInputFile(QProcess::nullDevice());
    child.setProcessEnvironment(FrameCheckDetail::checkerEnvironment());

    // How the wait ended, set once: by the checker's end, the time limit or the stop flag.
    enum class Ending { Waiting, Exited, TimedOut, Stopped };
    Ending ending = Ending::Waiting;
    QEventLoop loop;
    const auto end = [&](Ending how) {
        // The first ending holds: a box opened in this loop meanwhile holds the loop until it
        // closes, and a checker that ended in time keeps its verdict however long that takes.
        if (ending != Ending::Waiting)
            return;
        ending = how;
        if (how != Ending::Exited)
            child.kill();
        loop.quit();
    };
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, &loop, [&] { end(Ending::TimedOut); });
    QTimer stopTimer;
    if (stop)
        QObject::connect(&stopTimer, &QTimer::timeout, &loop, [&] {
            if (stop->load())
                end(Ending::Stopped);
        });
    QObject::connect(&child, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, [&] {
        limitTimer.stop();
        stopTimer.stop();
        end(Ending::Exited);
    });
    // Standard error read as it comes, for the progress; the whole text is parsed at the end.
    QByteArray errors;
    std::size_t scanned = 0;
    QObject::connect(&child, &QProcess::readyReadStandardError, &loop, [&] {
        errors += child.readAllStandardError();
        for (int newline = errors.indexOf('\n', int(scanned)); newline >= 0;
             newline = errors.indexOf('\n', int(scanned))) {
            const std::string line = errors.mid(int(scanned), newline - int(scanned)).toStdString();
            scanned = std::size_t(newline) + 1;
            if (const auto done = progressOf(line); done && progress)
                progress(done->first, done->second);
        }
    });
    child.start(QIODevice::ReadOnly);
    if (!child.waitForStarted(-1))
        return {Verdict::CheckerFailed,
            QStringLiteral("The frame checker %1 cannot be started: %2").arg(checker, child.errorString())};
    limitTimer.start(timeLimit);
    if (stop)
        stopTimer.start(stopPollMilliseconds);
    if (ending == Ending::Waiting)
        loop.exec();
    if (ending == Ending::Waiting)
        // The program quits: the loop ended without the checker.
        ending = Ending::Stopped;
    if (ending != Ending::Exited) {
        // The child never outlives the wait.
        child.kill();
        child.waitForFinished(-1);
    }
    if (ending == Ending::Stopped)
        return {Verdict::Abandoned, {}};
    errors += child.readAllStandardError();
    const CheckerOutput output = parseOutput(errors.toStdString());
    const QString atFault = output.lastRead ? QString::fromLocal8Bit(named(*output.lastRead).c_str()) : shown;
    if (ending == Ending::TimedOut)
        return {
            Verdict::TimedOut, QStringLiteral("The file could not be read within %1: %2").arg(seconds(timeLimit), atFault)};
    const QString message = QString::fromLocal8Bit(named(output.message).c_str()).trimmed();
    if (child.exitStatus() == QProcess::CrashExit)
        return {Verdict::Damaged, QStringLiteral("The file is damaged: %1").arg(atFault)};
    const int exitCode = child.exitCode();
    if (exitCode == CheckerProtocol::readableExitCode)
        return {Verdict::Readable, {}};
    if (exitCode == CheckerProtocol::refusedExitCode && !message.isEmpty())
        return {Verdict::Refused, message};
    if (exitCode == CheckerProtocol::notLoadedExitCode)
        return {Verdict::CheckerFailed,
            QStringLiteral("The frame checker %1 cannot be started: %2")
                .arg(checker, message.isEmpty() ? QStringLiteral("it was not loaded") : message)};
    return {Verdict::CheckerFailed,
        QStringLiteral("The frame checker %1 ended with exit code %2 without a verdict on %3%4")
            .arg(checker, QString::number(exitCode), shown, message.isEmpty() ? QString() : ": " + message)};
}

} // namespace Talvo
