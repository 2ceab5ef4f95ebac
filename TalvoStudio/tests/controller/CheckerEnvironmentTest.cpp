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

#include <sys/resource.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace Talvo::ControllerTesting {
namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

// The largest peak of the checkers this test program ran, in bytes.
double checkersPeak()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_maxrss) * 1024.0;
}

TEST(CheckerMemory, ADamageThatTakesGigabytesIsRefusedWithinTheBoundTheFileExplains)
{
    studio(); // the checker runs in the application's event loop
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
        // What takes the memory: "opening" or "reading".
        std::string stage;
    };
    // The peak is that of all checkers so far: the cases come in the order of the memory they take.
    const Case cases[] = {
        // Images 340 times as tall, 345 MB that the replay reads ahead, where the chunks hold 1 MB.
        {"rows 340 times as many",
            [](const std::string& s, const std::string& t) { Testing::writeRecordingWithTallImages(s, t, 240, 240 * 340); },
            "reading"},
        // netCDF clears a list of 3.2 GB, and of 7.2 GB.
        {"dimension id 400 million",
            [](const std::string& s, const std::string& t) { Testing::writeFrameWithLargeDimensionId(s, t); },
            "opening"},
        {"dimension id 900 million",
            [](const std::string& s, const std::string& t) { Testing::writeFrameWithLargeDimensionId(s, t, 900000000); },
            "opening"},
    };
    const FrameCheck check;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string recording = folder.file(std::string(c.name) + ".tdf");
        c.write(sound, recording);
        const QString path = QString::fromStdString(recording);
        const FrameCheck::Result result = check.checkRecording(path, path, QStringLiteral("ProjectorCameraMultiTemp"));
        const std::string message = result.message.toStdString();
        EXPECT_LT(checkersPeak(), mostExplained + beyondTheBound) << message;
        EXPECT_EQ(result.verdict, FrameCheck::Verdict::Refused) << message;
        const std::string told = "Cannot read " + recording + ": the file is damaged: " + c.stage + " it takes more than ";
        if (message.compare(0, told.size(), told) != 0) {
            ADD_FAILURE() << "not refused for its memory: " << message;
            continue;
        }
        const double bound = std::stod(message.substr(told.size())) * mebibyte;
        EXPECT_LT(bound, mostExplained) << message;
        EXPECT_LT(checkersPeak(), bound + beyondTheBound) << message;
    }
}

TEST(CheckerEnvironment, PreloadsTheCheckingAllocatorOrSaysOnceThatItRunsWithout)
{
    Testing::CapturingLogger log;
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
