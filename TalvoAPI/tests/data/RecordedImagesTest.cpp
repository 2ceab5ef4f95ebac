// The reader of a recording's images on its own: the layouts netCDF writes, chunks across parts
// of images, and the visit of the stored chunks that a copy into another file writes as they are.

#include "RecordedImages.h"

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/DamagedRecording.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/Recording.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <hdf5.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Talvo {
namespace {

// The bytes of images [first, first + count) of numberedImages(total, rows, cols).
std::vector<std::uint8_t> numbered(int first, int count, int rows, int cols)
{
    std::vector<std::uint8_t> bytes;
    for (int i = first; i < first + count; ++i)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                bytes.push_back(Testing::numberedPixel(i, r, c));
    return bytes;
}

std::vector<std::uint8_t> readImages(const Data::RecordedImages& images, std::uint64_t first, std::uint64_t count)
{
    std::vector<std::uint8_t> bytes(std::size_t(count * images.rows() * images.cols()), 0xee);
    images.read(first, count, bytes.data());
    return bytes;
}

// Every range of images reads as written, whether the chunks hold whole images, parts of them
// reaching past the images' edges, or there are no chunks at all.
TEST(RecordedImages, ReadsEveryLayoutAsWritten)
{
    const Testing::TemporaryFolder folder;
    constexpr int count = 7;
    constexpr int rows = 5;
    constexpr int cols = 6;
    struct Case {
        std::string name;
        Testing::RecordingOptions options;
        bool chunked;
    };
    const std::vector<Case> cases = {
        {"netCDF's own layout, deflated", {.deflateLevel = 7}, true},
        {"uncompressed, netCDF's own layout", {.deflateLevel = 0}, false},
        {"whole images, two a chunk, deflated", {.deflateLevel = 1, .chunk = {2, rows, cols}}, true},
        {"parts of images, deflated", {.deflateLevel = 1, .chunk = {3, 2, 4}}, true},
        {"parts of images, unfiltered", {.deflateLevel = 0, .chunk = {1, 3, 5}}, true},
        // More chunks than the index is walked entry by entry for: looked up by their places.
        {"a pixel a chunk", {.deflateLevel = 1, .chunk = {1, 1, 1}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("recording.tdf");
        Testing::writeRecording(path, {Testing::numberedImages(count, rows, cols)}, c.options);
        const Data::RecordedImages images(path);
        EXPECT_EQ(images.count(), std::uint64_t(count));
        EXPECT_EQ(images.rows(), std::uint64_t(rows));
        EXPECT_EQ(images.cols(), std::uint64_t(cols));
        EXPECT_EQ(images.layout().chunked, c.chunked);
        if (!c.options.chunk.empty()) {
            EXPECT_EQ(
                images.layout().chunk, std::vector<std::uint64_t>(c.options.chunk.begin(), c.options.chunk.end()));
        }
        for (const auto& [first, n] : std::vector<std::pair<int, int>>{{0, count}, {0, 1}, {1, 2}, {3, 4}, {6, 1}}) {
            SCOPED_TRACE(std::to_string(first) + " + " + std::to_string(n));
            EXPECT_EQ(images.intactImages(std::uint64_t(first), std::uint64_t(n)), std::uint64_t(n));
            EXPECT_EQ(readImages(images, std::uint64_t(first), std::uint64_t(n)), numbered(first, n, rows, cols));
        }
        Testing::expectThrowWithText<IOException>([&] { readImages(images, 5, 3); },
            "Cannot read images 6 to 8 of " + path + ": the recording holds 7 images");
    }
}

// The stored chunks, written as they are into a dataset of the same layout, make the same
// images; a damaged chunk ends the visit before it is handed over, as a read of it is refused.
TEST(RecordedImages, VisitsTheStoredChunksForACopyAndRefusesADamagedOne)
{
    const Testing::TemporaryFolder folder;
    const std::string path = folder.file("recording.tdf");
    Testing::writeRecording(path, {Testing::numberedImages(5, 4, 6)}, {.deflateLevel = 7, .chunk = {2, 4, 6}});
    const Data::RecordedImages images(path);
    const auto& layout = images.layout();
    ASSERT_TRUE(layout.chunked);
    ASSERT_EQ(layout.filters.size(), 2u);
    EXPECT_EQ(layout.filters[0].id, H5Z_FILTER_SHUFFLE);
    EXPECT_EQ(layout.filters[1].id, H5Z_FILTER_DEFLATE);
    EXPECT_EQ(layout.filters[1].values.at(0), 7u);

    const std::string copyPath = folder.file("copy.h5");
    const hid_t file = H5Fcreate(copyPath.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t group = H5Gcreate2(file, "data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hsize_t dims[3] = {images.count(), images.rows(), images.cols()};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    const hsize_t chunk[3] = {layout.chunk[0], layout.chunk[1], layout.chunk[2]};
    H5Pset_chunk(dcpl, 3, chunk);
    for (const auto& filter : layout.filters)
        H5Pset_filter(dcpl, filter.id, filter.flags, filter.values.size(), filter.values.data());
    const hid_t dataset = H5Dcreate2(group, "images", H5T_NATIVE_UCHAR, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    std::vector<std::vector<std::uint64_t>> offsets;
    images.visitChunks([&](const Data::RecordedImages::StoredChunk& stored) {
        offsets.push_back(stored.offset);
        const hsize_t at[3] = {stored.offset[0], stored.offset[1], stored.offset[2]};
        EXPECT_GE(
            H5Dwrite_chunk(dataset, H5P_DEFAULT, stored.filterMask, at, stored.bytes.size(), stored.bytes.data()), 0);
    });
    H5Dclose(dataset);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Gclose(group);
    H5Fclose(file);
    EXPECT_EQ(offsets, (std::vector<std::vector<std::uint64_t>>{{0, 0, 0}, {2, 0, 0}, {4, 0, 0}}));
    EXPECT_EQ(readImages(Data::RecordedImages(copyPath), 0, 5), numbered(0, 5, 4, 6));

    const std::string damaged = folder.file("damaged.tdf");
    Testing::skipInflate(path, damaged, 2);
    const Data::RecordedImages refused(damaged);
    EXPECT_EQ(refused.intactImages(0, 5), 2u);
    offsets.clear();
    try {
        refused.visitChunks([&](const Data::RecordedImages::StoredChunk& stored) { offsets.push_back(stored.offset); });
        ADD_FAILURE() << "nothing thrown";
    } catch (const IOException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read images 3 to 4 of " + damaged
                          + ": the file is damaged (the chunk of images 3 to 4 holds ",
                      0),
            0u)
            << e.what();
    }
    EXPECT_EQ(offsets, (std::vector<std::vector<std::uint64_t>>{{0, 0, 0}}));
}

} // namespace
} // namespace Talvo
