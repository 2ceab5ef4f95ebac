// The frame reader and the replay driver against netCDF-4 files of any layout. The input
// chooses the file: which groups exist, the dimensions and their lengths, the variables with
// their types, ranks and shapes, and the attributes with their types and texts. The file is
// written through the netCDF C library and then read as a frame and replayed as a recording.
// Every refusal is an exception; a crash, a hang, a huge allocation or an HDF5 object that the
// reads leave open is a finding.
//
// With TALVO_FUZZ_RAW_BYTES=1 the input is the file's bytes themselves, which reaches the
// HDF5 library underneath: run by hand only, as HDF5 does not survive every corrupted file.

#include <TalvoAPI/Frame.h>
#include <TalvoCameraNetCDF.h>

#include "FuzzLogging.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <hdf5.h>
#include <netcdf.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Lengths for dimensions: small ones that make valid files, and ones that claim far more
// than the readers accept, so that only their refusals run.
constexpr std::array<std::size_t, 14> lengths
    = {0, 1, 2, 3, 4, 5, 6, 7, 16, 1000, 2147483647, 2147483648u, (std::size_t(1) << 32) + 3, 100000};
constexpr std::array<nc_type, 10> types
    = {NC_FLOAT, NC_UBYTE, NC_DOUBLE, NC_BYTE, NC_INT, NC_CHAR, NC_STRING, NC_INT64, NC_USHORT, NC_NAT /* opaque */};
const std::array<const char*, 16> names = {"rows", "cols", "xyz", "rgba", "patterns", "data", "images", "pointcloud",
    "contrast", "rgba_image", "HDR1", "HDR2", "HDR10", "metadata", "State", "x"};
const std::array<const char*, 20> attributes = {"BlueBalance", "ExposureTime", "Iris", "Bidirectional", "Threshold",
    "Enabled", "Connected", "Live", "General", "DMD", "TimeStamp", "FileVersion", "Comments", "Temperature",
    "LensTemperature", "Available", "calibration_count", "description", "width", "x"};
const std::array<const char*, 12> groupNames = {"Settings", "Filters", "Contrast", "Outlier", "CameraState",
    "Temperature", "FrameInfo", "SoftwareVersion", "TalvoAPI", "State", "calibration", "HDR3"};

std::string path()
{
    static const std::string p = "/tmp/talvo-fuzz-" + std::to_string(::getpid()) + ".tdf";
    return p;
}

struct Writer {
    FuzzedDataProvider& in;
    int root = -1;
    std::vector<int> dims; // every dimension defined so far, visible to later groups below its own
    nc_type opaque = NC_NAT;
    int depth = 0;

    std::size_t length() { return lengths[in.ConsumeIntegralInRange<std::size_t>(0, lengths.size() - 1)]; }
    template <class A> const char* pick(const A& list)
    {
        return list[in.ConsumeIntegralInRange<std::size_t>(0, list.size() - 1)];
    }

    nc_type type(int group)
    {
        nc_type t = types[in.ConsumeIntegralInRange<std::size_t>(0, types.size() - 1)];
        if (t == NC_NAT) {
            if (opaque == NC_NAT && nc_def_opaque(group, 8, "blob", &opaque) != NC_NOERR)
                return NC_FLOAT;
            t = opaque;
        }
        return t;
    }

    void attribute(int group)
    {
        const char* name = pick(attributes);
        const nc_type t = type(group);
        const std::string text = in.ConsumeRandomLengthString(40);
        if (t == NC_CHAR) {
            nc_put_att_text(group, NC_GLOBAL, name, text.size(), text.data());
        } else if (t == NC_STRING) {
            const char* value = text.c_str();
            nc_put_att_string(group, NC_GLOBAL, name, 1, &value);
        } else if (t == opaque) {
            std::vector<unsigned char> bytes(16, 'x');
            nc_put_att(group, NC_GLOBAL, name, t, 2, bytes.data());
        } else {
            const double value = in.ConsumeFloatingPoint<double>();
            nc_put_att_double(group, NC_GLOBAL, name, t, 1, &value);
        }
    }

    void variable(int group)
    {
        const char* name = pick(names);
        const nc_type t = type(group);
        const int rank = in.ConsumeIntegralInRange<int>(0, 4);
        std::vector<int> shape;
        std::size_t elements = 1;
        for (int i = 0; i < rank && !dims.empty(); ++i) {
            const int d = dims[in.ConsumeIntegralInRange<std::size_t>(0, dims.size() - 1)];
            std::size_t len = 0;
            nc_inq_dimlen(group, d, &len);
            elements = (len != 0 && elements > (std::size_t(1) << 40) / len) ? (std::size_t(1) << 40) : elements * len;
            shape.push_back(d);
        }
        int var = 0;
        if (nc_def_var(group, name, t, int(shape.size()), shape.data(), &var) != NC_NOERR)
            return;
        if (in.ConsumeBool())
            nc_def_var_deflate(group, var, 1, 1, 1);
        // Small variables get data; the others stay unwritten and read as fill values.
        if (elements <= 4096 && (t == NC_FLOAT || t == NC_UBYTE || t == NC_DOUBLE) && in.ConsumeBool()) {
            const std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(elements);
            std::vector<double> values(elements, 0.0);
            for (std::size_t i = 0; i < bytes.size(); ++i)
                values[i] = t == NC_UBYTE ? double(bytes[i]) : double(std::int8_t(bytes[i])) / 3.0;
            nc_put_var_double(group, var, values.data());
        }
    }

    void group(int id)
    {
        ++depth;
        const int items = in.ConsumeIntegralInRange<int>(0, 12);
        for (int i = 0; i < items && in.remaining_bytes() > 0; ++i) {
            switch (in.ConsumeIntegralInRange<int>(0, 4)) {
            case 0: {
                int d = 0;
                if (nc_def_dim(id, pick(names), length(), &d) == NC_NOERR)
                    dims.push_back(d);
                break;
            }
            case 1:
                variable(id);
                break;
            case 2:
                attribute(id);
                break;
            default:
                if (depth < 6) {
                    int child = 0;
                    const char* name = in.ConsumeBool() ? pick(names) : pick(groupNames);
                    if (nc_def_grp(id, name, &child) == NC_NOERR) {
                        const std::size_t visible = dims.size();
                        group(child);
                        dims.resize(visible);
                    }
                }
                break;
            }
        }
        --depth;
    }
};

bool writeLayout(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    Writer writer{in};
    if (nc_create(path().c_str(), NC_NETCDF4 | NC_CLOBBER, &writer.root) != NC_NOERR)
        return false;
    // Most inputs start from the frame's root dimensions, so the readers get past their first checks.
    if (in.ConsumeBool()) {
        for (const char* name : {"xyz", "rgba", "rows", "cols"}) {
            int d = 0;
            const std::size_t len = in.ConsumeBool() ? std::size_t(name[0] == 'x' ? 3
                                            : name[1] == 'g'                      ? 4
                                                                                  : 2)
                                                     : writer.length();
            if (nc_def_dim(writer.root, name, len, &d) == NC_NOERR)
                writer.dims.push_back(d);
        }
    }
    writer.group(writer.root);
    return nc_close(writer.root) == NC_NOERR;
}

bool writeBytes(const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

void read()
{
    try {
        Talvo::Frame frame(path());
        for (const auto& child : frame.getImpl().getChildFrames())
            (void)child.getPointCloud();
    } catch (const std::exception&) {
    }
    Talvo::TalvoCameraNetCDF driver;
    Talvo::TSettings settings("");
    settings.addString("Camera/MeasurementFile", path(), "");
    try {
        driver.updateSettings(settings);
        cv::Mat image(2, 3, CV_8UC1);
        driver.getNextImage(image, 1000);
        driver.startGrabSequenceAsync(2);
        (void)driver.finishGrabSequenceAsync();
        driver.startGrabSequenceAsync(1);
        (void)driver.finishGrabSequenceAsync();
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Talvo::Fuzz::silenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool rawBytes = [] {
        const char* mode = std::getenv("TALVO_FUZZ_RAW_BYTES");
        return mode != nullptr && std::string(mode) == "1";
    }();
    // Counted after the write: a write that netCDF fails to close leaves its file open.
    const bool written = rawBytes ? writeBytes(data, size) : writeLayout(data, size);
    const ssize_t open = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    if (written)
        read();
    if (H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) != open) {
        std::fprintf(stderr, "the reads left HDF5 objects open\n");
        std::abort();
    }
    std::remove(path().c_str());
    return 0;
}
