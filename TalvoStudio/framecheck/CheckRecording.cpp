#include "CheckedReading.h"

#include "CheckerMessages.h"

#include "data/RecordedImages.h"
#include "data/RecordingRewrite.h"

#include <TalvoStudio/CheckerProtocol.h>

#include <TalvoCommon/Exception.h>

#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace Talvo::FrameCheckChild {
namespace {

// The copies go when the check ends, read or refused: the program keeps only the rewrites.
class Copies {
public:
    ~Copies()
    {
        for (const std::string& path : paths)
            ::unlink(path.c_str());
    }
    void copy(const CheckedCopy& file)
    {
        paths.push_back(file.copy);
        copyOpenFile(file.descriptor, file.copy);
    }

private:
    std::vector<std::string> paths;
};

// A rewrite that did not end is no file for the program.
class Rewrite {
public:
    explicit Rewrite(std::string path) : path(std::move(path)) {}
    ~Rewrite()
    {
        if (!done)
            ::unlink(path.c_str());
    }
    void keep() { done = true; }

private:
    std::string path;
    bool done = false;
};

// The calibration at `path` as the camera loads it, or the refusal that names the file.
std::shared_ptr<const GcpsCalibration> calibrationOf(
    const std::string& path, const std::string& method, std::uint64_t rows, std::uint64_t cols)
{
    try {
        return Data::loadCalibration(path, method, std::uint32_t(rows), std::uint32_t(cols));
    } catch (const std::exception&) {
        std::throw_with_nested(IOException("The calibration file " + path + " cannot be used"));
    }
}

void progress(std::uint64_t done, std::uint64_t total)
{
    // The program reads two ints.
    constexpr std::uint64_t most = std::uint64_t(std::numeric_limits<int>::max());
    if (total > most) {
        done = done / (total / most + 1);
        total = total / (total / most + 1);
    }
    say(std::string(CheckerProtocol::progressMarker) + std::to_string(done) + " " + std::to_string(total) + "\n");
}

} // namespace

void readRecording(MemoryBound& bound, const std::optional<CheckedCopy>& recording,
    const std::optional<CheckedCopy>& calibration, const std::string& method)
{
    Copies copies;
    if (recording)
        copies.copy(*recording);
    if (calibration)
        copies.copy(*calibration);

    if (!recording) {
        // A real camera's calibration: loaded as the camera loads it before it knows its size.
        openWithin(bound, calibration->copy);
        Rewrite rewrite(calibration->rewrite);
        const auto loaded = calibrationOf(calibration->copy, method, 0, 0);
        Data::writeCalibration(*loaded, calibration->rewrite);
        rewrite.keep();
        return;
    }

    // The recording first (its images' size, its own calibration, which the camera loads when it
    // connects to the file), then the calibration file the settings name, loaded for that size,
    // then every image of the recording as it is written anew.
    std::vector<std::string> others;
    if (calibration)
        others.push_back(calibration->copy);
    openWithin(bound, recording->copy, others);
    const Data::RecordedImages images(recording->copy);
    const auto own = calibrationOf(recording->copy, method, images.rows(), images.cols());
    std::shared_ptr<const GcpsCalibration> named;
    if (calibration) {
        bound.reading(calibration->copy);
        named = calibrationOf(calibration->copy, method, images.rows(), images.cols());
    }

    bound.reading(recording->copy);
    Rewrite recordingRewrite(recording->rewrite);
    const std::uint64_t total = images.count();
    progress(0, total);
    Data::writeRecording(
        images, own.get(), recording->rewrite, [total](std::uint64_t written) { progress(written, total); });
    if (calibration) {
        Rewrite calibrationRewrite(calibration->rewrite);
        Data::writeCalibration(*named, calibration->rewrite);
        calibrationRewrite.keep();
    }
    recordingRewrite.keep();
}

} // namespace Talvo::FrameCheckChild
