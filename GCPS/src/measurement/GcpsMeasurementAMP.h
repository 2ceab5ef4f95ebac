#pragma once

#include "CodeTables.h"
#include "Triangulation.h"
#include "measurement/BayerFilter.h"
#include "measurement/DeviceImage.h"
#include "measurement/GcpsMeasurement.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommonCompute/ComputeDevice.h>
#include <TalvoCommonCompute/DeviceCloud.h>
#include <TalvoParallel/Accelerator.h>
#include <TalvoParallel/Array.h>
#include <TalvoParallel/CpuLevel.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace Talvo {

namespace Filters {
struct PointFilterSettings;
struct PointTests;
} // namespace Filters

class GcpsCalibrationAMP;
class ProjectorCameraCalibrationAMP;

// The structured-light measurement on a compute device. initialize allocates all device
// memory for a camera resolution; every processImages then uploads one image set and decodes
// it into the device cloud set with setDeviceCloud (and, unless raw, calibrates it there),
// holding the cloud's lock until the device has finished.
class GcpsMeasurementAMP : public GcpsMeasurement {
public:
    GcpsMeasurementAMP();
    ~GcpsMeasurementAMP() override;

    // Loads the calibration and allocates everything for rows x cols on the current device.
    // ArgumentNullException for a zero size.
    void initialize(std::uint64_t rows, std::uint64_t cols);
    // Rebinds to the device; after initialize, the calibration tables and all device memory
    // move there.
    void setComputeDevice(ComputeDevice device);
    ComputeDevice computeDevice() const { return device; }

    // A new cloud of the measurement's resolution on its view.
    DeviceCloud allocateDeviceCloud();
    void setDeviceCloud(DeviceCloud cloud) { deviceCloud = std::move(cloud); }
    void setTemperature(double value) { temperature = value; }
    // Takes effect at the next initialize or setComputeDevice.
    void setBayerLayout(std::uint32_t layout) { bayerFilter.setLayout(layout); }
    // The images uploaded by the last decode.
    std::shared_ptr<DeviceImageSet> deviceImageSet() const { return imageSetOnDevice; }

    // Decodes the set into the device cloud; unless `raw`, turns the codes into points and, given
    // `filters`, filters them, with the result of applyPointFilters with those settings after the
    // decode. Where the decode's last pass computes the points row by row (calibrated, without
    // the reflection filter) it filters each row as it writes it, else the filters follow.
    // Returns true; failures throw, and the cloud's lock is free again.
    bool processImages(const ImageSet& imageSet, bool raw, const Filters::PointFilterSettings* filters = nullptr);
    using GcpsMeasurement::processImages;

    // The filters of the 3-D points, on the cloud set with setDeviceCloud, each under the cloud's
    // lock until the device has finished. A removed point gets NaN in x, y and z.
    // Removes points whose lower or right neighbour is farther than `threshold` or not measured;
    // the last row and column stay.
    void applyOutlierFilter(float threshold);
    // Removes bands of the given widths, in pixels, along the four edges.
    void invalidateBorders(std::uint32_t top, std::uint32_t bottom, std::uint32_t left, std::uint32_t right);
    // Keeps only points with contrast >= contrastThreshold and minZ <= z <= maxZ.
    void applyDepthAndContrastFilter(float minZ, float maxZ, float contrastThreshold);
    // The filters a capture runs, in one pass with the result of running them in this order:
    // the outlier filter when enabled, the bands, the depth-and-contrast filter.
    void applyPointFilters(bool outlierEnabled, float outlierThreshold, std::uint32_t top, std::uint32_t bottom,
        std::uint32_t left, std::uint32_t right, float minZ, float maxZ, float contrastThreshold);

    // Reallocates the device image set when the number of images may have changed.
    void setConfiguration(const GcpsConfiguration& configuration) override;
    void applyCalibrationMethod() override;

    // Wall-clock milliseconds of the stages of the last decode (0 for stages it did not run).
    // Without the reflection filter a calibrated decode triangulates each row of its last
    // direction as soon as it has decoded it (and removed its spikes along the rows): that pass
    // is charged to decode, and calibration holds only the choice of the calibration (with a
    // multi-temperature set, the interpolation of its tables). `fused` says it ran so. A
    // bidirectional decode without the reflection filter decodes both directions and removes
    // their spikes in one pass, charged to decode, calibrated or not. `filters` holds the point
    // filters' pass after the decode, when they did not run in its last pass.
    struct StageTimes {
        double upload = 0.0;
        double colour = 0.0;
        double decode = 0.0;
        double spikes = 0.0;
        double calibration = 0.0;
        double reflection = 0.0;
        double filters = 0.0;
        bool fused = false;
    };
    const StageTimes& lastStageTimes() const { return stageTimes; }

    // Scratch of the decoding, for the filters and for tests; null before initialize.
    Parallel::Array<std::int32_t, 2>* codes() const { return codeImage.get(); }
    Parallel::Array<float, 2>* phases() const { return phaseImage.get(); }
    const DeviceImage* colours() const { return colorImage.get(); }

protected:
    // The resolution of the last initialize, once it is given.
    std::pair<std::int32_t, std::int32_t> imageSize() const override;

private:
    // Calibration tables, colour cells and all processing memory for rows x cols.
    void allocateForResolution();
    void allocateImageSet();
    // True when the processing memory exists for the current resolution.
    bool allocatedForResolution() const;

    // The decode's passes are compiled once per processor level, each level's copy in a
    // translation unit of its own (DecodingKernels.cpp): a member with `At` runs its level's code,
    // the member without it the active level's.

    // Colour image (and for the diamond code the minimum and maximum images) of the upload.
    void prepareColour(const GcpsConfiguration& configuration, ImageType type);
    template <Parallel::CpuLevel> void prepareColourAt(const GcpsConfiguration& configuration, ImageType type);
    template <Parallel::CpuLevel> void computeMinMaxAt(int first, int count);
    // The calibration step run on each row by the pass that decodes it.
    struct RowCalibration {
        std::shared_ptr<ProjectorCameraCalibrationAMP> calibration;
        Kernels::Triangulation kernel;
    };

    // Decodes one direction from the images starting at `first` into x (stripe set 0) or y
    // (stripe set 1) of the cloud, with its spike removal when enabled and, given `byRow`, the
    // calibration of every row. `last` says that no later direction of the decode writes over the
    // points' other fields.
    // With `filters` (only for the last direction, with `byRow`) the points are filtered as the
    // pass writes them.
    void decodeDirection(const GcpsConfiguration& configuration, int first, int stripeSet, bool last,
        const RowCalibration* byRow, const Filters::PointTests* filters = nullptr);
    template <Parallel::CpuLevel>
    void decodeDirectionAt(const GcpsConfiguration& configuration, int first, int stripeSet, bool last,
        const RowCalibration* byRow, const Filters::PointTests* filters);
    // Decodes both directions of a bidirectional sequence, the horizontal one from the images at
    // `first`, in one pass over bands of rows: each band's horizontal coordinates, with their
    // spike removal along the columns, go straight into the calibration of its vertical rows
    // (given `byRow`) and the band's points. The images then hold the vertical codes and phases.
    void decodeBothDirections(const GcpsConfiguration& configuration, int first, const RowCalibration* byRow,
        const Filters::PointTests* filters = nullptr);
    template <Parallel::CpuLevel>
    void decodeBothDirectionsAt(const GcpsConfiguration& configuration, int first, const RowCalibration* byRow,
        const Filters::PointTests* filters);
    template <Parallel::CpuLevel> void removeSpikesAt(const GcpsConfiguration& configuration, int stripeSet);
    // Given `filters`, a calibrated pass filters the points as it writes them, and says so.
    bool processLggc(const GcpsConfiguration& configuration, const ImageSet& imageSet, bool calibrated,
        const Filters::PointFilterSettings* filters);
    template <Parallel::CpuLevel>
    bool processLggcAt(const GcpsConfiguration& configuration, const ImageSet& imageSet, bool calibrated,
        const Filters::PointFilterSettings* filters);
    // The calibration, set up as the calibration step sets it up.
    GcpsCalibrationAMP& setUpCalibration(const GcpsConfiguration& configuration);
    void calibrate(const GcpsConfiguration& configuration);
    // The calibration step of this decode as the decode's last pass can run it on each row: the
    // single-temperature calibration it would run, set up (a multi-temperature set chooses its
    // member once for the decode), and its kernel. Nothing where the step would refuse; the step
    // then runs after the decode and says why.
    std::optional<RowCalibration> calibrationForRows(const GcpsConfiguration& configuration);
    // The reflection filter's stages inside a decode: after the horizontal set of a
    // bidirectional sequence (clear, analyse columns), after its vertical set (analyse rows,
    // keep what both analyses kept), or after a one-direction decode (clear, analyse rows).
    enum class ReflectionStage { Columns, RowsOfBoth, Rows };
    void filterReflections(const GcpsConfiguration& configuration, ReflectionStage stage);

    std::uint32_t rows = 0;
    std::uint32_t cols = 0;
    bool initialized = false;
    double temperature = 20.0;
    ComputeDevice device;
    Parallel::AcceleratorView view;
    BayerFilter bayerFilter;
    std::shared_ptr<DeviceImageSet> imageSetOnDevice;
    std::shared_ptr<DeviceImage> maxImage;
    std::shared_ptr<DeviceImage> colorImage;
    std::shared_ptr<DeviceImage> minImage;
    std::unique_ptr<Parallel::Array<std::int32_t, 2>> codeImage;
    std::unique_ptr<Parallel::Array<float, 2>> phaseImage;
    std::unique_ptr<Parallel::Array<std::int32_t, 2>> spikeCorrection;
    std::unique_ptr<Parallel::Array<float, 2>> reflectionValues;
    std::unique_ptr<Parallel::Array<std::int32_t, 2>> reflectionPredecessor;
    std::unique_ptr<Parallel::Array<std::int32_t, 2>> reflectionTails;
    std::unique_ptr<Parallel::Array<std::int32_t, 2>> reflectionSequence;
    std::unique_ptr<Parallel::Array<std::int32_t, 2>> reflectionMask;
    // Decisions of the outlier filter, made for the extent of the last filtered cloud.
    std::unique_ptr<Parallel::Array<std::uint8_t, 2>> outlierDecisions;
    // The point filters under the cloud's lock; filterPoints runs them where the caller holds it.
    void runPointFilters(const Filters::PointFilterSettings& settings);
    void filterPoints(const Filters::PointFilterSettings& settings);
    DeviceCloud deviceCloud;
    StageTimes stageTimes;
};

// The passes of one level, instantiated only in that level's copy of DecodingKernels.cpp.
#define TALVO_MEASUREMENT_PASSES(prefix, level)                                                                      \
    prefix template void GcpsMeasurementAMP::prepareColourAt<level>(const GcpsConfiguration&, ImageType);           \
    prefix template void GcpsMeasurementAMP::computeMinMaxAt<level>(int, int);                                      \
    prefix template void GcpsMeasurementAMP::decodeDirectionAt<level>(                                              \
        const GcpsConfiguration&, int, int, bool, const RowCalibration*, const Filters::PointTests*);               \
    prefix template void GcpsMeasurementAMP::decodeBothDirectionsAt<level>(                                         \
        const GcpsConfiguration&, int, const RowCalibration*, const Filters::PointTests*);                          \
    prefix template void GcpsMeasurementAMP::removeSpikesAt<level>(const GcpsConfiguration&, int);                  \
    prefix template bool GcpsMeasurementAMP::processLggcAt<level>(                                                  \
        const GcpsConfiguration&, const ImageSet&, bool, const Filters::PointFilterSettings*);
TALVO_MEASUREMENT_PASSES(extern, Parallel::CpuLevel::Baseline)
TALVO_MEASUREMENT_PASSES(extern, Parallel::CpuLevel::V3)
TALVO_MEASUREMENT_PASSES(extern, Parallel::CpuLevel::V4)

} // namespace Talvo
