// The chunks of a frame file, filtered on several threads: the file equals one that netCDF
// writes itself, byte for byte in every small stored chunk and in the data of the large ones,
// and the reader takes files from netCDF's own write path and from the recording writer,
// however their variables are stored.

#include "FrameFixtures.h"
#include "TdfFiles.h"

#include <TalvoAPI/Frame.h>

#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/Recording.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace Talvo {
namespace {

using TdfFiles::Builder;
using TdfFiles::check;

// The arrays a frame data group stores, made from the cloud independently of the writer.
struct Arrays {
    std::vector<float> xyz, contrast;
    std::vector<std::uint8_t> rgba;
};

Arrays arraysOf(const PointCloud& cloud)
{
    Arrays a;
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        const Point& p = cloud.dataPtr()[i];
        a.xyz.insert(a.xyz.end(), {p.x, p.y, p.z});
        a.contrast.push_back(p.contrast);
        a.rgba.insert(a.rgba.end(), {p.red(), p.green(), p.blue(), std::uint8_t(p.rgba >> 24)});
    }
    return a;
}

// Text attributes and subgroups of `from`, in their order, into `to`: the trees, which other
// tests check, taken over as they are.
void copyTrees(int from, int to)
{
    int count = 0;
    check(nc_inq_natts(from, &count), "attributes");
    for (int i = 0; i < count; ++i) {
        char name[NC_MAX_NAME + 1] = {};
        check(nc_inq_attname(from, NC_GLOBAL, i, name), "attribute name");
        std::size_t length = 0;
        check(nc_inq_attlen(from, NC_GLOBAL, name, &length), name);
        std::string text(length, '\0');
        check(nc_get_att_text(from, NC_GLOBAL, name, text.data()), name);
        check(nc_put_att_text(to, NC_GLOBAL, name, length, text.data()), name);
    }
    int groups = 0;
    check(nc_inq_grps(from, &groups, nullptr), "groups");
    std::vector<int> ids(std::size_t(groups), 0);
    check(nc_inq_grps(from, nullptr, ids.data()), "groups");
    for (int child : ids) {
        char name[NC_MAX_NAME + 1] = {};
        check(nc_inq_grpname(child, name), "group name");
        int copy = 0;
        check(nc_def_grp(to, name, &copy), name);
        copyTrees(child, copy);
    }
}

struct RootDimensions {
    int xyz, rgba, rows, cols;
};

// A frame data group as netCDF writes it when asked for the frame file's layout.
void netcdfDataGroup(Builder& b, int group, const RootDimensions& r, const Arrays& a, const ImageSet* images)
{
    const int xyz = b.var(group, "pointcloud", NC_FLOAT, {r.rows, r.cols, r.xyz});
    b.compressed(group, xyz);
    const int contrast = b.var(group, "contrast", NC_FLOAT, {r.rows, r.cols});
    b.compressed(group, contrast);
    const int rgba = b.var(group, "rgba_image", NC_UBYTE, {r.rows, r.cols, r.rgba});
    b.compressed(group, rgba);
    b.floats(group, xyz, a.xyz);
    b.floats(group, contrast, a.contrast);
    b.bytes(group, rgba, a.rgba);
    if (images != nullptr) {
        const int patterns = b.dim(group, "patterns", images->images.size());
        const int var = b.var(group, "images", NC_UBYTE, {patterns, r.rows, r.cols});
        b.compressed(group, var);
        const std::size_t size = images->images.size() * std::size_t(images->images[0].total());
        b.bytes(group, var, std::vector<std::uint8_t>(images->data.get(), images->data.get() + size));
    }
}

// The same frame written through netCDF's own write path, the trees copied from `saved`.
void writeThroughNetCDF(const Frame& frame, const std::string& saved, const std::string& path)
{
    const TdfFiles::Reader source(saved);
    Builder b(path);
    const PointCloud cloud = frame.getPointCloud();
    RootDimensions r{};
    r.xyz = b.dim(b.root(), "xyz", 3);
    r.rgba = b.dim(b.root(), "rgba", 4);
    r.rows = b.dim(b.root(), "rows", cloud.height());
    r.cols = b.dim(b.root(), "cols", cloud.width());
    netcdfDataGroup(b, b.group(b.root(), "data"), r, arraysOf(cloud), frame.getImpl().getImageSet().get());
    const auto& children = frame.getImpl().getChildFrames();
    if (!children.empty()) {
        const int hdr = b.group(b.root(), "childDataHDR");
        for (std::size_t i = 0; i < children.size(); ++i) {
            const std::string name = "HDR" + std::to_string(i + 1);
            const int child = b.group(hdr, name);
            netcdfDataGroup(
                b, child, r, arraysOf(children[i].getPointCloud()), children[i].getImpl().getImageSet().get());
            copyTrees(source.group("childDataHDR/" + name + "/metadata"), b.group(child, "metadata"));
        }
    }
    copyTrees(source.group("metadata"), b.group(b.root(), "metadata"));
}

// Every stored chunk of a dataset as HDF5 holds it: filter mask and bytes, in chunk order.
std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> storedChunks(
    const std::string& path, const std::string& dataset)
{
    std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> chunks;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t set = H5Dopen2(file, dataset.c_str(), H5P_DEFAULT);
    const hid_t space = H5Dget_space(set);
    hsize_t count = 0;
    EXPECT_GE(H5Dget_num_chunks(set, space, &count), 0) << dataset;
    for (hsize_t i = 0; i < count; ++i) {
        hsize_t offset[3] = {};
        unsigned mask = 0;
        haddr_t address = 0;
        hsize_t size = 0;
        H5Dget_chunk_info(set, space, i, offset, &mask, &address, &size);
        std::vector<std::uint8_t> bytes(size);
        std::uint32_t readMask = 0;
        EXPECT_GE(H5Dread_chunk(set, H5P_DEFAULT, offset, &readMask, bytes.data()), 0) << dataset;
        chunks.emplace_back(readMask, std::move(bytes));
    }
    H5Sclose(space);
    H5Dclose(set);
    H5Fclose(file);
    return chunks;
}

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The dump without its first line, which names the file.
std::string dumpBody(const std::string& path)
{
    const std::string dump = run("ncdump -s " + path + " 2>&1");
    return dump.substr(dump.find('\n'));
}

class FrameChunks : public ::testing::Test {
protected:
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
};

TEST_F(FrameChunks, FileEqualsTheOneNetCDFWritesItself)
{
    Frame frame = frameOf(testCloud(5, 7, 0));
    setTrees(frame, 0);
    Frame child = frameOf(testCloud(5, 7, 1));
    setTrees(child, 1);
    child.getImpl().setImageSet(numberedImageSet(2, 5, 7));
    frame.getImpl().setChildFrames({child});
    frame.getImpl().setImageSet(numberedImageSet(3, 5, 7));
    const std::string saved = folder.file("saved.tdf");
    frame.save(saved);
    const std::string reference = folder.file("reference.tdf");
    writeThroughNetCDF(frame, saved, reference);

    // Header, special attributes (chunk sizes, shuffle, deflate level) and data.
    EXPECT_EQ(dumpBody(saved), dumpBody(reference));
    for (const std::string group : {"/data", "/childDataHDR/HDR1"})
        for (const std::string name : {"pointcloud", "contrast", "rgba_image", "images"}) {
            SCOPED_TRACE(group + "/" + name);
            const auto chunks = storedChunks(saved, group + "/" + name);
            EXPECT_FALSE(chunks.empty());
            EXPECT_EQ(chunks, storedChunks(reference, group + "/" + name));
        }

    // The chunks are written as the threads finish them, yet in one order: the same frame
    // saves to the same bytes.
    const std::string again = folder.file("again.tdf");
    frame.save(again);
    EXPECT_TRUE(contentOf(again) == contentOf(saved));
}

// Where each stored chunk of a dataset begins, with its filter mask, in chunk order.
std::vector<std::pair<std::vector<hsize_t>, unsigned>> chunkGrid(const std::string& path, const std::string& dataset)
{
    std::vector<std::pair<std::vector<hsize_t>, unsigned>> grid;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t set = H5Dopen2(file, dataset.c_str(), H5P_DEFAULT);
    const hid_t space = H5Dget_space(set);
    const int rank = H5Sget_simple_extent_ndims(space);
    hsize_t count = 0;
    EXPECT_GE(H5Dget_num_chunks(set, space, &count), 0) << dataset;
    for (hsize_t i = 0; i < count; ++i) {
        std::vector<hsize_t> offset(std::size_t(rank), 0);
        unsigned mask = 0;
        haddr_t address = 0;
        hsize_t size = 0;
        H5Dget_chunk_info(set, space, i, offset.data(), &mask, &address, &size);
        grid.emplace_back(std::move(offset), mask);
    }
    H5Sclose(space);
    H5Dclose(set);
    H5Fclose(file);
    return grid;
}

// At a camera's 1200 x 1920 the file has the layout netCDF gives the same frame itself: the
// header with its chunk sizes, shuffle and deflate level, and the chunk grid. The layout does not
// depend on the values, so the frame is one that deflates fast.
TEST_F(FrameChunks, CameraSizedFileHasTheLayoutNetCDFGivesIt)
{
    PointCloud cloud{1200, 1920};
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        Point& p = cloud(i);
        p.x = 1.0f;
        p.y = 2.0f;
        p.z = 500.0f;
        p.setContrast(0.5f);
        p.setRgba(10, 20, 30, 255);
    }
    const std::string path = folder.file("frame.tdf");
    const Frame frame = frameOf(cloud);
    frame.save(path);
    const std::string reference = folder.file("reference.tdf");
    writeThroughNetCDF(frame, path, reference);

    const auto header = [](const std::string& file) {
        const std::string dump = run("ncdump -hs " + file + " 2>&1");
        return dump.substr(dump.find('\n'));
    };
    EXPECT_EQ(header(path), header(reference));
    for (const std::string name : {"/data/pointcloud", "/data/contrast", "/data/rgba_image"})
        EXPECT_EQ(chunkGrid(path, name), chunkGrid(reference, name)) << name;
    EXPECT_GT(chunkGrid(path, "/data/pointcloud").size(), 4u);
}

// At camera size netCDF cuts the coordinates into chunks that end inside the frame, the last
// one along "xyz" half outside it.
TEST_F(FrameChunks, CameraSizedFrameSpansManyChunks)
{
    const int rows = 1200;
    const int cols = 1920;
    PointCloud cloud{std::size_t(rows), std::size_t(cols)};
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        Point& p = cloud(i);
        p.x = float(i % 1920) * 0.5f;
        p.y = float(i / 1920) * 0.5f;
        p.z = 400.0f + float(i % 97);
        p.setContrast(float(i % 13));
        p.setRgba(std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i >> 16), 255);
    }
    const std::string path = folder.file("frame.tdf");
    frameOf(cloud).save(path);

    EXPECT_GT(storedChunks(path, "/data/pointcloud").size(), 4u);
    const TdfFiles::Reader file(path);
    const Arrays expected = arraysOf(cloud);
    EXPECT_TRUE(file.floats("data", "pointcloud", expected.xyz.size()) == expected.xyz);
    EXPECT_TRUE(file.floats("data", "contrast", expected.contrast.size()) == expected.contrast);
    EXPECT_TRUE(file.bytes("data", "rgba_image", expected.rgba.size()) == expected.rgba);
    EXPECT_TRUE(sameBits(Frame(path).getPointCloud(), cloud));
}

// A variable read whole through HDF5's own filters, as any HDF5 program reads it.
template <class T> std::vector<T> readThroughHdf5(const std::string& path, const std::string& dataset, hid_t type)
{
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t set = H5Dopen2(file, dataset.c_str(), H5P_DEFAULT);
    const hid_t space = H5Dget_space(set);
    std::vector<T> values(std::size_t(H5Sget_simple_extent_npoints(space)));
    EXPECT_GE(H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0) << dataset;
    H5Sclose(space);
    H5Dclose(set);
    H5Fclose(file);
    return values;
}

// A surface with sensor noise, some points invalid, and a colour gradient: data that deflates
// about as a capture does, neither to nothing nor not at all.
PointCloud noisyCloud(int rows, int cols)
{
    PointCloud cloud{std::size_t(rows), std::size_t(cols)};
    std::uint32_t noise = 4711;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const float jitter = float(noise >> 8) / float(1u << 24) - 0.5f;
            Point& p = cloud(std::size_t(r), std::size_t(c));
            p.x = float(c) * 0.25f;
            p.y = float(r) * 0.25f;
            p.z = (noise >> 4) % 10 == 0 ? std::nanf("") : 500.0f + 0.05f * float(r) + 0.1f * jitter;
            p.setContrast(0.5f + 0.4f * jitter);
            p.setRgba(std::uint8_t(c / 3), std::uint8_t(r / 2), std::uint8_t(128 + 60 * jitter), 255);
        }
    return cloud;
}

// Chunks of a megabyte and more are deflated in pieces on several threads and joined into one
// zlib stream: it is not what one deflate of the chunk gives, yet HDF5's own filter and
// netCDF4-python read it as netCDF's own file, and it is hardly larger.
TEST_F(FrameChunks, LargeChunksDeflatedInPiecesReadAsOneStream)
{
    const int rows = 480;
    const int cols = 640;
    const PointCloud cloud = noisyCloud(rows, cols);
    Frame frame = frameOf(cloud);
    setTrees(frame, 0);
    auto images = std::make_shared<ImageSet>(2, cols, rows, ImageType::GRAY);
    std::uint32_t noise = 99;
    for (int i = 0; i < 2 * rows * cols; ++i) {
        noise = noise * 1664525u + 1013904223u;
        images->data[i] = std::uint8_t((i % cols / (8 << (i / (rows * cols)))) % 2 * 90 + 60 + (noise >> 29));
    }
    frame.getImpl().setImageSet(images);
    const std::string saved = folder.file("saved.tdf");
    frame.save(saved);
    const std::string reference = folder.file("reference.tdf");
    writeThroughNetCDF(frame, saved, reference);

    for (const std::string name : {"pointcloud", "contrast", "rgba_image", "images"}) {
        SCOPED_TRACE(name);
        const auto chunks = storedChunks(saved, "/data/" + name);
        const auto own = storedChunks(reference, "/data/" + name);
        ASSERT_EQ(chunks.size(), 1u);
        ASSERT_EQ(own.size(), 1u);
        EXPECT_FALSE(chunks[0].second == own[0].second) << "stored as one deflate of the chunk";
        EXPECT_LE(double(chunks[0].second.size()), 1.02 * double(own[0].second.size()));
    }
    const Arrays a = arraysOf(cloud);
    const auto floatBits = [](const std::vector<float>& values) {
        std::vector<std::uint32_t> bits;
        for (const float v : values)
            bits.push_back(std::bit_cast<std::uint32_t>(v));
        return bits;
    };
    EXPECT_TRUE(floatBits(readThroughHdf5<float>(saved, "/data/pointcloud", H5T_NATIVE_FLOAT)) == floatBits(a.xyz));
    EXPECT_TRUE(floatBits(readThroughHdf5<float>(saved, "/data/contrast", H5T_NATIVE_FLOAT)) == floatBits(a.contrast));
    EXPECT_TRUE(readThroughHdf5<std::uint8_t>(saved, "/data/rgba_image", H5T_NATIVE_UCHAR) == a.rgba);
    EXPECT_TRUE(readThroughHdf5<std::uint8_t>(saved, "/data/images", H5T_NATIVE_UCHAR)
        == std::vector<std::uint8_t>(images->data.get(), images->data.get() + 2 * rows * cols));

    const std::string script = "import netCDF4\n"
                               "a = netCDF4.Dataset('"
        + saved + "')['data']\nb = netCDF4.Dataset('" + reference
        + "')['data']\n"
          "a.set_auto_mask(False)\n"
          "b.set_auto_mask(False)\n"
          "for n in ['pointcloud', 'contrast', 'rgba_image', 'images']:\n"
          "  print(n, a[n].shape, a[n][:].tobytes() == b[n][:].tobytes())\n";
    std::ofstream(folder.file("compare.py")) << script;
    EXPECT_EQ(run("/usr/bin/python3 " + folder.file("compare.py") + " 2>&1"),
        "pointcloud (480, 640, 3) True\ncontrast (480, 640) True\nrgba_image (480, 640, 4) True\n"
        "images (2, 480, 640) True\n");
    EXPECT_TRUE(sameBits(Frame(saved).getPointCloud(), cloud));
}

// Files of other writers load as netCDF itself reads them, whatever the storage of their
// variables: chunks that end inside the frame in every dimension, other filters, no filters,
// other number types, chunks never written (the fill value).
TEST_F(FrameChunks, ReadsWhatNetCDFsOwnPathWrote)
{
    const std::size_t rows = 5;
    const std::size_t cols = 7;
    const std::size_t size = rows * cols;
    struct Case {
        std::string name;
        std::function<void(Builder&, int group, int var)> store; // before the data is written
        nc_type type = NC_FLOAT;
        bool partial = false; // writes the first row only
    };
    const std::vector<Case> cases = {
        {"the frame layout", [](Builder& b, int g, int v) { b.compressed(g, v); }},
        {"chunks across the edges",
            [](Builder& b, int g, int v) {
                b.chunked(g, v, {2, 3, 2}, true, 7);
            }},
        {"deflate only",
            [](Builder& b, int g, int v) {
                b.chunked(g, v, {4, 4, 1}, false, 1);
            }},
        {"shuffle only",
            [](Builder& b, int g, int v) {
                b.chunked(g, v, {3, 7, 3}, true, 0);
            }},
        {"chunks without filters",
            [](Builder& b, int g, int v) {
                b.chunked(g, v, {1, 2, 3}, false, 0);
            }},
        {"contiguous", [](Builder&, int, int) {}},
        {"with checksums",
            [](Builder& b, int g, int v) {
                b.chunked(g, v, {2, 2, 3}, true, 5);
                check(nc_def_var_fletcher32(g, v, NC_FLETCHER32), "fletcher32");
            }},
        {"stored as doubles",
            [](Builder& b, int g, int v) {
                b.chunked(g, v, {2, 3, 3}, true, 7);
            },
            NC_DOUBLE},
        {"partly written",
            [](Builder& b, int g, int v) {
                b.chunked(g, v, {1, 7, 3}, true, 7);
            },
            NC_FLOAT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("input.tdf");
        {
            Builder b(path);
            RootDimensions r{};
            r.xyz = b.dim(b.root(), "xyz", 3);
            r.rgba = b.dim(b.root(), "rgba", 4);
            r.rows = b.dim(b.root(), "rows", rows);
            r.cols = b.dim(b.root(), "cols", cols);
            const int data = b.group(b.root(), "data");
            const int xyz = b.var(data, "pointcloud", c.type, {r.rows, r.cols, r.xyz});
            c.store(b, data, xyz);
            const int contrast = b.var(data, "contrast", NC_FLOAT, {r.rows, r.cols});
            c.store(b, data, contrast);
            const int rgba = b.var(data, "rgba_image", NC_UBYTE, {r.rows, r.cols, r.rgba});
            c.store(b, data, rgba);
            std::vector<float> coordinates(size * 3);
            for (std::size_t i = 0; i < coordinates.size(); ++i)
                coordinates[i] = float(i) * 1.5f - 7.0f;
            std::vector<float> contrasts(size);
            std::vector<std::uint8_t> colours(size * 4);
            for (std::size_t i = 0; i < size; ++i)
                contrasts[i] = float(i) / 8.0f;
            for (std::size_t i = 0; i < colours.size(); ++i)
                colours[i] = std::uint8_t(i * 5);
            if (c.partial) {
                const std::size_t start[3] = {0, 0, 0};
                const std::size_t count[3] = {1, cols, 3};
                check(nc_put_vara_float(data, xyz, start, count, coordinates.data()), "row");
                check(nc_put_vara_float(data, contrast, start, count, contrasts.data()), "row");
                const std::size_t rgbaCount[3] = {1, cols, 4};
                check(nc_put_vara_uchar(data, rgba, start, rgbaCount, colours.data()), "row");
            } else {
                b.floats(data, xyz, coordinates);
                b.floats(data, contrast, contrasts);
                b.bytes(data, rgba, colours);
            }
        }
        const TdfFiles::Reader file(path);
        const std::vector<float> xyz = file.floats("data", "pointcloud", size * 3);
        const std::vector<float> contrast = file.floats("data", "contrast", size);
        const std::vector<std::uint8_t> rgba = file.bytes("data", "rgba_image", size * 4);
        const PointCloud cloud = Frame(path).getPointCloud();
        ASSERT_EQ(cloud.size(), size);
        for (std::size_t i = 0; i < size; ++i) {
            const Point& p = cloud.dataPtr()[i];
            EXPECT_EQ(std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(xyz[i * 3])) << i;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(p.z), std::bit_cast<std::uint32_t>(xyz[i * 3 + 2])) << i;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(p.contrast), std::bit_cast<std::uint32_t>(contrast[i])) << i;
            EXPECT_EQ(p.red(), rgba[i * 4]) << i;
            EXPECT_EQ(std::uint8_t(p.rgba >> 24), rgba[i * 4 + 3]) << i;
        }
    }
}

// A recording, compressed or not, that was given the point variables afterwards loads as a frame.
TEST_F(FrameChunks, ReadsRecordingsMadeIntoFrames)
{
    for (const int level : {7, 0}) {
        SCOPED_TRACE(level);
        const std::string path = folder.file("recording.tdf");
        Testing::RecordingOptions options;
        options.deflateLevel = level;
        Testing::writeRecording(path, {Testing::numberedImages(3, 4, 6)}, options);
        const PointCloud cloud = testCloud(4, 6, level);
        {
            int id = -1;
            check(nc_open(path.c_str(), NC_WRITE, &id), path);
            int data = 0;
            check(nc_inq_grp_ncid(id, "data", &data), "data");
            int dims[4] = {};
            for (int i = 0; i < 4; ++i)
                check(nc_inq_dimid(id, std::array{"rows", "cols", "xyz", "rgba"}[std::size_t(i)], &dims[i]), "dim");
            int xyz = 0;
            int contrast = 0;
            int rgba = 0;
            const int xyzDims[3] = {dims[0], dims[1], dims[2]};
            const int rgbaDims[3] = {dims[0], dims[1], dims[3]};
            check(nc_def_var(data, "pointcloud", NC_FLOAT, 3, xyzDims, &xyz), "pointcloud");
            check(nc_def_var(data, "contrast", NC_FLOAT, 2, xyzDims, &contrast), "contrast");
            check(nc_def_var(data, "rgba_image", NC_UBYTE, 3, rgbaDims, &rgba), "rgba_image");
            if (level > 0)
                for (const int var : {xyz, contrast, rgba})
                    check(nc_def_var_deflate(data, var, 1, 1, level), "deflate");
            const Arrays a = arraysOf(cloud);
            check(nc_put_var_float(data, xyz, a.xyz.data()), "pointcloud");
            check(nc_put_var_float(data, contrast, a.contrast.data()), "contrast");
            check(nc_put_var_uchar(data, rgba, a.rgba.data()), "rgba_image");
            check(nc_close(id), path);
        }
        EXPECT_TRUE(sameBits(Frame(path).getPointCloud(), cloud));
    }
}

} // namespace
} // namespace Talvo
