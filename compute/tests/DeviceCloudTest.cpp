/*
 * Checks the contents and ownership of device clouds: uploads, clones and downloads keep every
 * byte, handle copies share points, and deep copies do not. Host clouds with awkward float values
 * are sent through the device and compared as bytes, while addresses show whether storage was
 * shared, moved or copied. Further tests cover empty handles, sizes without points, the view that
 * points live on, and the modification stamp. The move test uses a second thread, because the move
 * must wait for the source's lock.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoParallel/ParallelForEach.h>
#include <TalvoTesting/ThreadState.h>

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <ostream>
#include <string>
#include <utility>

namespace Talvo {
namespace {

using Parallel::Accelerator;
using Parallel::AcceleratorView;

// Every point distinct, with the float values a byte-wise copy must keep: a NaN with payload,
// negative zero, infinities and denormals.
PointCloud makePointCloud(std::size_t rows, std::size_t cols)
{
    // Both dimensions must be at least 2, because the special values at the end go to the four
    // points of the upper left 2 x 2 corner.
    PointCloud cloud(rows, cols);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            Point& p = cloud(r, c);
            p.x = float(r) + 0.25f;
            p.y = float(c) - 0.5f;
            // The factor is the row-major index of the point: in a 3 x 5 cloud, point (2, 4) gets
            // 14 * 0.001, about 0.014.
            p.z = float(r * cols + c) * 1.0e-3f;
            p.contrast = -float(c);
            // The row goes into the top byte and the column below it, so (2, 3) gives 0x02000003.
            // From row 256 on the unsigned product wraps and the top byte repeats, but x still
            // tells such rows apart.
            p.rgba = 0x01000000u * std::uint32_t(r) + std::uint32_t(c);
        }
    }
    // These replace the regular values, so they must come after the loops.
    cloud(0, 0).x = std::bit_cast<float>(0x7fc01234u);
    cloud(0, 1).y = -0.0f;
    cloud(1, 0).z = std::numeric_limits<float>::infinity();
    cloud(1, 1).contrast = std::numeric_limits<float>::denorm_min();
    return cloud;
}

bool sameBytes(const PointCloud& a, const PointCloud& b)
{
    // Comparing floats with == would reject equal NaNs and accept 0.0 for -0.0, so the bytes are
    // compared. The dimensions are checked first: they keep memcmp within both clouds and tell a 2
    // x 3 cloud from a 3 x 2 one.
    return a.height() == b.height() && a.width() == b.width()
        && std::memcmp(a.dataPtr(), b.dataPtr(), a.size() * sizeof(Point)) == 0;
}

// Writes one point on the device, as the system's kernels do.
void writeOnDevice(DeviceCloud& cloud, int row, int col, const std::function<void(Point&)>& change)
{
    // Neither takes the lock nor marks the cloud as modified, so it suits only tests in which no
    // other thread uses the cloud.
    DeviceCloudImpl& impl = cloud.getImpl();
    const Parallel::ArrayView<Point, 2> points(impl.cloud);
    // An extent of one runs the kernel once; the point to change comes from row and col, not from
    // the kernel's index.
    Parallel::parallelForEach(
        impl.cloud.getAcceleratorView(), Parallel::Extent<1>(1), [&](Parallel::Index<1>) { change(points(row, col)); });
}

ComputeDevice deviceOn(const AcceleratorView& view) { return ComputeDevice(std::make_unique<ComputeDeviceImpl>(view)); }

// One operation to try on a handle without an implementation; the name becomes part of the test's
// name.
struct EmptyHandleCase {
    const char* name;
    std::function<void(DeviceCloud&)> operation;
};

void PrintTo(const EmptyHandleCase& value, std::ostream* os) { *os << value.name; }

class DeviceCloudEmptyHandle : public ::testing::TestWithParam<EmptyHandleCase> {};

TEST_P(DeviceCloudEmptyHandle, ThrowsNoImplementation)
{
    DeviceCloud cloud;
    try {
        // Results are ignored, as the call must throw. An exception of another type passes the
        // handler below and fails the test too.
        GetParam().operation(cloud);
        FAIL() << "no exception";
    } catch (const LogicException& e) {
        EXPECT_STREQ(e.what(), "No DeviceCloud implementation");
    }
}

// The list leaves out isEmpty, which is allowed on an empty handle. The getImplConst case uses
// as_const to reach the const overload, which a plain call on this reference would not choose.
INSTANTIATE_TEST_SUITE_P(Operations, DeviceCloudEmptyHandle,
    ::testing::Values(EmptyHandleCase{"clone", [](DeviceCloud& c) { c.clone(); }},
        EmptyHandleCase{"rows", [](DeviceCloud& c) { c.rows(); }},
        EmptyHandleCase{"cols", [](DeviceCloud& c) { c.cols(); }},
        EmptyHandleCase{"copyToCPU", [](DeviceCloud& c) { c.copyToCPU(); }},
        EmptyHandleCase{"getImpl", [](DeviceCloud& c) { c.getImpl(); }},
        EmptyHandleCase{"getImplConst", [](DeviceCloud& c) { std::as_const(c).getImpl(); }},
        EmptyHandleCase{"lock", [](DeviceCloud& c) { c.lock(); }},
        EmptyHandleCase{"tryLock", [](DeviceCloud& c) { c.tryLock(); }},
        EmptyHandleCase{"tryLockFor", [](DeviceCloud& c) { c.tryLockFor(std::chrono::milliseconds(20)); }},
        EmptyHandleCase{"unlock", [](DeviceCloud& c) { c.unlock(); }},
        EmptyHandleCase{"markModified", [](DeviceCloud& c) { c.markModified(); }},
        EmptyHandleCase{"getModificationCount", [](DeviceCloud& c) { c.getModificationCount(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceCloud, EmptyHandlesCopyAssignAndReportEmpty)
{
    DeviceCloud empty;
    EXPECT_TRUE(empty.isEmpty());
    DeviceCloud copy = empty;
    EXPECT_TRUE(copy.isEmpty());
    DeviceCloud full(makePointCloud(2, 2));
    EXPECT_FALSE(full.isEmpty());
    // Assigning an empty handle drops the reference to the cloud and leaves nothing behind to use.
    full = empty;
    EXPECT_TRUE(full.isEmpty());
}

TEST(DeviceCloud, UploadCloneAndDownloadKeepEveryByte)
{
    // A small cloud, and one large enough for the host cloud to be made on several threads.
    for (const auto& [rows, cols] : {std::pair<std::size_t, std::size_t>{3, 5}, {700, 1000}}) {
        // Names the size in a failure message, since both sizes run through the same checks.
        SCOPED_TRACE(rows);
        const PointCloud host = makePointCloud(rows, cols);
        DeviceCloud cloud(host);
        EXPECT_EQ(cloud.rows(), rows);
        EXPECT_EQ(cloud.cols(), cols);
        EXPECT_TRUE(sameBytes(cloud.copyToCPU(), host));

        DeviceCloud clone = cloud.clone();
        EXPECT_TRUE(sameBytes(clone.copyToCPU(), host));
        // Equal bytes alone would also be seen if the clone shared the source's points; different
        // addresses rule that out.
        EXPECT_NE(clone.getImpl().cloud.data(), cloud.getImpl().cloud.data());
    }
}

TEST(DeviceCloud, CopiesShareThePointsAndClonesDoNot)
{
    const PointCloud host = makePointCloud(4, 3);
    DeviceCloud cloud(host);
    DeviceCloud shared = cloud;
    // Made before any write, so it starts from the same bytes as the source, and each later write
    // must show on one side only.
    DeviceCloud clone = cloud.clone();

    writeOnDevice(clone, 2, 1, [](Point& p) { p.x = 1234.0f; });
    EXPECT_TRUE(sameBytes(cloud.copyToCPU(), host)) << "writing the clone changed the source";

    writeOnDevice(shared, 3, 2, [](Point& p) { p.z = -7.0f; });
    // The expected result is built on a clone of the host cloud, because the unchanged original is
    // needed again for the other expectation below.
    PointCloud expectedShared = host.clone();
    expectedShared(3, 2).z = -7.0f;
    // The write went through one handle and is read through the other.
    EXPECT_TRUE(sameBytes(cloud.copyToCPU(), expectedShared));
    PointCloud expectedClone = host.clone();
    expectedClone(2, 1).x = 1234.0f;
    EXPECT_TRUE(sameBytes(clone.copyToCPU(), expectedClone));
}

TEST(DeviceCloud, ACopyToTheHostIsIndependentOfTheDevicePoints)
{
    DeviceCloud cloud(makePointCloud(2, 3));
    PointCloud host = cloud.copyToCPU();
    writeOnDevice(cloud, 0, 0, [](Point& p) { p.y = 99.0f; });
    // The point was made with y = 0 - 0.5 = -0.5, and the later write of 99 on the device must not
    // reach the host copy.
    EXPECT_NE(host(0, 0).y, 99.0f);
}

TEST(DeviceCloud, PointsLiveOnTheViewTheyWereMadeOn)
{
    const AcceleratorView own = Accelerator().createView();
    // A second view is needed to show that the comparison can fail; with one view alone, equality
    // would prove little.
    const AcceleratorView other = Accelerator().createView();
    const ComputeDevice device = deviceOn(own);
    const ComputeDevice elsewhere = deviceOn(other);
    const PointCloud host = makePointCloud(2, 2);

    const DeviceCloud onDevice(host, device);
    EXPECT_TRUE(onDevice.getImpl().cloud.getAcceleratorView() == own);
    EXPECT_FALSE(onDevice.getImpl().cloud.getAcceleratorView() == other) << "distinct views compare unequal";
    EXPECT_TRUE(onDevice.clone().getImpl().cloud.getAcceleratorView() == own);
    // Takes the deep-copy constructor, which must put the new points on the source's view and not
    // on the default one.
    EXPECT_TRUE(DeviceCloud(onDevice.getImpl()).getImpl().cloud.getAcceleratorView() == own);

    // Without a device the points go to the default view, whatever devices exist.
    const DeviceCloud onDefault(host);
    EXPECT_TRUE(onDefault.getImpl().cloud.getAcceleratorView() == Accelerator().getDefaultView());
    // A default ComputeDevice and an upload without a device must agree on the view.
    EXPECT_TRUE(onDefault.getImpl().cloud.getAcceleratorView() == ComputeDevice().getImpl().view);
}

struct EmptyUpload {
    const char* name;
    std::size_t rows, cols;
};

void PrintTo(const EmptyUpload& value, std::ostream* os) { *os << value.name; }

class DeviceCloudEmptyUpload : public ::testing::TestWithParam<EmptyUpload> {};

TEST_P(DeviceCloudEmptyUpload, FailsWithTheRuntimeError)
{
    // A single zero dimension is enough to leave no points, so 0 x 7 and 7 x 0 must be refused
    // just like 0 x 0.
    const PointCloud host(GetParam().rows, GetParam().cols);
    try {
        const DeviceCloud cloud(host, ComputeDevice());
        FAIL() << "a cloud was made";
    } catch (const std::runtime_error& e) {
        // The text is compared exactly, so changing the message in the implementation breaks this
        // test.
        EXPECT_STREQ(e.what(), "Invalid - values for each dimension must be > 0");
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeviceCloudEmptyUpload,
    ::testing::Values(EmptyUpload{"NoPoints", 0, 0}, EmptyUpload{"NoRows", 0, 7}, EmptyUpload{"NoColumns", 7, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The braces matter: with parentheses the statement would declare a function named PointCloud, and
// nothing would be constructed or thrown.
TEST(DeviceCloud, DefaultPointCloudCannotBeUploaded) { EXPECT_THROW(DeviceCloud{PointCloud()}, std::runtime_error); }

TEST(DeviceCloud, AdoptsAFreshImplementationWithoutCopying)
{
    const AcceleratorView view = Accelerator().createView();
    // The points are never given values, because only addresses, sizes and the lock are looked at
    // here.
    auto impl = std::make_shared<DeviceCloudImpl>(DeviceCloudImpl::Points(1200, 1920, view));
    const Point* points = impl->cloud.data();
    // Passes a copy of the shared_ptr, so impl stays usable for the address comparison below.
    DeviceCloud cloud(impl);
    EXPECT_EQ(cloud.getImpl().cloud.data(), points);
    EXPECT_EQ(&cloud.getImpl(), impl.get());
    EXPECT_EQ(cloud.rows(), 1200u);
    EXPECT_EQ(cloud.cols(), 1920u);
    EXPECT_TRUE(cloud.tryLock()) << "a new cloud's lock is free";
    cloud.unlock();

    // An empty handle comes from the default constructor; adopting a null pointer is an error and
    // is reported at once, not at first use.
    EXPECT_THROW(DeviceCloud(std::shared_ptr<DeviceCloudImpl>()), ArgumentNullException);
}

TEST(DeviceCloud, CopyingConstructorMakesADeepCopyOnTheSameView)
{
    const AcceleratorView view = Accelerator().createView();
    const PointCloud host = makePointCloud(2, 3);
    const DeviceCloudImpl source(
        DeviceCloudImpl::Points(Parallel::Extent<2>(2, 3), host.dataPtr(), host.dataPtr() + host.size(), view));
    // The source is const, so this can only be the constructor that copies the points, not one
    // that takes them over.
    DeviceCloud copy(source);
    EXPECT_NE(copy.getImpl().cloud.data(), source.cloud.data());
    EXPECT_TRUE(copy.getImpl().cloud.getAcceleratorView() == view);
    EXPECT_TRUE(sameBytes(copy.copyToCPU(), host));
}

TEST(DeviceCloudImpl, RefusesAnArrayWithoutPoints)
{
    DeviceCloudImpl::Points points(2, 2, Accelerator().getDefaultView());
    DeviceCloudImpl::Points taken = std::move(points);
    // The move left the first array without points, and the constructor must notice this from its
    // extent. A default array is refused in the same way.
    EXPECT_THROW(DeviceCloudImpl{std::move(points)}, std::runtime_error); // NOLINT(bugprone-use-after-move)
    EXPECT_THROW(DeviceCloudImpl{DeviceCloudImpl::Points()}, std::runtime_error);
}

TEST(DeviceCloudImpl, MoveWaitsForTheSourcesLock)
{
    DeviceCloudImpl source(DeviceCloudImpl::Points(2, 2, Accelerator().getDefaultView()));
    const Point* points = source.cloud.data();
    source.mutex.lock();
    // Zero means that the other thread has not started yet; it stores its id just before it begins
    // the move.
    std::atomic<pid_t> moverId{0};
    // The async policy forces a separate thread. A deferred task would run only in get(), and the
    // loop below would wait forever for the id.
    auto moved = std::async(std::launch::async, [&] {
        moverId = Testing::currentThreadId();
        return std::make_unique<DeviceCloudImpl>(std::move(source));
    });
    while (moverId == 0)
        std::this_thread::yield();
    // Sleeping shows that the move is blocked on the lock. The predicate ends the wait if the move
    // finishes instead, so a move that ignores the lock fails the test rather than hanging it.
    EXPECT_TRUE(Testing::waitUntilAsleep(moverId, [&] {
        return moved.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << "the array moved while the source was locked";
    // Must come before get(), which would otherwise wait for a thread that is itself waiting for
    // this lock.
    source.mutex.unlock();
    const std::unique_ptr<DeviceCloudImpl> target = moved.get();
    // The same address shows that the array was moved and no points were copied.
    EXPECT_EQ(target->cloud.data(), points);
    EXPECT_TRUE(target->mutex.tryLock()) << "the new lock starts free";
    EXPECT_TRUE(source.mutex.tryLock()) << "the source's lock was released";
}

TEST(DeviceCloud, ModificationCountChangesWithThePointsOnly)
{
    DeviceCloud cloud(makePointCloud(2, 2));
    const DeviceCloud shared = cloud;
    // Stamps are drawn from one counter for the whole process, so the test compares them for being
    // equal or different and expects no particular number or step.
    const std::uint64_t first = cloud.getModificationCount();
    EXPECT_EQ(shared.getModificationCount(), first);

    cloud.lock();
    cloud.unlock();
    // Takes and releases the lock inside, and must leave the stamp alone just as the bare lock and
    // unlock do.
    cloud.copyToCPU();
    EXPECT_EQ(cloud.getModificationCount(), first) << "reading is no change";

    cloud.markModified();
    // Read through the other handle, because the stamp belongs to the shared implementation.
    EXPECT_NE(shared.getModificationCount(), first);

    const DeviceCloud clone = cloud.clone();
    const DeviceCloud other(makePointCloud(2, 2));
    // The clone has the same points but draws a stamp of its own, so a stamp remembered for one
    // cloud cannot match the other.
    EXPECT_NE(clone.getModificationCount(), cloud.getModificationCount()) << "another cloud never has the same count";
    EXPECT_NE(other.getModificationCount(), cloud.getModificationCount());
}

} // namespace
} // namespace Talvo
