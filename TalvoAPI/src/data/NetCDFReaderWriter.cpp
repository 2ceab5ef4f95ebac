// TDF frame files: the writer and the reader of whole frames.

#include "NetCDFReaderWriter.h"

#include "AtomicSave.h"
#include "ChunkedVariables.h"
#include "Hdf5Error.h"
#include "NetCDFFailure.h"
#include "NetCDFLock.h"
#include "NetCDFText.h"
#include "PointData.h"

#include <TalvoAPI/Frame.h>
#include <TalvoAPI/ImageSet.h>

#include <CalibrationData.h>

#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/NumberText.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>

#include <ncDim.h>
#include <ncException.h>
#include <ncFile.h>
#include <ncGroup.h>

#include <algorithm>
#include <chrono>
#include <mutex>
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

// Without `pack` the points are checked and left where they are: their stored chunks are written.
DataGroup prepareData(const Frame& frame, int rows, int cols, bool pack)
{
    // Straight from the device's points, under the cloud's lock as a host copy of them is taken,
    // without making that copy; the memory is mapped before the lock is taken, so that a writer
    // waiting for the lock does not wait for that too.
    DeviceCloud cloud = frame.deviceCloud();
    DeviceCloudImpl& points = cloud.getImpl(); // LogicException without a cloud
    DataGroup data;
    if (pack) {
        data.points = Data::mappedPoints(std::size_t(rows), std::size_t(cols));
    } else {
        data.points.rows = std::size_t(rows);
        data.points.cols = std::size_t(cols);
    }
    {
        const std::lock_guard locked(cloud);
        points.cloud.getAcceleratorView().wait();
        if (points.rows() == 0 || points.cols() == 0)
            throw RuntimeException("Cannot save empty point cloud");
        if (!pack && (points.rows() != rows || points.cols() != cols))
            throw RuntimeException(Data::format("Point cloud size %dx%d does not match file dimensions %dx%d",
                points.rows(), points.cols(), rows, cols));
        if (pack)
            Data::packPoints(points.cloud.data(), std::size_t(points.rows()), std::size_t(points.cols()), data.points);
    }
    data.imageSet = frame.getImpl().getImageSet();
    if (data.imageSet)
        data.images = Data::packImages(data.imageSet->images, rows, cols);
    return data;
}

// Defines the variables of one data group and adds them, with the arrays that fill them, to
// `variables`. `index` is the frame's among those written, 0 and then its children's: its point
// variables are the reader's 3 * index and on, in the reader's order (KeptChunks).
void defineData(const netCDF::NcGroup& group, const DataGroup& data, std::size_t index, const netCDF::NcDim& rows,
    const netCDF::NcDim& cols, const netCDF::NcDim& rgba, const netCDF::NcDim& xyz,
    std::vector<Data::OutgoingVariable>& variables)
{
    try {
        log(Data::Debug, "Writing point cloud to NetCDF file");
        std::size_t kept = 3 * index;
        for (auto& variable : Data::definePoints(group, data.points, rows, cols, rgba, xyz)) {
            variable.kept = kept++;
            variables.push_back(std::move(variable));
        }
    } catch (const netCDF::exceptions::NcException&) {
        std::throw_with_nested(RuntimeException("Failed to write point cloud to NetCDF file."));
    }
    if (data.imageSet) {
        log(Data::Info, Data::format("Writing image set with %d images", data.imageSet->images.size()));
        for (auto& variable : Data::defineImages(group, data.images, rows, cols))
            variables.push_back(std::move(variable));
    }
}

// A new netCDF-4 file in memory only (see ChunkedVariables.h); given up unless it was closed.
// Takes the netCDF lock itself.
class NewFile {
public:
    NewFile(const std::string& name, const std::string& path) : name(name), path(path)
    {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        if (nc_create(name.c_str(), NC_NETCDF4 | NC_DISKLESS, &id) != NC_NOERR) {
            id = -1;
            fail("Cannot create " + name);
        }
    }
    ~NewFile()
    {
        if (id >= 0) {
            const NetCDFLock::Guard lock = NetCDFLock::hold();
            nc_abort(id);
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int get() const { return id; }
    // Closes the file and returns its bytes, all that netCDF wrote.
    Data::Bytes close()
    {
        const NetCDFLock::Guard lock = NetCDFLock::hold();
        Data::Bytes bytes;
        int status = nc_sync(id);
        try {
            if (status == NC_NOERR)
                bytes = Data::fileImage(name);
        } catch (const Data::Hdf5Error&) {
            std::throw_with_nested(IOException(Data::saveFailure(path)));
        }
        if (status == NC_NOERR)
            status = nc_close(id);
        if (status != NC_NOERR)
            fail(std::string("Cannot write the file: ") + nc_strerror(status));
        id = -1;
        return bytes;
    }

private:
    [[noreturn]] void fail(const std::string& what)
    {
        try {
            throw Data::Hdf5Error(what);
        } catch (...) {
            std::throw_with_nested(IOException(Data::saveFailure(path)));
        }
    }

    std::string name;
    std::string path;
    int id = -1;
};

// A frame around a cloud read from a file; made after the file is closed, since the cloud may
// go to a device.
Frame frameOf(const Data::PointArrays& points, const std::optional<ComputeDevice>& device)
{
    Frame frame;
    const PointCloud cloud = Data::unpackPoints(points);
    frame.getImpl().setDeviceCloud(device ? DeviceCloud(cloud, *device) : DeviceCloud(cloud));
    return frame;
}

// The file lays out kept point data otherwise than it was read: the points are packed after all.
struct KeptChunksDoNotFit {};

// The file of the frame with its prepared data; KeptChunksDoNotFit where the points were left
// unpacked and the file lays out their kept chunks otherwise.
void writeFile(const Frame& frame, const std::string& path, Data::KeptChunks* reuse, Data::Flush flush,
    const DataGroup& data, const std::vector<DataGroup>& childData)
{
    const std::vector<Frame>& children = frame.getImpl().getChildFrames();
    const int frameRows = frame.getImpl().rows();
    const int frameCols = frame.getImpl().cols();
    const bool packed = !data.points.coordinates.empty();
    Data::saveAtomically(path, [&](Data::SaveTemporary& temporary) {
        std::vector<Data::OutgoingVariable> variables;
        Data::Bytes image;
        std::chrono::steady_clock::time_point start;
        NewFile file(temporary.path(), path);
        {
            const NetCDFLock::Guard lock = NetCDFLock::hold();
            const netCDF::NcGroup root(file.get());

            const netCDF::NcDim xyz = root.addDim("xyz", 3);
            const netCDF::NcDim rgba = root.addDim("rgba", 4);
            const netCDF::NcDim rows = root.addDim("rows", std::size_t(frameRows));
            const netCDF::NcDim cols = root.addDim("cols", std::size_t(frameCols));
            start = std::chrono::steady_clock::now();

            defineData(root.addGroup("data"), data, 0, rows, cols, rgba, xyz, variables);

            if (!children.empty()) {
                const netCDF::NcGroup hdr = root.addGroup("childDataHDR");
                for (std::size_t i = 0; i < children.size(); ++i) {
                    const netCDF::NcGroup group = hdr.addGroup("HDR" + std::to_string(i + 1));
                    defineData(group, childData[i], i + 1, rows, cols, rgba, xyz, variables);
                    writeTrees(children[i], group.addGroup("metadata"));
                }
            }

            if (auto calibration = std::dynamic_pointer_cast<GcpsCalibration>(frame.getImpl().getCalibrationData())) {
                log(Data::Debug, "Writing calibration data to NetCDF file");
                calibration->writeToNetCDF(root);
            }

            writeTrees(frame, root.addGroup("metadata"));
            image = file.close();
        }

        Data::HeapBytes bytes;
        try {
            if (!packed && !Data::takesKept(temporary.path(), image, variables, *reuse))
                throw KeptChunksDoNotFit();
            bytes = Data::writeVariables(temporary.path(), image, variables, reuse);
        } catch (const Data::Hdf5Error&) {
            std::throw_with_nested(IOException(Data::saveFailure(path)));
        }
        Data::writeWhole(temporary, bytes.bytes(), path);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        log(Data::Info, Data::format("Wrote NetCDF in %.3f seconds", elapsed.count()));
    }, flush);
}

} // namespace

void NetCDFReaderWriter::writeFrame(
    const Frame& frame, const std::string& path, Data::KeptChunks* reuse, Data::Flush flush)
{
    const std::vector<Frame>& children = frame.getImpl().getChildFrames();
    const int frameRows = frame.getImpl().rows();
    const int frameCols = frame.getImpl().cols();
    // Every point variable's chunks kept: the points need no packing where the file takes them all,
    // as it does those of a file that this writer wrote.
    const bool keptAll = reuse && reuse->count() == 3 * (1 + children.size());
    const DataGroup data = prepareData(frame, frameRows, frameCols, !keptAll);
    std::vector<DataGroup> childData;
    for (const Frame& child : children)
        childData.push_back(prepareData(child, frameRows, frameCols, !keptAll));

    try {
        writeFile(frame, path, reuse, flush, data, childData);
    } catch (const KeptChunksDoNotFit&) {
        writeFrame(frame, path, nullptr, flush);
    }
}

Frame NetCDFReaderWriter::load(const std::string& path) { return readFrame(path, std::nullopt); }

Frame NetCDFReaderWriter::load(const std::string& path, ComputeDevice device)
{
    return readFrame(path, std::optional<ComputeDevice>(std::move(device)));
}

Frame NetCDFReaderWriter::readFrame(
    const std::string& path, const std::optional<ComputeDevice>& device, Data::KeptChunks* kept)
{
    // The trees and the layout are read through netCDF, the point data chunk by chunk after
    // netCDF has closed the file (ChunkedVariables.h); the frames are made after that.
    Data::PointArrays points;
    std::vector<Data::PointArrays> childPoints;
    bool hasMetadata = false;
    bool hasChildren = false;
    Settings settings;
    CameraState state;
    FrameInfo info;
    try {
        std::vector<std::vector<Data::VariableShape>> groups; // the frame's, then its children's
        {
            const NetCDFLock::Guard lock = NetCDFLock::hold();
            Data::takeHdf5Cause(); // a failure of another call is no cause of this one
            netCDF::NcFile file;
            NetCDFFailure::openForReading(file, path);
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
                throw RuntimeException(Data::format("Load NetCDF failed. Wrong dimensions. Expected N x M x 3 (where "
                                                    "N>0, M>0). Received: %1% x %2% x %3%",
                    rows, cols, xyz));
            if (rgba != 4)
                throw RuntimeException(Data::format(
                    "Expected RGBA image of dimension NxMx4 (received image with dimension %1% x %2% x %3%", rows, cols,
                    rgba));
            Data::checkGridSize(std::uint64_t(rows), std::uint64_t(cols), "point cloud", path);

            const netCDF::NcGroup data = file.getGroup("data");
            if (data.isNull())
                throw RuntimeException(Data::format("No NetCDF \"data\" group found in file: %1%", path));
            const std::string shown = NetCDFBasics::filePath(data).value_or("");
            groups.push_back(Data::findPoints(data, rows, cols, xyz, shown));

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
                const std::vector<netCDF::NcGroup> children = childrenInWriteOrder(hdr);
                Data::checkFrameSize(std::uint64_t(rows) * std::uint64_t(cols), 1 + children.size(), path);
                for (const auto& child : children)
                    groups.push_back(Data::findPoints(child, rows, cols, xyz, shown));
            }
        }

        std::vector<Data::VariableShape> shapes;
        for (const auto& group : groups)
            shapes.insert(shapes.end(), group.begin(), group.end());
        childPoints.resize(groups.size() - 1);
        Data::readVariables(
            path, shapes,
            [&](std::size_t i) {
                Data::PointArrays& arrays = i < 3 ? points : childPoints[i / 3 - 1];
                return Data::pointTarget(arrays, groups[i / 3], i % 3);
            },
            kept);
    } catch (const netCDF::exceptions::NcException& e) {
        // The library's text in words; "NetCDF: HDF error" with what HDF5 told this thread.
        const std::string cause = Data::takeHdf5Cause();
        try {
            throw NetCDFFailure::described(e, cause);
        } catch (const netCDF::exceptions::NcException&) {
            std::throw_with_nested(RuntimeException(Data::format("Failed to load frame from file: %1%", path)));
        }
    } catch (const Data::Hdf5Error&) {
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

void Detail::saveAnew(
    const std::string& path, const std::string& rewrite, const std::function<void(const Frame&)>& read)
{
    Data::KeptChunks kept;
    const Frame frame = NetCDFReaderWriter::readFrame(path, std::nullopt, &kept);
    read(frame);
    NetCDFReaderWriter::writeFrame(frame, rewrite, &kept, Data::Flush::Left);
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
