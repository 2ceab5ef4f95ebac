/*
 * Checks the description against the release that uname gives the test itself, so it holds on
 * whatever kernel runs it.
 */
#include <TalvoUtils/TalvoUtils.h>

#include <gtest/gtest.h>

#include <sys/utsname.h>

namespace Talvo::Utils {
namespace {

TEST(OSDescription, NamesLinuxAndTheKernelRelease)
{
    struct utsname system {};
    ASSERT_EQ(::uname(&system), 0);
    const std::string description = getOSDescription();
    EXPECT_EQ(description.rfind("Linux ", 0), 0u) << description;
    EXPECT_NE(description.find(system.release), std::string::npos) << description;
}

} // namespace
} // namespace Talvo::Utils
