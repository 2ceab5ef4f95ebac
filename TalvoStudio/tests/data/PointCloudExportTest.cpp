// The point-file writers against files written by hand from the formats' layouts, for small
// clouds, empty and invalid clouds and a full camera frame, and writes that fail. The same
// tests run under a decimal-comma locale (a second program).

#include <TalvoStudio/PointCloudExport.h>

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/FileContents.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

namespace Talvo {
namespace {

using Testing::readFile;
// Bytes from hexadecimal pairs; blanks are ignored.
std::string bytes(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (hex[i] == ' ')
            continue;
        // Each pair becomes one byte and the extra step skips its second digit, so "ae 47" gives
        // 0xae and 0x47, and "00000000" gives four zero bytes. Blanks may stand between pairs but
        // not inside one, where the digits would be paired wrongly.
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
        ++i;
    }
    return out;
}

// The count is that of the records in the file, not of the points in the cloud: unordered PLY
// leaves out invalid points, so its caller passes the smaller number. The binary records follow
// the last line break directly.
std::string plyHeader(int vertices)
{
    return "ply\nformat binary_little_endian 1.0\ncomment Talvo Point Cloud\nelement vertex " + std::to_string(vertices)
        + "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
          "property uchar blue\nend_header\n";
}

// The count appears twice, as WIDTH and as POINTS, with HEIGHT fixed at 1: the cloud is written as
// one row whatever its shape.
std::string pcdHeader(int points)
{
    const std::string n = std::to_string(points);
    return "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F F\n"
           "COUNT 1 1 1 1\nWIDTH "
        + n + "\nHEIGHT 1\nVIEWPOINT 0 0 0 0 0 0 1\nPOINTS " + n + "\nDATA binary\n";
}

// One measured point (1.26, -0.04, 1000) in orange and one invalid point.
PointCloud examplePair()
{
    PointCloud cloud{1, 2};
    Point& p = cloud(0);
    // 1.26 shows the rounding of the text format to 1.3, and -0.04 shows that a value rounded to
    // zero keeps its sign, as -0.0.
    p.x = 1.26f;
    p.y = -0.04f;
    p.z = 1000.0f;
    // Neither the contrast nor the alpha of 77 turns up in an expected file; the fourth colour
    // byte in PCD is 1, not 77.
    p.contrast = 0.5f;
    p.setRgba(255, 128, 0, 77);
    Point& q = cloud(1);
    // The NaN is given by its bits because the PCD case compares them: 0x7FC00000 is stored low
    // byte first as 00 00 c0 7f.
    q.x = q.y = q.z = std::bit_cast<float>(0x7FC00000u);
    q.setRgb(10, 20, 30);
    return cloud;
}

enum class Format { XYZ, PLYUnordered, PLYOrdered, PCD };

// ASSERT_TRUE leaves this helper but not the calling test, which goes on to compare the file.
// exportPCD has no result to check; it reports failure by throwing.
void write(Format format, const std::string& path, const PointCloud& cloud)
{
    switch (format) {
    case Format::XYZ:
        ASSERT_TRUE(exportXYZ(path, cloud));
        break;
    case Format::PLYUnordered:
        ASSERT_TRUE(exportPLY(path, cloud, true));
        break;
    case Format::PLYOrdered:
        ASSERT_TRUE(exportPLY(path, cloud, false));
        break;
    case Format::PCD:
        exportPCD(path, cloud);
        break;
    }
}

// The expected text is the whole file. It is a std::string because binary records hold zero bytes,
// which would end a C string.
struct GoldenCase {
    const char* name;
    Format format;
    std::string expected;
};

TEST(PointCloudExport, FilesMatchTheLayoutsByteForByte)
{
    const std::string first = "ae 47 a1 3f  0a d7 23 bd  00 00 7a 44";
    const std::string invalid = "00 00 c0 7f  00 00 c0 7f  00 00 c0 7f";
    const GoldenCase cases[] = {
        {"xyz", Format::XYZ, "1.3 -0.0 1000.0 255 128 0\nnan nan nan 10 20 30\n"},
        {"ply unordered skips the invalid point", Format::PLYUnordered, plyHeader(1) + bytes(first + " ff 80 00")},
        {"ply ordered writes zeros for the invalid point", Format::PLYOrdered,
            plyHeader(2) + bytes(first + " ff 80 00" + " 00000000 00000000 00000000 0a 14 1e")},
        {"pcd keeps every point, colour blue green red 1", Format::PCD,
            pcdHeader(2) + bytes(first + " 00 80 ff 01 " + invalid + " 1e 14 0a 01")},
    };
    Testing::TemporaryFolder folder;
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("example");
        // The cases share one path, so a writer must replace what is there. The PCD file has 174 +
        // 2 * 16 = 206 bytes and follows an ordered PLY of 201 + 2 * 15 = 231, whose tail would
        // otherwise remain.
        write(c.format, path, examplePair());
        EXPECT_EQ(readFile(path), c.expected);
    }
    // These pin the header helpers themselves, since the frame sizes below are built on them.
    EXPECT_EQ(plyHeader(1).size(), 201u);
    EXPECT_EQ(pcdHeader(2).size(), 174u);
}

TEST(PointCloudExport, EmptyAndInvalidClouds)
{
    PointCloud allInvalid{2, 1};
    for (int i = 0; i < 2; ++i) {
        allInvalid(std::size_t(i)).x = allInvalid(std::size_t(i)).y = allInvalid(std::size_t(i)).z
            = std::numeric_limits<float>::quiet_NaN();
        // The last colour byte is 3 for one point and 4 for the other, so swapped points would
        // show although their coordinates are equal.
        allInvalid(std::size_t(i)).setRgb(1, 2, std::uint8_t(3 + i));
    }
    const GoldenCase emptyCases[] = {
        {"xyz", Format::XYZ, ""},
        {"ply unordered", Format::PLYUnordered, plyHeader(0)},
        {"ply ordered", Format::PLYOrdered, plyHeader(0)},
        {"pcd", Format::PCD, pcdHeader(0)},
    };
    const GoldenCase invalidCases[] = {
        {"ply unordered", Format::PLYUnordered, plyHeader(0)},
        {"ply ordered", Format::PLYOrdered,
            plyHeader(2) + bytes("00000000 00000000 00000000 01 02 03 00000000 00000000 00000000 01 02 04")},
    };
    Testing::TemporaryFolder folder;
    for (const GoldenCase& c : emptyCases) {
        SCOPED_TRACE(std::string("empty ") + c.name);
        write(c.format, folder.file("empty"), PointCloud());
        EXPECT_EQ(readFile(folder.file("empty")), c.expected);
    }
    for (const GoldenCase& c : invalidCases) {
        SCOPED_TRACE(std::string("invalid ") + c.name);
        write(c.format, folder.file("invalid"), allInvalid);
        EXPECT_EQ(readFile(folder.file("invalid")), c.expected);
    }
}

TEST(PointCloudExport, FullCameraFrameSizes)
{
    PointCloud cloud{1200, 1920};
    // One NaN coordinate is enough to make a point invalid, so the unordered file holds 2303999 of
    // the 2304000 points.
    cloud(5).z = std::numeric_limits<float>::quiet_NaN();
    Testing::TemporaryFolder folder;
    const std::string path = folder.file("frame");
    ASSERT_TRUE(exportPLY(path, cloud, false));
    // A record is three floats and three colour bytes, 15 in all. The header is 201 bytes for a
    // one-digit count and 207 for seven digits.
    EXPECT_EQ(std::filesystem::file_size(path), 207u + 2304000u * 15u);
    ASSERT_TRUE(exportPLY(path, cloud, true));
    EXPECT_EQ(std::filesystem::file_size(path), plyHeader(2303999).size() + 2303999u * 15u);
    exportPCD(path, cloud);
    // PCD records have 16 bytes, as the colour takes four. The longer count appears twice, so the
    // header grows by 12, from 174 to 186.
    EXPECT_EQ(std::filesystem::file_size(path), pcdHeader(2304000).size() + 2304000u * 16u);
}

TEST(PointCloudExport, FailedWritesAreReported)
{
    Testing::TemporaryFolder folder;
    // The folder "missing" is never made, so here the open itself fails, unlike with /dev/full.
    const std::string missingFolder = folder.file("missing/cloud");
    // /dev/full takes the open and refuses the data when the buffer reaches it, at the close
    // for a small cloud.
    for (const std::string& path : {missingFolder, std::string("/dev/full")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(exportXYZ(path, examplePair()));
        EXPECT_FALSE(exportPLY(path, examplePair(), true));
        EXPECT_FALSE(exportPLY(path, examplePair(), false));
        Testing::expectThrowWithText<IOException>(
            [&] { exportPCD(path, examplePair()); }, "Could not write PCD file: " + path);
    }
}

} // namespace
} // namespace Talvo
