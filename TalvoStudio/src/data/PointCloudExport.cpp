/*
 * Writes a point cloud to disk as XYZ text, binary PLY or binary PCD, one small record per point
 * through a large buffer. The XYZ and PLY writers share the C file helpers and report failure by
 * returning false, while the PCD writer uses an ofstream and throws. In all three, success is
 * decided only at the close, after the last buffered bytes have been handed over.
 */
#include <TalvoStudio/PointCloudExport.h>

#include <TalvoCommon/Exception.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace Talvo {

namespace {

static_assert(std::endian::native == std::endian::little, "the point files are written little-endian from memory");

// Buffered output: the writers issue one write per record, so a large buffer keeps the
// number of system calls low for clouds of millions of points.
constexpr std::size_t bufferSize = std::size_t(1) << 20;

// Closes the file on paths that have already failed, where the result of fclose no longer matters.
// A completed export goes through closeFile, which takes the pointer out first so that the file is
// not closed twice.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::string& fileName, const char* mode)
{
    File file(std::fopen(fileName.c_str(), mode));
    // setvbuf is allowed only before the first read or write on a stream, so it belongs right
    // after the open.
    if (file)
        std::setvbuf(file.get(), nullptr, _IOFBF, bufferSize);
    return file;
}

// Data still buffered only reaches the disk on close: a failure there is a failed export too.
bool closeFile(File& file) { return std::fclose(file.release()) == 0; }

bool writeText(std::FILE* file, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// One XYZ line: printf's "%.1f" in the C locale for the coordinates (NaN as "nan" or "-nan",
// as printf writes it), decimal colours.
class XyzLine {
public:
    void coordinate(float value)
    {
        // Appends at `length`. `ptr` points one past the last character written, so its distance
        // from `text` is the new length: -12.34 on an empty line writes "-12.3" and gives 5.
        length = std::size_t(std::to_chars(text + length, text + limit, double(value), std::chars_format::fixed, 1).ptr - text);
    }
    void level(int value) { length = std::size_t(std::to_chars(text + length, text + limit, value).ptr - text); }
    // The longest line (three coordinates of 39 digits) leaves room for every separator.
    void separator(char c) { text[length++] = c; }
    const char* data() const { return text; }
    std::size_t size() const { return length; }

private:
    // The worst line stays well below this: three coordinates of 42 characters (sign, 39 digits,
    // point, one decimal), three colours of 3 digits and six separators make 141.
    static constexpr std::size_t limit = 240;
    char text[256];
    std::size_t length = 0;
};

} // namespace

bool exportXYZ(const std::string& fileName, const PointCloud& cloud)
{
    File file = openFile(fileName, "w");
    if (!file)
        return false;
    const Point* points = cloud.dataPtr();
    const std::int64_t count = std::int64_t(cloud.size());
    for (std::int32_t i = 0; std::int64_t(i) < count; ++i) {
        const Point& p = points[i];
        XyzLine line;
        line.coordinate(p.x);
        line.separator(' ');
        line.coordinate(p.y);
        line.separator(' ');
        line.coordinate(p.z);
        line.separator(' ');
        line.level(p.red());
        line.separator(' ');
        line.level(p.green());
        line.separator(' ');
        line.level(p.blue());
        line.separator('\n');
        if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size() || std::ferror(file.get())) {
            file.reset();
            return false;
        }
    }
    return closeFile(file);
}

bool exportPLY(const std::string& fileName, const PointCloud& cloud, bool unordered)
{
    File file = openFile(fileName, "wb");
    if (!file)
        return false;
    for (const char* line : {"ply\n", "format binary_little_endian 1.0\n", "comment Talvo Point Cloud\n"}) {
        if (!writeText(file.get(), line))
            return false;
    }
    const Point* points = cloud.dataPtr();
    std::int32_t vertices = 0;
    // PLY states the vertex count ahead of the data, so the unordered form needs a counting pass.
    // Its NaN test must stay the same as the one in the write loop, or the header would announce a
    // different number of records than follow.
    if (unordered) {
        const std::size_t count = cloud.size();
        for (std::size_t i = 0; i < count; ++i)
            if (!std::isnan(points[i].z))
                ++vertices;
    } else {
        vertices = std::int32_t(cloud.size());
    }
    std::string header = "element vertex " + std::to_string(vertices) + "\n";
    for (const char* name : {"x", "y", "z"})
        header += std::string("property float ") + name + "\n";
    for (const char* name : {"red", "green", "blue"})
        header += std::string("property uchar ") + name + "\n";
    header += "end_header\n";
    if (!writeText(file.get(), header))
        return false;

    const std::int32_t height = std::int32_t(cloud.height());
    const std::int32_t width = std::int32_t(cloud.width());
    // One record exactly as the header declares it: the floats in bytes 0 to 11, then the three
    // colour bytes, with no padding. A change to the property list must be made here too.
    unsigned char vertex[15];
    for (std::int32_t r = 0; r < height; ++r) {
        for (std::int32_t c = 0; c < width; ++c) {
            // Points lie row by row: in a cloud 1000 wide, row 2, column 5 is index 2005. The
            // index is computed in 64 bits.
            const Point& p = points[std::int64_t(r) * width + c];
            const bool invalid = std::isnan(p.z);
            if (invalid && unordered)
                continue;
            // In the ordered form a point without depth still takes up a record, so the position
            // in the file gives back its row and column.
            const float xyz[3] = {invalid ? 0.0f : p.x, invalid ? 0.0f : p.y, invalid ? 0.0f : p.z};
            std::memcpy(vertex, xyz, sizeof xyz);
            vertex[12] = p.red();
            vertex[13] = p.green();
            vertex[14] = p.blue();
            if (std::fwrite(vertex, 1, sizeof vertex, file.get()) != sizeof vertex || std::ferror(file.get())) {
                file.reset();
                return false;
            }
        }
    }
    return closeFile(file);
}

void exportPCD(const std::string& fileName, const PointCloud& cloud)
{
    const std::int32_t count = std::int32_t(cloud.size());
    {
        // Declared before the stream so that it outlives it: the stream writes through this memory
        // until it is closed.
        std::unique_ptr<char[]> buffer(new char[bufferSize]);
        std::ofstream out;
        // Set before the open, because a standard library may ignore a buffer handed over once the
        // file is open.
        out.rdbuf()->pubsetbuf(buffer.get(), std::streamsize(bufferSize));
        out.open(fileName, std::ios::out | std::ios::binary | std::ios::trunc);
        if (out.is_open()) {
            const std::string n = std::to_string(count);
            out << "# .PCD v0.7 - Point Cloud Data file format\n"
                << "VERSION 0.7\n"
                << "FIELDS x y z rgb\n"
                << "SIZE 4 4 4 4\n"
                << "TYPE F F F F\n"
                << "COUNT 1 1 1 1\n"
                << "WIDTH " << n << "\n"
                << "HEIGHT 1\n"
                << "VIEWPOINT 0 0 0 0 0 0 1\n"
                << "POINTS " << n << "\n"
                << "DATA binary\n";
            const Point* points = cloud.dataPtr();
            const std::int32_t height = std::int32_t(cloud.height());
            const std::int32_t width = std::int32_t(cloud.width());
            unsigned char record[16];
            // A failed stream ignores further writes, so testing it once per row is enough to stop
            // early.
            for (std::int32_t r = 0; r < height && out; ++r) {
                for (std::int32_t c = 0; c < width; ++c) {
                    const Point& p = points[std::int64_t(r) * width + c];
                    // Copies x, y and z in one go, which relies on these three floats being the
                    // first 12 bytes of Point, in that order.
                    std::memcpy(record, &p, 12);
                    // The colour word is stored lowest byte first. Red 255, green 128, blue 0
                    // becomes the bytes 00 80 FF 01, which read as 0x01FF8000.
                    record[12] = p.blue();
                    record[13] = p.green();
                    record[14] = p.red();
                    record[15] = 1;
                    out.write(reinterpret_cast<const char*>(record), sizeof record);
                }
            }
            // Closing flushes the buffer and sets the fail state if that goes wrong, so the test
            // after it covers the header, the records and the flush.
            out.close();
            if (out)
                return;
        }
    }
    // An export that wrote nothing, or not everything, is not reported as a success.
    throw IOException("Could not write PCD file: " + fileName);
}

} // namespace Talvo
