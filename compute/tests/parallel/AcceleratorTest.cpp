/*
 * Compares views for equality to show when two of them stand for the same queue: a copied or
 * assigned view equals its source, while views created separately differ from each other and from
 * the default one, though they share a device.
 */
#include <TalvoParallel/Accelerator.h>

#include <gtest/gtest.h>

namespace Talvo::Parallel {
namespace {

TEST(AcceleratorView, CopiesOfOneViewCompareEqual)
{
    const AcceleratorView view = Accelerator().getDefaultView();
    const AcceleratorView copy = view; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_TRUE(view == copy);
    EXPECT_TRUE(Accelerator().getDefaultView() == view) << "the default view is one queue for the whole process";

    const AcceleratorView created = Accelerator().createView();
    // Starts as the default view, so the assignment has to replace a different queue.
    AcceleratorView assigned = view;
    assigned = created;
    EXPECT_TRUE(assigned == created);
}

TEST(AcceleratorView, CreatedViewsAreDistinct)
{
    const Accelerator accelerator;
    const AcceleratorView first = accelerator.createView();
    const AcceleratorView second = accelerator.createView();
    EXPECT_FALSE(first == second);
    EXPECT_FALSE(first == accelerator.getDefaultView());
    EXPECT_TRUE(first.getAccelerator() == second.getAccelerator()) << "distinct queues on one device";
}

} // namespace
} // namespace Talvo::Parallel
