// The frame checker's memory, measured as the program runs it: its own binary in the program's
// environment (glibc's checking allocator preloaded where the build has no sanitizer), on
// recordings whose damage makes the reading take memory by the gigabyte. Each is refused with the
// bound its size explains, and the checker's peak stays within that bound and a small constant.

#include "ControllerTestSupport.h"
#include "RenderedRecording.h"

#include <TalvoStudio/CheckerProtocol.h>
#include <TalvoStudio/FrameCheck.h>

#include <TalvoTesting/DamagedFrame.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <functional>
#include <string>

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
    // between two looks of its watching thread.
    constexpr double beyondTheBound = 192 * mebibyte;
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

} // namespace
} // namespace Talvo::ControllerTesting
