/*
 * Runs runFile against a shell script named xdg-open that records what it was given, so no desktop
 * is needed. The fixture puts the script's folder first on PATH; a test writes the script with a
 * chosen exit code, calls runFile and looks at the recorded arguments or the exception's text.
 */
#include <TalvoUtils/TalvoUtils.h>

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace Talvo::Utils {
namespace {

// A folder holding a stand-in for the desktop's handler, first on PATH: it writes each of its
// arguments on a line of "arguments" and ends with the given exit code.
class RunFileTest : public testing::Test {
protected:
    void handlerExitsWith(int code)
    {
        const std::filesystem::path handler = folder.path() / "xdg-open";
        // The temporary stream closes at the end of the statement; Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream(handler) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << arguments()
                               << "'; done\nexit " << code << "\n";
        std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    }

    std::string arguments() const { return folder.file("arguments"); }

    std::string received() const
    {
        std::ifstream in(arguments());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    Testing::TemporaryFolder folder;
    // Declared after folder because it is built from the folder's path.
    Testing::ScopedEnvironment path{"PATH", folder.path().string() + ":/usr/bin:/bin"};
};

TEST_F(RunFileTest, HandsThePathOverAsOneArgumentWithoutAShell)
{
    handlerExitsWith(0);
    const std::string tricky = folder.file("a b;touch marker $(touch marker2).pdf");
    runFile(tricky);
    runFile("-n");
    // The script appends, so both calls show up in order, one line for each argument. A path split
    // at its blanks would give more lines.
    EXPECT_EQ(received(), tricky + "\n./-n\n");
    // A shell would have run the touch commands contained in the name.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "marker"));
    EXPECT_FALSE(std::filesystem::exists("marker2"));
}

TEST_F(RunFileTest, AFailingOrMissingHandlerIsReported)
{
    handlerExitsWith(3);
    Testing::expectThrowWithText<RuntimeException>(
        [] { runFile("/tmp/setup.run"); }, "failed to run /tmp/setup.run:\nxdg-open ended with exit code 3");

    // Hides the script behind a PATH whose only folder does not exist, so now the spawn fails
    // instead of the handler.
    const Testing::ScopedEnvironment nowhere("PATH", folder.file("none"));
    Testing::expectThrowWithText<RuntimeException>(
        [] { runFile("/tmp/setup.run"); }, "failed to run /tmp/setup.run:\nxdg-open: No such file or directory");
}

} // namespace
} // namespace Talvo::Utils
