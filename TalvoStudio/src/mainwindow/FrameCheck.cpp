/*
 * Runs a separate checker program on one file and turns the way it ends into a verdict, so that a
 * crash or a hang costs the child alone. The check starts the child, then waits in a local event
 * loop until the child finishes, the time limit passes or the program quits. A child that ended by
 * itself is judged by exit status, exit code and error text.
 */
#include <TalvoStudio/FrameCheck.h>

#include <TalvoCommon/InternalExceptions.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <utility>

namespace Talvo {

FrameCheck::FrameCheck()
    : FrameCheck(QCoreApplication::applicationDirPath() + QStringLiteral("/talvo-frame-check"), defaultTimeLimit)
{
}

FrameCheck::FrameCheck(QString program, std::chrono::milliseconds timeLimit)
    : checker(std::move(program)), timeLimit(timeLimit)
{
}

FrameCheck::Result FrameCheck::check(const QString& path) const
{
    QProcess child;
    child.setProgram(checker);
    // An argument list, no shell; a name that starts with '-' is still the file.
    child.setArguments({QStringLiteral("--"), path});
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardInputFile(QProcess::nullDevice());

    QEventLoop loop;
    bool timedOut = false;
    bool ended = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    QObject::connect(&child, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, [&] {
        ended = true;
        loop.quit();
    });
    child.start(QIODevice::ReadOnly);
    if (!child.waitForStarted(-1))
        throw RuntimeException("The frame checker " + QFile::encodeName(checker).toStdString()
            + " cannot be started: " + child.errorString().toStdString());
    limit.start(timeLimit);
    // The child may have finished during waitForStarted; its quit would then be lost, and the loop
    // would run until the time limit.
    if (!ended)
        loop.exec();

    if (!ended) {
        // Timed out, or the program quits: the child never outlives the wait.
        child.kill();
        child.waitForFinished(-1);
        // waitForFinished lets the finished signal set ended, so timedOut is what still tells a
        // time limit from a quitting program.
        if (!timedOut)
            return {Verdict::Abandoned, {}};
        return {Verdict::Damaged, {}};
    }
    const QString message = QString::fromLocal8Bit(child.readAllStandardError()).trimmed();
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        return {Verdict::Readable, {}};
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == refusedExitCode && !message.isEmpty())
        return {Verdict::Refused, message};
    return {Verdict::Damaged, {}};
}

} // namespace Talvo
