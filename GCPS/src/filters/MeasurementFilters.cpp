// The measurement's filter operations: the reflection stages of a decode and the filters of
// the 3-D points that the camera runs after it.

#include "filters/PointFilters.h"
#include "measurement/GcpsMeasurementAMP.h"

#include "CodeTables.h"
#include "GcpsText.h"

#include <TalvoCommonCompute/DeviceCloudImpl.h>

#include <chrono>

namespace Talvo {
namespace {

// Holds the cloud's lock until the end of the scope, however it is left; marks the points
// changed when the work completed.
class FilterLock {
public:
    explicit FilterLock(DeviceCloud& cloud) : cloud(cloud) { cloud.lock(); }
    ~FilterLock() { cloud.unlock(); }
    FilterLock(const FilterLock&) = delete;
    FilterLock& operator=(const FilterLock&) = delete;

    // Call this last in the scope. If the work throws, this call is skipped: the destructor still
    // unlocks, but the cloud is not marked changed.
    void finished(const Parallel::AcceleratorView& view)
    {
        // Work queued on the view must end before the mark is set and before the destructor gives
        // up the lock.
        view.wait();
        cloud.markModified();
    }

private:
    DeviceCloud& cloud;
};

// Descending code families count down along the projector axis: their lines are analysed
// negated, so that a correct line increases.
bool descending(GrayCodeType type, int stripeSet)
{
    // For example, coordinates 30, 20, 10 along a line become -30, -20, -10 when negated, which
    // the search for the longest increasing run keeps whole.
    const CodeDescription code = getCodeDescription(type, stripeSet);
    return code.startCode > code.endCode;
}

} // namespace

void GcpsMeasurementAMP::runPointFilters(const Filters::PointFilterSettings& settings)
{
    FilterLock lock(deviceCloud);
    filterPoints(settings);
    lock.finished(deviceCloud.getImpl().cloud.getAcceleratorView());
}

// Takes no lock and sets no mark; both are left to the caller, as in runPointFilters.
void GcpsMeasurementAMP::filterPoints(const Filters::PointFilterSettings& settings)
{
    DeviceCloudImpl::Points& points = deviceCloud.getImpl().cloud;
    const Parallel::Extent<2> extent = points.getExtent();
    if (settings.outliers) {
        // The scratch is kept between calls and replaced only when the cloud's extent changes,
        // because the filter throws on a mismatch. It needs no clearing: the filter decides rows
        // 16, 32 and so on into it while the band above still reads them, and a second pass reads
        // back only those rows.
        if (!outlierDecisions || outlierDecisions->getExtent() != extent)
            outlierDecisions = std::make_unique<Parallel::Array<std::uint8_t, 2>>(extent, points.getAcceleratorView());
        const Parallel::ArrayView<std::uint8_t, 2> keep(*outlierDecisions);
        Filters::filterPoints(points.getAcceleratorView(), points, &keep, settings);
    } else {
        // Without the outlier test no row has to wait for the one above, so no scratch is passed.
        Filters::filterPoints(points.getAcceleratorView(), points, nullptr, settings);
    }
}

void GcpsMeasurementAMP::applyOutlierFilter(float threshold)
{
    Filters::PointFilterSettings settings;
    settings.outliers = true;
    settings.outlierThreshold = threshold;
    runPointFilters(settings);
}

void GcpsMeasurementAMP::invalidateBorders(
    std::uint32_t top, std::uint32_t bottom, std::uint32_t left, std::uint32_t right)
{
    // The cloud is marked changed even when the bands are empty and the filter returns early.
    FilterLock lock(deviceCloud);
    DeviceCloudImpl::Points& points = deviceCloud.getImpl().cloud;
    Filters::invalidateBorders(points.getAcceleratorView(), points, top, bottom, left, right);
    lock.finished(points.getAcceleratorView());
}

void GcpsMeasurementAMP::applyDepthAndContrastFilter(float minZ, float maxZ, float contrastThreshold)
{
    Filters::PointFilterSettings settings;
    settings.depthAndContrast = true;
    settings.minZ = minZ;
    settings.maxZ = maxZ;
    settings.contrastThreshold = contrastThreshold;
    runPointFilters(settings);
}

void GcpsMeasurementAMP::applyPointFilters(bool outlierEnabled, float outlierThreshold, std::uint32_t top,
    std::uint32_t bottom, std::uint32_t left, std::uint32_t right, float minZ, float maxZ, float contrastThreshold)
{
    // The values follow the field order of PointFilterSettings, and the literal true switches on
    // the depth and contrast test. All tests share one pass that decides from the unfiltered
    // cloud, whereas separate calls would each see the points removed by the one before.
    runPointFilters({outlierEnabled, outlierThreshold, top, bottom, left, right, true, minZ, maxZ, contrastThreshold});
}

// Runs inside processImages, which holds the cloud's lock.
void GcpsMeasurementAMP::filterReflections(const GcpsConfiguration& configuration, ReflectionStage stage)
{
    // Earlier work on the view ends here, so that the measured time covers this stage alone.
    view.wait();
    const auto start = std::chrono::steady_clock::now();
    DeviceCloudImpl::Points& points = deviceCloud.getImpl().cloud;
    const Filters::ReflectionScratch scratch{reflectionValues->data(), reflectionPredecessor->data(),
        reflectionTails->data(), reflectionSequence->data(), reflectionMask->data()};
    const GrayCodeType type = configuration.grayCodeType();
    const char* text = "Reflection filter applied in %.3f seconds";
    // Columns removes nothing: it leaves a vote of 1 in the mask for each point it keeps.
    // RowsOfBoth adds the row votes and requires 2, so Columns must run before it on the same
    // mask. Rows clears the mask first and requires only its own vote.
    switch (stage) {
    case ReflectionStage::Columns:
        // Stripe set 1 gives the direction of y down a column, set 0 that of x along a row.
        Filters::analyzeColumnReflections(view, points, scratch, descending(type, 1));
        text = "Horizontal reflection filter applied in %.3f seconds";
        break;
    case ReflectionStage::RowsOfBoth:
        Filters::filterRowReflections(view, points, scratch, descending(type, 0), true, 2);
        text = "Vertical reflection filter applied in %.3f seconds";
        break;
    case ReflectionStage::Rows:
        Filters::filterRowReflections(view, points, scratch, descending(type, 0), false, 1);
        break;
    }
    view.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Adds up in milliseconds, so a column stage and the row stage after it both count.
    stageTimes.reflection += seconds * 1000.0;
    Gcps::log(Gcps::Debug, __FILE__, __LINE__, Gcps::format(text, seconds));
}

} // namespace Talvo
