/*
 * Checks that errno 0 gives no text, and that reading the text of ENOENT leaves errno as it was.
 */
#include <TalvoUtils/TalvoUtils.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace Talvo::Utils {
namespace {

TEST(SystemError, TheTextOfTheLastErrorOrNothing)
{
    errno = 0;
    EXPECT_EQ(getLastErrorText(), "");
    errno = ENOENT;
    EXPECT_EQ(getLastErrorText(), std::strerror(ENOENT));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
} // namespace Talvo::Utils
