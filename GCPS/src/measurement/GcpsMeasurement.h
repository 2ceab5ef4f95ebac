#pragma once

#include "CalibrationData.h"
#include "GcpsConfiguration.h"

#include <TalvoCommon/PointCloud.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Talvo {

class GCPS;
class ImageSet;

// The structured-light measurement: the decoder with the current pattern configuration, the
// calibration that turns decoded codes into points, and the sources the calibration is loaded
// from. This base decodes and calibrates on the host; the compute-device measurement derives
// from it.
class GcpsMeasurement {
public:
    // Calibration methods by their setting names.
    enum CalibrationMethod : std::uint32_t { ProjectorCamera = 1, ProjectorCameraMultiTemp = 2 };

    GcpsMeasurement();
    virtual ~GcpsMeasurement();
    GcpsMeasurement(const GcpsMeasurement&) = delete;
    GcpsMeasurement& operator=(const GcpsMeasurement&) = delete;

    // Stores the configuration in the decoder.
    virtual void setConfiguration(const GcpsConfiguration& configuration);
    // Decodes on the host and turns the codes into points with the calibration.
    virtual PointCloud processImages(std::shared_ptr<ImageSet> imageSet);
    // Decodes on the host only: x = column, y = row, z = decoded code.
    virtual PointCloud processImagesRaw(std::shared_ptr<ImageSet> imageSet);
    // Makes the calibration object of the current method (host version: single temperature).
    virtual void applyCalibrationMethod();

    GcpsConfiguration configuration() const;
    std::uint16_t numberOfPatterns() const;
    // Empty before the first calibration load; shared with every frame that carries it.
    std::shared_ptr<CalibrationData> calibrationData() const { return calibration; }

    void setCalibrationFile(const std::string& path) { calibrationFile = path; }
    void setCalibrationInfo(const std::string& text) { calibrationInfo = text; }
    void setCalibrationFiles(const std::vector<std::string>& texts) { calibrationFiles = texts; }
    // "ProjectorCamera" or "ProjectorCameraMultiTemp", any case; other names change nothing.
    void setCalibrationMethodName(const std::string& name);
    void setCalibration(std::shared_ptr<GcpsCalibration> value) { calibration = std::move(value); }

    // Rebuilds the decoder's patterns, creates the calibration of the current method and loads
    // it; a single-temperature calibration is prepared for the images' size. When loading fails the previous
    // calibration object is put back and the error passes on.
    void loadCalibration();

protected:
    // Rows and columns of the images the measurement is set up for, or -1 and -1 when it does
    // not know them: the size the calibration is prepared for.
    virtual std::pair<std::int32_t, std::int32_t> imageSize() const { return {-1, -1}; }

    // Checks the image set and gives the decoder its colour image (grey sets as they are, colour
    // sets converted to grey for decoding, raw sets demosaiced for the colour).
    void prepareImages();

    std::shared_ptr<GcpsCalibration> calibration;
    std::uint32_t calibrationMethod = ProjectorCamera;
    std::shared_ptr<GCPS> decoder;
    std::shared_ptr<ImageSet> imageSet;
    std::string calibrationFile = "calib_data.yml";
    std::string calibrationInfo;
    std::vector<std::string> calibrationFiles;
};

} // namespace Talvo
