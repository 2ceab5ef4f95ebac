/*
 * Tests listing, opening and losing DLPC350 controllers over USB against simulated ones named
 * sim:0, sim:1 and so on. A controller is listed only while it is plugged in and neither this
 * process nor another one holds its lock, so the tests take and drop locks through scopes and then
 * enumerate again. SimulatedControllers must exist before a path is opened and must outlive the
 * handles.
 */
#include "DLPC350MultiUSB.h"

#include "DLPC350Commands.h"
#include "OtherProcess.h"
#include "SimulatedDevice.h"

#include <gtest/gtest.h>

namespace Talvo::Projector {
namespace {

using Talvo::Testing::DLPC350Fault;
using Talvo::Testing::SimulatedControllers;

TEST(DLPC350MultiUSBTest, EnumerationListsOnlyControllersThatCanBeOpenedNow)
{
    {
        SimulatedControllers none(0);
        EXPECT_TRUE(DLPC350MultiUSB::enumerateOpenable().empty());
    }
    SimulatedControllers two(2);
    EXPECT_EQ(DLPC350MultiUSB::enumerateOpenable(), std::vector<std::string>({"sim:0", "sim:1"}));
    {
        // This handle lives for the block only. Its end frees sim:0, which the next block needs in
        // order to find it listed again.
        auto held = DLPC350MultiUSB::create("sim:0", Testing::shortTiming());
        ASSERT_TRUE(held);
        EXPECT_EQ(DLPC350MultiUSB::enumerateOpenable(), std::vector<std::string>{"sim:1"});
        EXPECT_FALSE(DLPC350MultiUSB::create("sim:0", Testing::shortTiming())) << "one object per controller";
    }
    {
        Testing::LockInOtherProcess other(two.lockDirectory(), "sim:1");
        ASSERT_TRUE(other.holds());
        EXPECT_EQ(DLPC350MultiUSB::enumerateOpenable(), std::vector<std::string>{"sim:0"});
    }
    two.controller(0).unplug();
    EXPECT_EQ(DLPC350MultiUSB::enumerateOpenable(), std::vector<std::string>{"sim:1"});
    // The HID library is up only while controller objects or an enumeration need it.
    EXPECT_EQ(two.hid().initializations(), two.hid().shutdowns());
}

TEST(DLPC350MultiUSBTest, OpeningNeedsTheFirmwareLabelAndGivesTheControllerBackOnFailure)
{
    SimulatedControllers controllers;
    controllers.controller().inject(DLPC350Fault::ErrorFlag, 0x1AFF);
    EXPECT_FALSE(DLPC350MultiUSB::create("sim:0", Testing::shortTiming()));
    EXPECT_FALSE(DLPC350MultiUSB::create("sim:7", Testing::shortTiming()));
    // The injected fault was spent on the first create(). This one succeeds only if that failed
    // attempt let go of the controller.
    auto device = DLPC350MultiUSB::create("sim:0", Testing::shortTiming());
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->isResponding());
    EXPECT_EQ(device->path(), "sim:0");
    EXPECT_EQ(controllers.controller().messages().back().code, 0x1AFF);
}

TEST(DLPC350MultiUSBTest, UnpluggedControllerStopsRespondingAndIsReleased)
{
    SimulatedControllers controllers;
    auto device = DLPC350MultiUSB::create("sim:0", Testing::shortTiming());
    ASSERT_TRUE(device);
    controllers.controller().unplug();
    EXPECT_FALSE(device->isResponding());
    EXPECT_EQ(DLPC350::setPowerMode(device->context(), 0), -1);
    EXPECT_FALSE(device->isOpen());
    controllers.controller().replug();
    EXPECT_EQ(DLPC350::setPowerMode(device->context(), 0), -1) << "a closed object never reopens";
    // device is still alive here, so the lock went when the object closed, not in its destructor.
    EXPECT_TRUE(DLPC350MultiUSB::create("sim:0", Testing::shortTiming())) << "the closed object gave up its lock";
}

} // namespace
} // namespace Talvo::Projector
