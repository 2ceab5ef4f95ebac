/*
 * Turns a set of camera images into a point cloud by joining a decoder with a calibration.
 * loadCalibration() must have succeeded before processImages() is called, whereas
 * processImagesRaw() needs no calibration and returns the decoder's cloud as it is. Both hand the
 * images on through the imageSet member, which prepareImages() may swap for a grey copy before the
 * decoder reads it. Choosing a method by name only records the choice; the calibration object is
 * built at the next loadCalibration().
 */
#include "measurement/GcpsMeasurement.h"

#include "GcpsText.h"
#include "ProjectorCameraCalibration.h"
#include "ProjectorCameraCalibrationMultiTempAMP.h"
#include "decoding/GCPS.h"

#include <TalvoAPI/ImageSet.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Filesystem.h>

#include <boost/algorithm/string/predicate.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <locale>

namespace Talvo {
namespace {

// Equal ignoring case, each character upper-cased with the global locale.
bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    // Equal lengths are what make b[i] valid in the loop below.
    if (a.size() != b.size())
        return false;
    const std::locale locale;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(a[i], locale) != std::toupper(b[i], locale))
            return false;
    }
    return true;
}

// The ending is compared without regard to case, so "a.TDF" counts as well.
bool isTdf(const std::string& path) { return boost::algorithm::iends_with(path, ".tdf"); }

} // namespace

GcpsMeasurement::GcpsMeasurement() : decoder(std::make_shared<GCPS>())
{
    decoder->setConfiguration(GcpsConfiguration());
}

GcpsMeasurement::~GcpsMeasurement() = default;

void GcpsMeasurement::setConfiguration(const GcpsConfiguration& configuration)
{
    decoder->setConfiguration(configuration);
}

GcpsConfiguration GcpsMeasurement::configuration() const { return decoder->configuration(); }

std::uint16_t GcpsMeasurement::numberOfPatterns() const { return decoder->configuration().numberOfPatterns(); }

// A name that matches neither method leaves the earlier choice in place. A calibration that is
// already loaded stays in use until loadCalibration() runs again.
void GcpsMeasurement::setCalibrationMethodName(const std::string& name)
{
    Gcps::log(Gcps::Debug, __FILE__, __LINE__, Gcps::format("Calibration method set to %s", name));
    if (equalsIgnoringCase(name, "ProjectorCamera"))
        calibrationMethod = ProjectorCamera;
    else if (equalsIgnoringCase(name, "ProjectorCameraMultiTemp"))
        calibrationMethod = ProjectorCameraMultiTemp;
}

void GcpsMeasurement::applyCalibrationMethod()
{
    // Thrown before the member is touched, so a refused method leaves the current calibration as
    // it was.
    if (calibrationMethod != ProjectorCamera)
        throw LogicException("Illegal calibration method specified (must be: 'Polynomial' or 'ProjectorCamera')");
    Gcps::log(Gcps::Debug, __FILE__, __LINE__, "Using projector camera calibration method (CPU version)");
    // The new object holds no calibration data yet; loadCalibration() fills and prepares it, or
    // puts the old one back.
    calibration = std::make_shared<ProjectorCameraCalibration>();
}

void GcpsMeasurement::loadCalibration()
{
    // Runs outside the try block: a failure here leaves the calibration alone, but a later failure
    // does not undo the pattern setup.
    decoder->setupPatterns();
    // This second reference keeps the old calibration alive once applyCalibrationMethod() has
    // replaced the member. It is null on a first load, and then a failed load leaves
    // processImages() still refusing to run.
    const std::shared_ptr<GcpsCalibration> previous = calibration;
    try {
        applyCalibrationMethod();
        // The type of the object just built, not the method name, decides how the data is loaded.
        if (auto* single = dynamic_cast<ProjectorCameraCalibration*>(calibration.get())) {
            if (calibrationFile.empty())
                throw RuntimeException("No calibration file specified");
            if (isTdf(calibrationFile)) {
                Gcps::log(Gcps::Info, __FILE__, __LINE__,
                    Gcps::format("Loading calibration file in TDF format from: %s", calibrationFile));
                single->loadFromTdf(calibrationFile);
            } else {
                Gcps::log(Gcps::Info, __FILE__, __LINE__,
                    Gcps::format("Loading calibration file in YAML format from: %s", calibrationFile));
                single->loadFromYaml(calibrationFile, false);
            }
            // Preparation needs the loaded data and the image size, so it comes last. It stays
            // inside the try block so that its failure also restores the previous calibration.
            const auto [rows, cols] = imageSize();
            calibration->prepare(rows, cols);
        } else if (auto* multi = dynamic_cast<ProjectorCameraCalibrationMultiTempAMP*>(calibration.get())) {
            if (!calibrationInfo.empty() && !calibrationFiles.empty()) {
                Gcps::log(Gcps::Debug, __FILE__, __LINE__,
                    "Setting up multi-temperature calibration with info from in-memory YAML stream");
                multi->loadFromYaml(calibrationInfo, calibrationFiles);
            } else if (!calibrationFile.empty()) {
                if (!isTdf(calibrationFile)) {
                    // Gone, a folder or empty says more than the name does.
                    std::string cause = Filesystem::fileProblem(calibrationFile);
                    if (cause.empty())
                        cause = "its name does not end in \".tdf\"";
                    throw RuntimeException(Gcps::format(
                        "Calibration data for multi-temperature calibration needs to be in TDF format: %s: %s",
                        calibrationFile, cause));
                }
                Gcps::log(Gcps::Info, __FILE__, __LINE__,
                    Gcps::format("Loading calibration file in TDF format from: %s", calibrationFile));
                multi->loadFromTdf(calibrationFile);
            }
        }
    } catch (...) {
        // A half-loaded calibration must not take the place of a working one.
        calibration = previous;
        // The original exception goes on to the caller, who learns why the load failed.
        throw;
    }
}

// Gives the decoder one colour image, taken from the first image of the set, and leaves in
// imageSet the single-channel images to decode.
void GcpsMeasurement::prepareImages()
{
    if (!imageSet || imageSet->images.empty())
        throw LogicException("Attempted to process an empty image set.");
    switch (imageSet->type) {
    case ImageType::GRAY:
        decoder->setColorImage(imageSet->images.front());
        break;
    case ImageType::COLOR: {
        decoder->setColorImage(imageSet->images.front());
        const cv::Mat& first = imageSet->images.front();
        // The size is passed as columns, then rows. cvtColor keeps a destination whose size and
        // type already match, so the grey pixels land in the new set's own buffer rather than in
        // separately allocated images.
        auto grey = std::make_shared<ImageSet>(
            std::int32_t(imageSet->images.size()), first.cols, first.rows, ImageType::GRAY);
        Gcps::log(Gcps::Debug, __FILE__, __LINE__, "Received color images. Converting to monochrome");
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < imageSet->images.size(); ++i)
            cv::cvtColor(imageSet->images[i], grey->images[i], cv::COLOR_BGR2GRAY);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Only the member changes; the caller's colour set is not modified. The swap must follow
        // the loop, which still reads the colour images.
        imageSet = grey;
        Gcps::log(Gcps::Debug, __FILE__, __LINE__,
            Gcps::format("Color to grayscale conversion completed in %.3f seconds", seconds));
        break;
    }
    case ImageType::RAW: {
        // The cameras deliver BGGR mosaics, which OpenCV names after their second row.
        cv::Mat colour;
        // Only the first image is converted, for the colours; the mosaics in the set go to the
        // decoder unchanged.
        cv::cvtColor(imageSet->images.front(), colour, cv::COLOR_BayerRG2BGR);
        decoder->setColorImage(colour);
        break;
    }
    }
}

PointCloud GcpsMeasurement::processImages(std::shared_ptr<ImageSet> set)
{
    // Checked before decoding, so a refused call leaves the imageSet member untouched.
    if (!calibration)
        throw LogicException("Attempted to process images when no calibration method has been set.");
    PointCloud cloud = processImagesRaw(std::move(set));
    // The decoder leaves the code in z; the calibration reads it from x.
    Point* points = cloud.dataPtr();
    // Must be done before the cloud is handed to the calibration. A point with z = 412.5 gets x =
    // 412.5 and keeps its z.
    for (std::size_t i = 0; i < cloud.size(); ++i)
        points[i].x = points[i].z;
    calibration->setPointCloud(cloud);
    calibration->computePoints();
    return cloud;
}

PointCloud GcpsMeasurement::processImagesRaw(std::shared_ptr<ImageSet> set)
{
    // The parameter is empty after the move, so the steps below use the member, which keeps the
    // set alive until another call replaces it.
    imageSet = std::move(set);
    prepareImages();
    // Comes after prepareImages(), since a colour set has been replaced by its grey copy only
    // then.
    decoder->setImageSet(imageSet);
    decoder->process();
    return decoder->pointCloud();
}

} // namespace Talvo
