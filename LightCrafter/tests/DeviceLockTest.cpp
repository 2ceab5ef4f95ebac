#include "DeviceLock.h"

#include "OtherProcess.h"

#include <TalvoTesting/SimulatedHidBackend.h>

#include <gtest/gtest.h>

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

} // namespace
} // namespace Talvo::Projector
