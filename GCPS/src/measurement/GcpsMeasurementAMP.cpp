/*
 * Runs a structured-light capture on a compute device: it uploads an image set, decodes stripe
 * codes into a device cloud, and can calibrate and filter the points there. The order of calls is
 * initialize, which loads the calibration and allocates for a resolution, then setDeviceCloud,
 * then processImages. The calibration step is either folded into the last decode pass, as a kernel
 * from calibrationForRows, or run afterwards by calibrate; the reflection filter forces the second
 * form because it sits between decoding and calibration. The code and phase images and the other
 * scratch grids are shared by the stages, so each stage depends on what the previous one left in
 * them.
 */
#include "measurement/GcpsMeasurementAMP.h"

#include "GcpsText.h"
#include "ProjectorCameraCalibrationAMP.h"
#include "ProjectorCameraCalibrationMultiTempAMP.h"
#include "filters/PointTests.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>

#include <chrono>
#include <mutex>
#include <limits>

namespace Talvo {
namespace {

template <typename T>
std::unique_ptr<Parallel::Array<T, 2>> grid(int rows, int cols, const Parallel::AcceleratorView& view)
{
    return std::make_unique<Parallel::Array<T, 2>>(rows, cols, view);
}

// Adds the milliseconds since the last call to a stage's time.
class StageClock {
public:
    void charge(double& stage)
    {
        // One reading ends this stage and starts the next, so no time falls between them. A clock
        // made at 0 ms and charged at 5 ms and then at 8 ms adds 5 to the first stage and 3 to the
        // second. This is host time: device work still queued counts only if the caller waits for
        // the view first.
        const auto now = std::chrono::steady_clock::now();
        stage += std::chrono::duration<double, std::milli>(now - last).count();
        last = now;
    }

private:
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

} // namespace

// The view is built from the device, which works because device is declared before view in the
// class and so is constructed first.
GcpsMeasurementAMP::GcpsMeasurementAMP() : view(device.getImpl().view) {}

GcpsMeasurementAMP::~GcpsMeasurementAMP() = default;

void GcpsMeasurementAMP::initialize(std::uint64_t newRows, std::uint64_t newCols)
{
    if (newRows == 0)
        throw ArgumentNullException("rows");
    if (newCols == 0)
        throw ArgumentNullException("cols");
    // Device images are addressed with 32-bit element counts.
    constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int32_t>::max());
    if (newRows > limit)
        throw ArgumentOutOfRangeException("rows", newRows, std::uint64_t{1}, limit);
    // Dividing the limit keeps the check itself from overflowing, and the zero test above makes
    // the division valid. With 4096 rows the quotient is 524287, so 524287 columns pass, while
    // 524288 would give 2^31 elements and throw.
    if (newCols > limit / newRows)
        throw ArgumentOutOfRangeException("cols", newCols, std::uint64_t{1}, limit / newRows);
    Gcps::log(Gcps::Debug, __FILE__, __LINE__,
        Gcps::format("Allocating memory for images of resolution %d x %d ", newRows, newCols));
    // The size is stored before the calibration is loaded because imageSize reports it, and a
    // single-temperature calibration is prepared for that size. The flag stays false until the
    // allocation has succeeded, so after an exception setConfiguration does not reallocate the
    // image set.
    rows = std::uint32_t(newRows);
    cols = std::uint32_t(newCols);
    initialized = false;
    loadCalibration();
    view = device.getImpl().view;
    allocateForResolution();
    initialized = true;
}

std::pair<std::int32_t, std::int32_t> GcpsMeasurementAMP::imageSize() const
{
    if (rows == 0 || cols == 0)
        return {-1, -1};
    // The casts cannot overflow: initialize accepts neither a row count nor a column count above
    // the 32-bit signed maximum.
    return {std::int32_t(rows), std::int32_t(cols)};
}

void GcpsMeasurementAMP::setComputeDevice(ComputeDevice newDevice)
{
    // The view is read before newDevice is moved from. Before the first initialize the size is
    // still zero, so the allocation below returns at once and just the binding changes.
    view = newDevice.getImpl().view;
    device = std::move(newDevice);
    allocateForResolution();
}

void GcpsMeasurementAMP::allocateForResolution()
{
    if (rows < 1 || cols < 1)
        return;
    // The cast also gives null when there is no calibration object at all, so both cases end in
    // the same exception before any processing memory is replaced.
    auto* onDevice = dynamic_cast<GcpsCalibrationAMP*>(calibration.get());
    if (!onDevice)
        throw LogicException("No valid Compute device calibration method has been set");
    // A multi-temperature set that loaded nothing has no tables to build; calibrating with it
    // fails, raw captures still work.
    const auto* set = dynamic_cast<const ProjectorCameraCalibrationMultiTempAMP*>(calibration.get());
    if (!set || !set->calibrations().empty())
        onDevice->prepare(view, std::int32_t(rows), std::int32_t(cols));
    bayerFilter.prepare(rows, cols, view);

    const int r = int(rows), c = int(cols);
    maxImage = std::make_shared<DeviceImage>(rows, cols, 1, view);
    colorImage = std::make_shared<DeviceImage>(rows, cols, 3, view);
    minImage = std::make_shared<DeviceImage>(rows, cols, 1, view);
    // Assigning a new grid releases the one it replaces. The extent of codeImage is also what
    // allocatedForResolution later compares with the current size.
    codeImage = grid<std::int32_t>(r, c, view);
    phaseImage = grid<float>(r, c, view);
    spikeCorrection = grid<std::int32_t>(r, c, view);
    Gcps::log(Gcps::Debug, __FILE__, __LINE__, "Allocating Compute device memory for reflection filter");
    reflectionValues = grid<float>(r, c, view);
    reflectionPredecessor = grid<std::int32_t>(r, c, view);
    reflectionTails = grid<std::int32_t>(r + 1, c + 1, view);
    reflectionSequence = grid<std::int32_t>(r, c, view);
    reflectionMask = grid<std::int32_t>(r, c, view);
    allocateImageSet();
}

void GcpsMeasurementAMP::allocateImageSet()
{
    const std::uint16_t count = numberOfPatterns();
    Gcps::log(Gcps::Debug, __FILE__, __LINE__, Gcps::format("Allocating %d device images for processing", count));
    imageSetOnDevice = std::make_shared<DeviceImageSet>(rows, cols, count);
}

bool GcpsMeasurementAMP::allocatedForResolution() const
{
    // The pointer tests come first so that the extent is not read from a null image. Memory made
    // for 1000 x 2000 is rejected once rows has become 1200.
    return codeImage && imageSetOnDevice && codeImage->getExtent() == Parallel::Extent<2>(int(rows), int(cols));
}

void GcpsMeasurementAMP::setConfiguration(const GcpsConfiguration& next)
{
    // The old settings are copied before the base class overwrites them. The five compared
    // settings are those that trigger a new image set; a change in other settings, such as the
    // reflection filter, keeps the existing one.
    const GcpsConfiguration previous = configuration();
    const bool changed = previous.grayCodeBits() != next.grayCodeBits()
        || previous.phaseShiftSteps() != next.phaseShiftSteps() || previous.grayCodeType() != next.grayCodeType()
        || previous.patternMode() != next.patternMode() || previous.direction() != next.direction();
    // The new configuration has to be stored before allocateImageSet runs, since that takes its
    // image count from numberOfPatterns.
    GcpsMeasurement::setConfiguration(next);
    if (changed && initialized) {
        Gcps::log(
            Gcps::Debug, __FILE__, __LINE__, "Detected change in configuration - reallocating Compute device memory");
        allocateImageSet();
    }
}

// Replaces the calibration with a fresh object of the device type for the current method.
// allocateForResolution and setUpCalibration cast to these types, so the host calibration of the
// base class would be refused there.
void GcpsMeasurementAMP::applyCalibrationMethod()
{
    switch (calibrationMethod) {
    case ProjectorCamera:
        Gcps::log(
            Gcps::Debug, __FILE__, __LINE__, "Using projector camera calibration method (Compute device accelerated)");
        calibration = std::make_shared<ProjectorCameraCalibrationAMP>();
        return;
    case ProjectorCameraMultiTemp:
        Gcps::log(Gcps::Debug, __FILE__, __LINE__,
            "Using projector camera calibration method with multiple temperatures (Compute device accelerated)");
        calibration = std::make_shared<ProjectorCameraCalibrationMultiTempAMP>();
        return;
    default:
        throw RuntimeException("Illegal calibration method specified (must be: 'Polynomial' or 'ProjectorCamera')");
    }
}

// The new cloud is returned and not adopted: the caller passes it to setDeviceCloud. It has the
// extent that processImages demands.
DeviceCloud GcpsMeasurementAMP::allocateDeviceCloud()
{
    if (rows == 0 || cols == 0)
        throw RuntimeException(
            "Could not create device cloud since the number of rows and/or columns was set to zero.");
    Gcps::log(
        Gcps::Debug, __FILE__, __LINE__, Gcps::format("Allocating device cloud with resolution %d x %d", cols, rows));
    return DeviceCloud(
        std::make_shared<DeviceCloudImpl>(DeviceCloudImpl::Points(Parallel::Extent<2>(int(rows), int(cols)), view)));
}

bool GcpsMeasurementAMP::processImages(const ImageSet& imageSet, bool raw, const Filters::PointFilterSettings* filters)
{
    if (deviceCloud.rows() != rows || deviceCloud.cols() != cols)
        throw RuntimeException("Cannot process images, device cloud not set");
    // A failed initialize leaves the size of the new resolution with the memory of the old one.
    if (!allocatedForResolution())
        throw LogicException("Cannot process images, the measurement has not been initialized for this resolution");
    // The lock is held to the end of the function, including the final wait, and is released
    // during unwinding if a stage throws.
    const std::lock_guard lock(deviceCloud);
    stageTimes = StageTimes();
    const GcpsConfiguration configuration = this->configuration();
    // The reflection filter runs between the decode and the calibration, so with it the
    // calibration is a pass of its own.
    const bool reflections = configuration.reflectionFilterEnabled();
    // Dropping the filters here turns every later filter step into a no-op for raw captures, whose
    // cloud holds codes and not points.
    if (raw)
        filters = nullptr;
    // The point filters as a pass of their own, after everything else.
    const auto filterAfter = [&] {
        if (!filters)
            return;
        // Waiting before the clock starts keeps decode or calibration work still in the queue from
        // being charged to the filters.
        view.wait();
        StageClock clock;
        filterPoints(*filters);
        view.wait();
        clock.charge(stageTimes.filters);
    };
    if (configuration.grayCodeType() == GrayCodeType::LGGC) {
        Gcps::log(Gcps::Debug, __FILE__, __LINE__, "Processing LGGC patterns");
        // The calibrated flag is false for raw captures and with the reflection filter on. The
        // return value says whether the points were already filtered in that pass, so that they
        // are not filtered twice.
        const bool filtered = processLggc(configuration, imageSet, !raw && !reflections, filters);
        if (reflections) {
            filterReflections(configuration, ReflectionStage::Rows);
            if (!raw) {
                StageClock clock;
                calibrate(configuration);
                view.wait();
                clock.charge(stageTimes.calibration);
            }
        }
        if (!filtered)
            filterAfter();
        deviceCloud.markModified();
        return true;
    }
    Gcps::log(Gcps::Debug, __FILE__, __LINE__, "Processing GCPS patterns");
    // Images are stored one direction after the other. With 10 Gray code patterns and 4 phase
    // steps this is 14, so the vertical set starts at image 0 and the horizontal set at image 14.
    const int perDirection = configuration.numberOfGrayCodePatterns() + configuration.phaseShiftSteps();
    StageClock clock;
    // The attachment is a named local so that it lives until the function returns, past the wait
    // for the device at the end.
    const DeviceImageSet::Attached attached = imageSetOnDevice->attach(imageSet);
    clock.charge(stageTimes.upload);
    prepareColour(configuration, imageSet.type);
    clock.charge(stageTimes.colour);
    std::optional<RowCalibration> calibrated;
    // This has to precede the decode, because the last pass triangulates with the kernel it
    // yields. An empty result is not an error here: the separate calibration step below then runs
    // instead.
    if (!raw && !reflections) {
        calibrated = calibrationForRows(configuration);
        clock.charge(stageTimes.calibration);
    }
    const RowCalibration* const byRow = calibrated ? &*calibrated : nullptr;
    stageTimes.fused = byRow != nullptr;
    // The last pass filters the points as it writes them when it computes them.
    std::optional<Filters::PointTests> tests;
    // Filtering inside the pass needs points, so without a row calibration the tests stay empty
    // and filterAfter does the work later.
    if (filters && byRow)
        tests = Filters::PointTests::of(*filters, std::int64_t(rows), std::int64_t(cols));
    const Filters::PointTests* const inPass = tests ? &*tests : nullptr;
    if (configuration.direction() == PatternDirection::Bidirectional && !reflections) {
        const auto start = std::chrono::steady_clock::now();
        decodeBothDirections(configuration, perDirection, byRow, inPass);
        if (byRow)
            byRow->calibration->finishRows(start);
    } else if (configuration.direction() == PatternDirection::Bidirectional) {
        // This branch is taken with the reflection filter on, so byRow is null and calibration
        // follows later. The horizontal set goes first and its columns are analysed at once,
        // because the vertical decode reuses the same code and phase images. The vertical set is
        // passed as the last direction.
        decodeDirection(configuration, perDirection, 1, false, nullptr);
        if (reflections)
            filterReflections(configuration, ReflectionStage::Columns);
        const auto start = std::chrono::steady_clock::now();
        decodeDirection(configuration, 0, 0, true, byRow);
        if (reflections)
            filterReflections(configuration, ReflectionStage::RowsOfBoth);
        if (byRow)
            byRow->calibration->finishRows(start);
    } else {
        const auto start = std::chrono::steady_clock::now();
        decodeDirection(configuration, 0, 0, true, byRow, inPass);
        if (reflections)
            filterReflections(configuration, ReflectionStage::Rows);
        if (byRow)
            byRow->calibration->finishRows(start);
    }
    if (!raw && !byRow) {
        // Restarting the clock leaves out the time since the previous charge, which belongs to the
        // decode.
        clock = StageClock();
        calibrate(configuration);
        clock.charge(stageTimes.calibration);
    }
    if (!inPass)
        filterAfter();
    // The device must be done before the cloud is marked as modified and its lock released.
    view.wait();
    deviceCloud.markModified();
    return true;
}

GcpsCalibrationAMP& GcpsMeasurementAMP::setUpCalibration(const GcpsConfiguration& configuration)
{
    auto* onDevice = dynamic_cast<GcpsCalibrationAMP*>(calibration.get());
    if (!onDevice)
        throw RuntimeException("No valid AMP calibration method has been set");
    // Gives the calibration its target cloud again for each decode, since setDeviceCloud may have
    // exchanged it in between.
    onDevice->setDeviceCloud(deviceCloud);
    const GrayCodeType type = configuration.grayCodeType();
    const CodeDescription vertical = getCodeDescription(type, 0);
    const CodeDescription horizontal = getCodeDescription(type, 1);
    const bool bidirectional = configuration.direction() == PatternDirection::Bidirectional;
    const char* const stripes = bidirectional ? "Setting up calibration for Bidirectional stripes"
                                              : "Setting up calibration for uni-directional stripes";
    if (auto* single = dynamic_cast<ProjectorCameraCalibrationAMP*>(calibration.get())) {
        single->setVerticalCodeRange({vertical.startCode, vertical.endCode});
        single->setHorizontalCodeRange({horizontal.startCode, horizontal.endCode});
        Gcps::log(Gcps::Debug, __FILE__, __LINE__, stripes);
        single->setBidirectional(bidirectional);
    } else if (auto* set = dynamic_cast<ProjectorCameraCalibrationMultiTempAMP*>(calibration.get())) {
        // allocateForResolution tolerates an empty set so that raw captures work; a calibrated
        // capture is stopped here.
        if (set->calibrations().empty())
            throw RuntimeException("No calibration data loaded");
        // The temperature is set before calibrationForRows calls selectCalibration, which picks
        // the member for this decode.
        set->setTemperature(temperature);
        set->setVerticalCodeRange({vertical.startCode, vertical.endCode});
        set->setHorizontalCodeRange({horizontal.startCode, horizontal.endCode});
        Gcps::log(Gcps::Debug, __FILE__, __LINE__, stripes);
        set->setBidirectional(bidirectional);
    }
    return *onDevice;
}

void GcpsMeasurementAMP::calibrate(const GcpsConfiguration& configuration)
{
    setUpCalibration(configuration);
    calibration->computePoints();
}

std::optional<GcpsMeasurementAMP::RowCalibration> GcpsMeasurementAMP::calibrationForRows(
    const GcpsConfiguration& configuration)
{
    auto single = std::dynamic_pointer_cast<ProjectorCameraCalibrationAMP>(calibration);
    auto* set = dynamic_cast<ProjectorCameraCalibrationMultiTempAMP*>(calibration.get());
    // An empty set returns nothing instead of throwing, so the decode still runs and the later
    // calibrate call raises the error.
    if (!single && (!set || set->calibrations().empty()))
        return std::nullopt;
    setUpCalibration(configuration);
    if (set) {
        // The member is chosen once for the whole decode, as the calibration step chooses it.
        single = set->selectCalibration();
        // setUpCalibration gave the cloud to the set, so the chosen member gets it here
        // explicitly.
        single->setDeviceCloud(deviceCloud);
    }
    std::optional<Kernels::Triangulation> kernel = single->rowTriangulation();
    if (!kernel)
        return std::nullopt;
    // The shared pointer travels with the kernel and keeps the chosen calibration alive until
    // finishRows has been called on it.
    return RowCalibration{std::move(single), *kernel};
}

} // namespace Talvo
