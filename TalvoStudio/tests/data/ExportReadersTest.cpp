// Point files of a rendered frame (organised, with invalid points and colours) read back point
// for point by the readers people use: Open3D for XYZ, PLY and PCD, PCL's tools for PCD and PLY.

#include "RenderedCloud.h"

#include <TalvoStudio/PointCloudExport.h>

#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Talvo {
namespace {

// A point as a reader program printed it. Doubles keep more digits than the written floats, so the
// comparison sees the reader's error and not one of its own.
struct ReadPoint {
    double x, y, z;
    int red, green, blue;
};

// Runs a command of the test's own making (fixed programs, paths in a fresh folder).
std::string run(const std::string& command, int& status)
{
    std::string output;
    // Standard error is merged into the output, so a failing tool's message appears in the test's
    // report.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        // Any status but 0 counts as a failure for the callers, so a command that could not be
        // started is reported like one that failed.
        status = -1;
        return output;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    status = ::pclose(pipe);
    return output;
}

// Keeps a path with spaces together as one shell argument. The path itself must not contain a
// single quote.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// A missing tool is recorded as a failure, not skipped. The empty path is still returned, so the
// caller goes on and its command fails as well.
std::string requireTool(const char* path, const char* package)
{
    if (std::string(path).empty())
        ADD_FAILURE() << package << " is not installed: this check needs it (scripts/install-deps.sh installs it)";
    return path;
}

// The DATA ascii body of a PCD file written by PCL: x y z and rgb as an unsigned word.
std::vector<ReadPoint> readAsciiPcd(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    // Skips the header. If the marker line never comes, the file is used up here and the result is
    // empty, which the size check in expectPoints() reports.
    while (std::getline(in, line) && line != "DATA ascii") {
    }
    std::vector<ReadPoint> points;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // Coordinates are read as words, because stream extraction into a double rejects "nan"
        // while strtod() accepts it.
        std::string x, y, z;
        unsigned long rgb = 0;
        fields >> x >> y >> z >> rgb;
        // The colour word holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
        // 0xFF8000 gives 255, 128, 0.
        points.push_back({std::strtod(x.c_str(), nullptr), std::strtod(y.c_str(), nullptr),
            std::strtod(z.c_str(), nullptr), int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)});
    }
    return points;
}

// The points Open3D reads, file after file.
std::vector<std::vector<ReadPoint>> readWithOpen3d(const std::vector<std::string>& files)
{
    std::string command = requireTool(TALVO_SYSTEM_PYTHON, "python3-open3d") + " " + quoted(TALVO_OPEN3D_SCRIPT);
    for (const std::string& file : files)
        command += " " + quoted(file);
    int status = 0;
    const std::string output = run(command, status);
    // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a function
    // that returns one.
    EXPECT_EQ(status, 0) << output;
    std::istringstream lines(output);
    std::vector<std::vector<ReadPoint>> clouds;
    // For each file the script prints the number of points, then six fields per point. If the
    // output ends early, the count stays 0 and that cloud is empty, so the result still has one
    // entry per file.
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::size_t count = 0;
        lines >> count;
        std::vector<ReadPoint> points(count);
        for (ReadPoint& p : points) {
            std::string x, y, z;
            lines >> x >> y >> z >> p.red >> p.green >> p.blue;
            p.x = std::strtod(x.c_str(), nullptr);
            p.y = std::strtod(y.c_str(), nullptr);
            p.z = std::strtod(z.c_str(), nullptr);
        }
        clouds.push_back(std::move(points));
    }
    return clouds;
}

// An invalid coordinate must come back as NaN, and a NaN read for a valid one fails either
// comparison below.
bool same(double read, float written, double tolerance)
{
    if (std::isnan(written))
        return std::isnan(read);
    // Without a tolerance the text must give back the written float exactly.
    if (tolerance == 0.0)
        return float(read) == written;
    return std::abs(read - double(written)) <= tolerance;
}

// `expected` are the cloud's points that the file holds, with the coordinates it stores.
void expectPoints(const std::vector<ReadPoint>& read, const std::vector<Point>& expected, double tolerance,
    bool colours, const std::string& what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(read.size(), expected.size());
    // Stops after five wrong points, so that a broken format doesn't flood the report with one
    // failure per point.
    int wrong = 0;
    for (std::size_t i = 0; i < read.size() && wrong < 5; ++i) {
        const ReadPoint& r = read[i];
        const Point& p = expected[i];
        // The tolerance grows with the coordinate, as the error of a fixed number of digits does:
        // 1e-7 at 999 allows 0.0001. Zero stays zero and asks for exact equality.
        const bool ok = same(r.x, p.x, tolerance * (1 + std::abs(p.x))) && same(r.y, p.y, tolerance * (1 + std::abs(p.y)))
            && same(r.z, p.z, tolerance * (1 + std::abs(p.z)))
            && (!colours || (r.red == p.red() && r.green == p.green() && r.blue == p.blue()));
        if (!ok) {
            ++wrong;
            ADD_FAILURE() << "point " << i << ": read " << r.x << " " << r.y << " " << r.z << " " << r.red << " "
                          << r.green << " " << r.blue << ", written " << p.x << " " << p.y << " " << p.z << " "
                          << int(p.red()) << " " << int(p.green()) << " " << int(p.blue());
        }
    }
}

// SetUp() writes one rendered cloud in four forms and keeps a list of the points each must hold.
// The tests then only run the readers and compare.
class ExportReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        cloud = Testing::renderedCloud(30, 40);
        for (std::size_t i = 0; i < cloud.size(); ++i) {
            // A copy, so that zeroing it below leaves the cloud to be exported as it is.
            Point p = cloud(i);
            all.push_back(p);
            if (!std::isnan(p.z))
                valid.push_back(p);
            else
                p.x = p.y = p.z = 0.0f;
            // The ordered list keeps one entry per point. An invalid point is held at the origin
            // with its colour, so positions in the list still match rows and columns.
            ordered.push_back(p);
        }
        // The frame must hold both kinds of points, or the three lists would be equal and the
        // handling of invalid points would go unchecked.
        ASSERT_GT(valid.size(), 100u);
        ASSERT_LT(valid.size(), cloud.size());
        ASSERT_TRUE(exportXYZ(file("cloud.xyz"), cloud));
        // With true the file holds just the valid points, with false every point in its place.
        ASSERT_TRUE(exportPLY(file("unordered.ply"), cloud, true));
        ASSERT_TRUE(exportPLY(file("ordered.ply"), cloud, false));
        exportPCD(file("cloud.pcd"), cloud);
    }

    std::string file(const std::string& name) const { return folder.file(name); }

    Testing::TemporaryFolder folder;
    PointCloud cloud;
    std::vector<Point> all;
    std::vector<Point> valid;
    std::vector<Point> ordered;
};

TEST_F(ExportReaders, Open3dReadsEveryFormat)
{
    // All four files go to one run of the script, and the results come back in the order given
    // here.
    const auto clouds
        = readWithOpen3d({file("cloud.xyz"), file("unordered.ply"), file("ordered.ply"), file("cloud.pcd")});
    ASSERT_EQ(clouds.size(), 4u);
    // One decimal in the text file.
    expectPoints(clouds[0], all, 0.05 + 1e-6, false, "xyz");
    expectPoints(clouds[1], valid, 0.0, true, "unordered ply");
    expectPoints(clouds[2], ordered, 0.0, true, "ordered ply");
    expectPoints(clouds[3], all, 0.0, true, "pcd");
}

// PCL's tools first turn each file into ASCII PCD, which readAsciiPcd() can parse, so their
// reading is checked through their own output.
TEST_F(ExportReaders, PclReadsPcdAndPly)
{
    int status = 0;
    const std::string convert = requireTool(TALVO_PCL_CONVERT, "pcl-tools");
    std::string output = run(convert + " " + quoted(file("cloud.pcd")) + " " + quoted(file("ascii.pcd")) + " 0 12", status);
    ASSERT_EQ(status, 0) << output;
    // A tolerance of 0 means that the converted text must carry enough digits to give back each
    // float exactly.
    expectPoints(readAsciiPcd(file("ascii.pcd")), all, 0.0, true, "pcd");

    const std::string ply2pcd = requireTool(TALVO_PCL_PLY2PCD, "pcl-tools");
    // Each PLY file is paired with the list it must match. Both passes write the same from.pcd, so
    // it is read before the next pass replaces it.
    for (const auto& [name, expected] : {std::pair{"unordered.ply", &valid}, std::pair{"ordered.ply", &ordered}}) {
        output = run(ply2pcd + " -format 0 " + quoted(file(name)) + " " + quoted(file("from.pcd")), status);
        ASSERT_EQ(status, 0) << output;
        // PCL prints these with eight significant digits.
        expectPoints(readAsciiPcd(file("from.pcd")), *expected, 1e-7, true, name);
    }
}

} // namespace
} // namespace Talvo
