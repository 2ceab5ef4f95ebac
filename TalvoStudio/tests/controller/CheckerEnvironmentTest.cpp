// The frame checker as the program runs it. Its environment: glibc's checking allocator
// preloaded where the build has no sanitizer, and where that allocator is missing, a word in the
// log. Its memory, measured with its own binary in that environment on recordings whose damage
// makes the reading take memory by the gigabyte: each is refused with the bound its size
// explains, and the checker's peak stays within that bound and a small constant.

#include "ControllerTestSupport.h"
#include "RenderedRecording.h"

#include <TalvoStudio/CheckerProtocol.h>
#include <TalvoStudio/FrameCheck.h>

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/DamagedFrame.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Talvo::ControllerTesting {
namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

// One run of the checker, its own binary in the program's environment, as a child of its own.
struct CheckerRun {
    bool refused = false;
    // The line of its standard error that is no "#reading" line.
    std::string message;
    // Its largest resident memory, in bytes.
    double peak = 0;
};

CheckerRun runChecker(const std::vector<std::string>& arguments, const std::string& errors)
{
    const std::string program = FrameCheck().program().toStdString();
    std::vector<std::string> environment;
    for (const QString& entry : FrameCheckDetail::checkerEnvironment().toStringList())
        environment.push_back(entry.toStdString());
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    CheckerRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    // Far longer than any check takes, for a machine under load and a sanitizer's build.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            ADD_FAILURE() << program << " did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.refused = WIFEXITED(status) && WEXITSTATUS(status) == CheckerProtocol::refusedExitCode;
    run.peak = double(usage.ru_maxrss) * 1024.0;
    std::ifstream text(errors);
    for (std::string line; std::getline(text, line);)
        if (line.rfind(CheckerProtocol::readingMarker.data(), 0) != 0)
            run.message += line;
    return run;
}

TEST(CheckerMemory, ADamageThatTakesGigabytesIsRefusedWithinTheBoundTheFileExplains)
{
    studio(); // the program's folder, where the checker is
    Testing::TemporaryFolder folder;
    const std::string sound = folder.file("sound.tdf");
    EngineTesting::writeSceneRecording(EngineTesting::renderSphereBeforePlane(240, 384), sound);
    // What the checker holds besides its bound: the libraries' code and data, and what it takes
    // between two looks of its watching thread. Without a sanitizer the data limit holds it
    // whenever the thread looks; a sanitizer's build has only the thread, which a loaded machine
    // delays, and a larger shadow of what is in use.
    constexpr double beyondTheBound = (CheckerProtocol::sanitized ? 512 : 192) * mebibyte;
    // What reading any file takes (a sanitizer's build takes more), and for a recording of a
    // megabyte a few megabytes more.
    constexpr double mostExplained = (CheckerProtocol::sanitized ? 1024 : 256) * mebibyte + 64 * mebibyte;
    using Write = std::function<void(const std::string& source, const std::string& target)>;
    struct Case {
        const char* name;
        Write write;
        // What takes the memory: "opening" or "reading"; empty where the damage is refused before
        // anything takes it.
        std::string stage;
    };
    std::vector<Case> cases = {
        // netCDF clears a list of 3.2 GB (and of 7.2 GB below).
        {"dimension id 400 million",
            [](const std::string& s, const std::string& t) { Testing::writeFrameWithLargeDimensionId(s, t); },
            "opening"},
        // Images 340 times as tall, 345 MB that the replay would read ahead, where the chunks hold
        // 1 MB: the images' own storage tells their real size, against which the length is refused.
        {"rows 340 times as many",
            [](const std::string& s, const std::string& t) { Testing::writeRecordingWithTallImages(s, t, 240, 240 * 340); },
            ""},
    };
    // A sanitizer's build holds both lists by its watching thread alone, where the larger one
    // only takes twice as long.
    if (!CheckerProtocol::sanitized)
        cases.push_back({"dimension id 900 million",
            [](const std::string& s, const std::string& t) { Testing::writeFrameWithLargeDimensionId(s, t, 900000000); },
            "opening"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string recording = folder.file(std::string(c.name) + ".tdf");
        c.write(sound, recording);
        // As the program hands it over: the open file, inherited, and where its copy and rewrite go.
        const int open = ::open(recording.c_str(), O_RDONLY);
        ASSERT_GE(open, 0);
        const std::string copy = folder.file(std::string(c.name) + " copy.tdf");
        const CheckerRun run = runChecker({std::string(CheckerProtocol::recordingOption), std::to_string(open), copy,
                                              folder.file(std::string(c.name) + " rewrite.tdf"),
                                              std::string(CheckerProtocol::methodOption), "ProjectorCameraMultiTemp"},
            folder.file("errors.txt"));
        ::close(open);
        EXPECT_LT(run.peak, mostExplained + beyondTheBound) << run.message;
        EXPECT_TRUE(run.refused) << run.message;
        if (c.stage.empty())
            continue;
        const std::string told = "Cannot read " + copy + ": the file is damaged: " + c.stage + " it takes more than ";
        if (run.message.compare(0, told.size(), told) != 0) {
            ADD_FAILURE() << "not refused for its memory: " << run.message;
            continue;
        }
        const double bound = std::stod(run.message.substr(told.size())) * mebibyte;
        EXPECT_LT(bound, mostExplained) << run.message;
        EXPECT_LT(run.peak, bound + beyondTheBound) << run.message;
    }
}

TEST(CheckerEnvironment, PreloadsTheCheckingAllocatorOrSaysOnceThatItRunsWithout)
{
    // The capture takes the process's logger: where other suites share the process (the thread
    // checker's shards), one of theirs may hold it.
    std::optional<Testing::CapturingLogger> capture;
    try {
        capture.emplace();
    } catch (const std::exception& e) {
        GTEST_SKIP() << "the log cannot be captured here: " << e.what();
    }
    Testing::CapturingLogger& log = *capture;
    Testing::TemporaryFolder withAllocator;
    std::ofstream(withAllocator.file("libc_malloc_debug.so.0")) << "";
    Testing::TemporaryFolder without;
    QProcessEnvironment given;
    given.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libother.so"));
    given.insert(QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("glibc.malloc.arena_max=1"));
    const QString allocator = QString::fromStdString(withAllocator.file("libc_malloc_debug.so.0"));
    const std::string warning = "The frame checker runs without glibc's checking allocator ("
        + without.file("libc_malloc_debug.so.0") + " does not exist): a file on which HDF5 corrupts the heap may pass "
        + "the check";
    struct Case {
        const char* name;
        std::string folder;
        QString preload;
        QString tunables;
        std::vector<std::string> logged;
    };
    const std::vector<Case> cases = {
        {"present", withAllocator.path(), allocator + QStringLiteral(":libother.so"),
            QStringLiteral("glibc.malloc.arena_max=1:glibc.malloc.check=3:glibc.malloc.perturb=165"), {}},
        {"missing", without.path(), QStringLiteral("libother.so"), QStringLiteral("glibc.malloc.arena_max=1"),
            {warning}},
        // Every check asks again; the log has said it.
        {"missing again", without.path(), QStringLiteral("libother.so"), QStringLiteral("glibc.malloc.arena_max=1"),
            {warning}},
        {"the C library's folder not known", {}, QStringLiteral("libother.so"),
            QStringLiteral("glibc.malloc.arena_max=1"), {warning}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QProcessEnvironment made
            = FrameCheckDetail::withCheckingAllocator(given, QString::fromStdString(c.folder));
        EXPECT_EQ(made.value(QStringLiteral("LD_PRELOAD")).toStdString(), c.preload.toStdString());
        EXPECT_EQ(made.value(QStringLiteral("GLIBC_TUNABLES")).toStdString(), c.tunables.toStdString());
        EXPECT_EQ(log.messages(), c.logged);
    }
}

} // namespace
} // namespace Talvo::ControllerTesting
