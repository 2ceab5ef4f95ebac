/*
 * Checks how device handles own and share: each handle has its own implementation object, and a
 * copy gets a new one that refers to the same accelerator view. Views are compared to see where a
 * handle points, and addresses to see which object it owns. A moved-from handle throws when its
 * implementation is asked for, but can still be copied and assigned to.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>

#include <gtest/gtest.h>

namespace Talvo {
namespace {

using Parallel::Accelerator;
using Parallel::AcceleratorView;

ComputeDevice deviceOn(const AcceleratorView& view) { return ComputeDevice(std::make_unique<ComputeDeviceImpl>(view)); }

TEST(ComputeDevice, DefaultDeviceIsTheDefaultViewOfThisProcess)
{
    // The library and this program must agree on the one default view.
    EXPECT_TRUE(ComputeDevice().getImpl().view == Accelerator().getDefaultView());
}

TEST(ComputeDevice, CopiesReferToTheSameViewThroughTheirOwnImplementation)
{
    const ComputeDevice device = deviceOn(Accelerator().createView());
    const ComputeDevice copy = device;
    EXPECT_TRUE(copy.getImpl().view == device.getImpl().view);
    EXPECT_NE(&copy.getImpl(), &device.getImpl());

    ComputeDevice assigned;
    assigned = device;
    EXPECT_TRUE(assigned.getImpl().view == device.getImpl().view);
    // Shows that the assignment replaced the default view the handle started with, and that the
    // equality above is not true of just any two views.
    EXPECT_FALSE(assigned.getImpl().view == ComputeDevice().getImpl().view);
}

TEST(ComputeDevice, AdoptsTheGivenImplementation)
{
    auto impl = std::make_unique<ComputeDeviceImpl>(Accelerator().createView());
    // The address is read before the move, because the unique_ptr is null afterwards.
    const ComputeDeviceImpl* raw = impl.get();
    const ComputeDevice device(std::move(impl));
    EXPECT_EQ(&device.getImpl(), raw);
    EXPECT_EQ(impl, nullptr);

    EXPECT_THROW(ComputeDevice(std::unique_ptr<ComputeDeviceImpl>()), ArgumentNullException);
}

TEST(ComputeDevice, SelfAssignmentKeepsAWorkingHandle)
{
    const AcceleratorView view = Accelerator().createView();
    ComputeDevice device = deviceOn(view);
    ComputeDevice& alias = device;
    // An assignment that dropped the old implementation before copying from the source would lose
    // the view here, as both are the same object.
    device = alias;
    EXPECT_TRUE(device.getImpl().view == view);
    device = std::move(alias);
    EXPECT_TRUE(device.getImpl().view == view);
}

TEST(ComputeDevice, MoveLeavesTheSourceWithoutImplementation)
{
    const AcceleratorView view = Accelerator().createView();
    ComputeDevice source = deviceOn(view);
    const ComputeDevice moved = std::move(source);
    EXPECT_TRUE(moved.getImpl().view == view);

    // NOLINTBEGIN(bugprone-use-after-move)
    try {
        source.getImpl();
        FAIL() << "a moved-from handle handed out an implementation";
    } catch (const LogicException& e) {
        EXPECT_STREQ(e.what(), "No ComputeDevice implementation");
    }
    // Copying an empty handle must succeed and give another empty one; the exception comes only
    // when the implementation is used.
    const ComputeDevice copyOfMovedFrom = source;
    EXPECT_THROW(copyOfMovedFrom.getImpl(), LogicException);
    source = moved;
    EXPECT_TRUE(source.getImpl().view == view) << "assignment makes a moved-from handle usable again";
    // NOLINTEND(bugprone-use-after-move)
}

} // namespace
} // namespace Talvo
