// TDF frame files: the writer and the reader of whole frames.

#include "NetCDFReaderWriter.h"

#include "AtomicSave.h"
#include "NetCDFLock.h"
#include "NetCDFText.h"
#include "PointData.h"

#include <TalvoAPI/Frame.h>
#include <TalvoAPI/ImageSet.h>

#include <CalibrationData.h>

#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/NumberText.h>

#include <ncDim.h>
#include <ncException.h>
#include <ncFile.h>
#include <ncGroup.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

namespace Talvo {
namespace {

void log(int level, const std::string& text) { Log::GlobalLogger::get().addMessage(level, __FILE__, __LINE__, text); }

void writeTrees(const Frame& frame, const netCDF::NcGroup& metadata)
{
    NetCDFReaderWriter::writeSettings(frame.settings(), metadata);
    NetCDFReaderWriter::writeCameraState(frame.state(), metadata);
    NetCDFReaderWriter::writeFrameInfo(frame.info(), metadata);
}

// std::stoi's rules and messages, in the classic locale.
int parseInt(const std::string& text)
{
    std::int64_t value = 0;
    try {
        value = NumberText::parseI64(text);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw std::out_of_range("stoi argument out of range");
    return int(value);
}

// "HDR<n>" in the order of n, as the writer numbered them; other names after them, in byte order.
std::vector<netCDF::NcGroup> childrenInWriteOrder(const netCDF::NcGroup& group)
{
    struct Child {
        bool numbered;
        std::uint64_t number;
        std::string name;
        netCDF::NcGroup group;
    };
    std::vector<Child> children;
    for (const auto& [name, child] : group.getGroups()) {
        bool numbered = name.size() > 3 && name.size() <= 3 + 18 && name.compare(0, 3, "HDR") == 0 && name[3] != '0'
            && std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
        children.push_back({numbered, numbered ? std::stoull(name.substr(3)) : 0, name, child});
    }
    std::stable_sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
        if (a.numbered != b.numbered)
            return a.numbered;
        return a.numbered ? a.number < b.number : false; // the multimap already sorted by name
    });
    std::vector<netCDF::NcGroup> ordered;
    for (auto& child : children)
        ordered.push_back(child.group);
    return ordered;
}

// What one frame puts into a data group, taken from the device and packed before the file is
// opened, so that the netCDF lock covers the file alone.
struct DataGroup {
    Data::PointArrays points;
    std::shared_ptr<ImageSet> imageSet; // holds the pixels that `images` may refer to
    Data::ImagePlanes images;
};

DataGroup prepareData(const Frame& frame, int rows, int cols)
{
    const PointCloud cloud = frame.getPointCloud();
    if (cloud.isEmpty())
        throw RuntimeException("Cannot save empty point cloud");
    DataGroup data;
    data.points = Data::packPoints(cloud, std::size_t(rows), std::size_t(cols));
    data.imageSet = frame.getImpl().getImageSet();
    if (data.imageSet)
        data.images = Data::packImages(data.imageSet->images, rows, cols);
    return data;
}

void writeData(const netCDF::NcGroup& group, const DataGroup& data, const netCDF::NcDim& rows,
    const netCDF::NcDim& cols, const netCDF::NcDim& rgba, const netCDF::NcDim& xyz)
{
    try {
        log(Data::Debug, "Writing point cloud to NetCDF file");
        Data::writePoints(group, data.points, rows, cols, rgba, xyz);
    } catch (const netCDF::exceptions::NcException&) {
        std::throw_with_nested(RuntimeException("Failed to write point cloud to NetCDF file."));
    }
    if (data.imageSet) {
        log(Data::Info, Data::format("Writing image set with %d images", data.imageSet->images.size()));
        Data::writeImages(group, data.images, rows, cols);
    }
}

// A frame around a cloud read from a file; made after the file is closed, since the cloud may
// go to a device.
Frame frameOf(const Data::PointArrays& points, const std::optional<ComputeDevice>& device)
{
    Frame frame;
    const PointCloud cloud = Data::unpackPoints(points);
    frame.getImpl().setDeviceCloud(device ? DeviceCloud(cloud, *device) : DeviceCloud(cloud));
    return frame;
}

} // namespace

void NetCDFReaderWriter::writeFrame(const Frame& frame, const std::string& path)
{
    const std::vector<Frame>& children = frame.getImpl().getChildFrames();
    const int frameRows = frame.getImpl().rows();
    const int frameCols = frame.getImpl().cols();
    const DataGroup data = prepareData(frame, frameRows, frameCols);
    std::vector<DataGroup> childData;
    for (const Frame& child : children)
        childData.push_back(prepareData(child, frameRows, frameCols));

    Data::saveAtomically(path, [&](const std::string& temporaryPath) {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        netCDF::NcFile file;
        try {
            file.open(temporaryPath, netCDF::NcFile::newFile, netCDF::NcFile::nc4);
        } catch (const netCDF::exceptions::NcException&) {
            std::throw_with_nested(IOException(Data::saveFailure(path)));
        }

        const netCDF::NcDim xyz = file.addDim("xyz", 3);
        const netCDF::NcDim rgba = file.addDim("rgba", 4);
        const netCDF::NcDim rows = file.addDim("rows", std::size_t(frameRows));
        const netCDF::NcDim cols = file.addDim("cols", std::size_t(frameCols));
        const auto start = std::chrono::steady_clock::now();

        writeData(file.addGroup("data"), data, rows, cols, rgba, xyz);

        if (!children.empty()) {
            const netCDF::NcGroup hdr = file.addGroup("childDataHDR");
            for (std::size_t i = 0; i < children.size(); ++i) {
                const netCDF::NcGroup group = hdr.addGroup("HDR" + std::to_string(i + 1));
                writeData(group, childData[i], rows, cols, rgba, xyz);
                writeTrees(children[i], group.addGroup("metadata"));
            }
        }

        if (auto calibration = std::dynamic_pointer_cast<GcpsCalibration>(frame.getImpl().getCalibrationData())) {
            log(Data::Debug, "Writing calibration data to NetCDF file");
            calibration->writeToNetCDF(file);
        }

        writeTrees(frame, file.addGroup("metadata"));

        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        log(Data::Info, Data::format("Wrote NetCDF in %.3f seconds", elapsed.count()));
        try {
            file.close();
        } catch (const netCDF::exceptions::NcException&) {
            std::throw_with_nested(IOException(Data::saveFailure(path)));
        }
    });
}

Frame NetCDFReaderWriter::load(const std::string& path) { return readFrame(path, std::nullopt); }

Frame NetCDFReaderWriter::load(const std::string& path, ComputeDevice device)
{
    return readFrame(path, std::optional<ComputeDevice>(std::move(device)));
}

Frame NetCDFReaderWriter::readFrame(const std::string& path, const std::optional<ComputeDevice>& device)
{
    // Everything the file holds is read into host memory under the lock; the frames are made
    // after the file is closed.
    Data::PointArrays points;
    std::vector<Data::PointArrays> childPoints;
    bool hasMetadata = false;
    bool hasChildren = false;
    Settings settings;
    CameraState state;
    FrameInfo info;
    try {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        const netCDF::NcFile file(path, netCDF::NcFile::read);
        // A missing dimension is a null object whose ids are left unset: asking it for its size
        // reads whatever they hold, so it is refused before that.
        const auto length = [&](const char* name) {
            const netCDF::NcDim dim = file.getDim(name);
            if (dim.isNull())
                throw netCDF::exceptions::NcBadDim(
                    Data::format("NetCDF: No dimension '%1%'", name).c_str(), __FILE__, __LINE__);
            return Data::checkedLength(dim.getSize(), Data::format("dimension '%1%'", name), path);
        };
        const std::int32_t rows = length("rows");
        const std::int32_t cols = length("cols");
        const std::int32_t xyz = length("xyz");
        const std::int32_t rgba = length("rgba");
        if (rows < 1 || cols < 1 || xyz != 3)
            throw RuntimeException(Data::format("Load NetCDF failed. Wrong dimensions. Expected N x M x 3 (where N>0, "
                                                "M>0). Received: %1% x %2% x %3%",
                rows, cols, xyz));
        if (rgba != 4)
            throw RuntimeException(
                Data::format("Expected RGBA image of dimension NxMx4 (received image with dimension %1% x %2% x %3%",
                    rows, cols, rgba));
        Data::checkGridSize(std::uint64_t(rows), std::uint64_t(cols), "point cloud", path);

        const netCDF::NcGroup data = file.getGroup("data");
        if (data.isNull())
            throw RuntimeException(Data::format("No NetCDF \"data\" group found in file: %1%", path));
        points = Data::readPoints(data, rows, cols, xyz, NetCDFBasics::filePath(data).value_or(""));

        const netCDF::NcGroup metadata = file.getGroup("metadata");
        hasMetadata = !metadata.isNull();
        if (hasMetadata) {
            readSettings(settings, metadata);
            const netCDF::NcGroup cameraState = metadata.getGroup(CameraState::name);
            if (!cameraState.isNull())
                readCameraState(state, cameraState);
            readFrameInfo(info, metadata);
            if (cameraState.isNull())
                state = readLegacyState(metadata);
        }

        const netCDF::NcGroup hdr = file.getGroup("childDataHDR");
        hasChildren = !hdr.isNull();
        if (hasChildren) {
            for (const auto& child : childrenInWriteOrder(hdr))
                childPoints.push_back(
                    Data::readPoints(child, rows, cols, xyz, NetCDFBasics::filePath(child).value_or("")));
        }
    } catch (const netCDF::exceptions::NcException&) {
        std::throw_with_nested(RuntimeException(Data::format("Failed to load frame from file: %1%", path)));
    }

    Frame frame = frameOf(points, device);
    points = Data::PointArrays();
    if (hasMetadata) {
        FrameImpl& impl = frame.getImpl();
        impl.setSettings(settings);
        impl.setState(state);
        impl.setInfo(info);
    }
    if (hasChildren) {
        std::vector<Frame> children;
        for (const Data::PointArrays& child : childPoints)
            children.push_back(frameOf(child, device));
        frame.getImpl().setChildFrames(std::move(children));
    }
    return frame;
}

CameraState NetCDFReaderWriter::readLegacyState(const netCDF::NcGroup& metadata)
{
    CameraState state;
    const netCDF::NcGroup legacy = metadata.getGroup("State");
    if (legacy.isNull())
        return state;
    using T = CameraState::Temperature;
    for (const auto& entry : legacy.getAtts()) {
        const std::string& name = entry.first;
        const std::string text = Data::findText(legacy, name).value_or(std::string());
        if (name == "Temperature")
            state.set(T::General::path, text);
        else if (name == "LensTemperature")
            state.set(T::Lens::path, text);
        else if (name == "LEDTemperature")
            state.set(T::LED::path, text);
        else if (name == "PCBTemperature")
            state.set(T::PCB::path, text);
        else if (name == "DMDTemperature")
            state.set(T::DMD::path, text);
        else if (name == "Live")
            state.set(parseInt(text) != 0 ? CameraState::Live::yes : CameraState::Live::no);
        else if (name == "Available")
            state.set(parseInt(text) != 0 ? CameraState::Available::yes : CameraState::Available::no);
        else if (name == "Connected")
            state.set(parseInt(text) != 0 ? CameraState::Connected::yes : CameraState::Connected::no);
    }
    return state;
}

} // namespace Talvo
