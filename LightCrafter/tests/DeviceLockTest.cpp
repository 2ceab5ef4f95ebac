#include "DeviceLock.h"

#include "OtherProcess.h"

#include <TalvoTesting/SimulatedHidBackend.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo::Projector {
namespace {

// The simulated controllers bring a private lock folder; these tests use only the folder.
class DeviceLockTest : public ::testing::Test {
protected:
    Talvo::Testing::SimulatedControllers controllers{0};
    const std::filesystem::path& folder() const { return controllers.lockDirectory(); }
};

TEST_F(DeviceLockTest, OneHolderPerDevicePathInThisProcess)
{
    auto first = DeviceLock::acquire(folder(), "/dev/hidraw1");
    ASSERT_TRUE(first);
    EXPECT_FALSE(DeviceLock::acquire(folder(), "/dev/hidraw1"));
    EXPECT_TRUE(DeviceLock::acquire(folder(), "/dev/hidraw2"));

    auto moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(DeviceLock::acquire(folder(), "/dev/hidraw1")) << "the moved-to lock still holds";
    {
        auto gone = std::move(moved);
    }
    EXPECT_TRUE(DeviceLock::acquire(folder(), "/dev/hidraw1"));
}

TEST_F(DeviceLockTest, AnotherProcessHoldsUntilItLetsGo)
{
    {
        Testing::LockInOtherProcess other(folder(), "sim:0");
        ASSERT_TRUE(other.holds());
        EXPECT_FALSE(DeviceLock::acquire(folder(), "sim:0"));
    }
    EXPECT_TRUE(DeviceLock::acquire(folder(), "sim:0"));
}

TEST_F(DeviceLockTest, LockFileNamesKeepPathsApart)
{
    EXPECT_EQ(DeviceLock::lockFile(folder(), "/dev/hidraw1"), folder() / "talvo-dlpc350-_2Fdev_2Fhidraw1.lock");
    EXPECT_NE(DeviceLock::lockFile(folder(), "a/b"), DeviceLock::lockFile(folder(), "a_b"));
    EXPECT_EQ(DeviceLock::lockFile(folder(), "../x").parent_path(), folder());
}

TEST_F(DeviceLockTest, RefusesWhenTheLockFileCannotBeMade)
{
    EXPECT_FALSE(DeviceLock::acquire(folder() / "missing", "sim:0"));
    // A link in place of the lock file is not followed.
    std::filesystem::create_symlink(folder() / "elsewhere", DeviceLock::lockFile(folder(), "sim:1"));
    EXPECT_FALSE(DeviceLock::acquire(folder(), "sim:1"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "elsewhere"));
}

// A device node is locked on itself: only its users can hold the lock. A user outside the
// device's group can neither open the device nor make a file in a folder that everyone may
// write stand for it, and the device's users still keep each other out.
TEST(DeviceLockAccess, OnlyUsersOfTheDeviceCanHoldItsLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "Needs root, to run a second process as the user 65534";
    const Talvo::Testing::TemporaryFolder base;
    // A folder like /run/lock, and a device that only its owner may open, as a hidraw node
    // of a group the other user is not in.
    const auto folder = base.path() / "lock";
    const auto device = (base.path() / "hidraw0").string();
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const int fd = ::open(device.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    {
        Testing::LockInOtherProcess outsider(folder, device, 65534);
        ASSERT_TRUE(outsider.becameTheUser());
        EXPECT_TRUE(DeviceLock::acquire(folder, device)) << "a user who cannot open the device holds its lock";
    }
    {
        Testing::LockInOtherProcess user(folder, device);
        ASSERT_TRUE(user.holds());
        EXPECT_FALSE(DeviceLock::acquire(folder, device));
    }
    EXPECT_TRUE(DeviceLock::acquire(folder, device));
}

} // namespace
} // namespace Talvo::Projector
