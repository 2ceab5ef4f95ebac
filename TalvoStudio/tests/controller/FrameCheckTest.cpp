// A frame's check before the program opens it: the time it is given for the file's size, and the
// frame the checker saves anew for the program to read.

#include "ControllerTestSupport.h"
#include "RenderedCloud.h"

#include <TalvoStudio/FrameCheck.h>

#include <TalvoAPI/Frame.h>
#include <TalvoTesting/ChildProcess.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <netcdf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace Talvo::ControllerTesting {
namespace {

// A checker that takes longer than the time meant for a hang on a large file reaches its
// verdict; one that hangs is ended at the limit its file's size gave it, which its box names.
TEST(FrameCheckTimeLimit, GrowsWithTheFileSize)
{
    studio(); // the checker runs in the application's event loop
    Testing::TemporaryFolder folder;
    const std::chrono::milliseconds base(1000);
    const std::uint64_t mebibyte = std::uint64_t(1) << 20;
    // The default time per mebibyte: a file of this many mebibytes has `extra` more.
    const auto sizeFor = [&](std::chrono::milliseconds extra) {
        return mebibyte * std::uint64_t(extra / FrameCheck::defaultTimePerMebibyte);
    };
    struct Case {
        const char* name;
        std::uint64_t bytes;
        std::string body;
        FrameCheck::Verdict verdict;
        std::string limit; // in the box of a checker that timed out
    };
    const std::vector<Case> cases = {
        {"a small file past the time for a hang", 4096, "sleep 2.5", FrameCheck::Verdict::TimedOut, "1 s"},
        {"a large file past the time for a hang", sizeFor(std::chrono::seconds(10)), "sleep 2.5",
            FrameCheck::Verdict::Readable, ""},
        {"a large file that hangs", sizeFor(std::chrono::seconds(2)), "exec sleep 60", FrameCheck::Verdict::TimedOut,
            "3 s"},
    };
    const FrameCheck check(QString::fromStdString(Testing::writeScript(folder.file("checker.sh"), "")), base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file("frame.tdf");
        std::filesystem::remove(path);
        std::ofstream(path).close();
        std::filesystem::resize_file(path, c.bytes); // no blocks taken: the stub reads nothing
        Testing::writeScript(folder.file("checker.sh"), c.body);
        const CheckedFile file(QString::fromStdString(path));
        const FrameCheck::Result result = check.check(file);
        EXPECT_EQ(result.verdict, c.verdict) << result.message.toStdString();
        if (c.verdict == FrameCheck::Verdict::TimedOut) {
            EXPECT_EQ(result.message.toStdString(), "The file could not be read within " + c.limit + ": " + path);
        }
    }
    EXPECT_EQ(check.timeLimitFor(0), base);
}

// ---- the frame saved anew ----

bool samePoints(const PointCloud& a, const PointCloud& b)
{
    return a.height() == b.height() && a.width() == b.width()
        && (a.size() == 0 || std::memcmp(&a(0), &b(0), a.size() * sizeof(Point)) == 0);
}

// How the file lays out each point variable of its "data" group: chunk sizes, shuffle and
// deflate level, as text.
std::string layoutOf(const std::string& path)
{
    int file = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &file) != NC_NOERR)
        return "cannot open " + path;
    std::string layout;
    int data = 0;
    if (nc_inq_grp_ncid(file, "data", &data) == NC_NOERR) {
        for (const char* name : {"pointcloud", "contrast", "rgba_image"}) {
            int variable = 0;
            int rank = 0;
            int storage = 0;
            std::size_t chunks[NC_MAX_VAR_DIMS] = {};
            int shuffle = 0;
            int deflate = 0;
            int level = 0;
            if (nc_inq_varid(data, name, &variable) != NC_NOERR || nc_inq_varndims(data, variable, &rank) != NC_NOERR
                || nc_inq_var_chunking(data, variable, &storage, chunks) != NC_NOERR
                || nc_inq_var_deflate(data, variable, &shuffle, &deflate, &level) != NC_NOERR) {
                layout += std::string(name) + ": none\n";
                continue;
            }
            layout += std::string(name) + ": chunks";
            for (int d = 0; d < rank; ++d)
                layout += " " + std::to_string(chunks[d]);
            layout += ", shuffle " + std::to_string(shuffle) + ", deflate " + std::to_string(deflate ? level : -1)
                + "\n";
        }
    }
    nc_close(file);
    return layout;
}

// A frame file laid out as another program may write it: other chunks, deflate level 2 without
// shuffle, and the colours left unwritten past the first rows, which a reader takes as the fill.
void writeForeignFrame(const std::string& path, const PointCloud& cloud)
{
    const std::size_t rows = cloud.height();
    const std::size_t cols = cloud.width();
    std::vector<float> coordinates;
    std::vector<float> contrast;
    std::vector<unsigned char> colours;
    for (std::size_t i = 0; i < cloud.size(); ++i) {
        const Point& p = cloud(i);
        coordinates.insert(coordinates.end(), {p.x, p.y, p.z});
        contrast.push_back(p.contrast);
        for (int shift = 0; shift < 32; shift += 8)
            colours.push_back((unsigned char)(p.rgba >> shift));
    }
    int file = 0;
    int data = 0;
    int dims[4] = {};
    ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &file), NC_NOERR);
    ASSERT_EQ(nc_def_dim(file, "xyz", 3, &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(file, "rgba", 4, &dims[1]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(file, "rows", rows, &dims[2]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(file, "cols", cols, &dims[3]), NC_NOERR);
    ASSERT_EQ(nc_def_grp(file, "data", &data), NC_NOERR);
    const auto define = [&](const char* name, nc_type type, std::vector<int> shape, std::vector<std::size_t> chunks) {
        int variable = 0;
        EXPECT_EQ(nc_def_var(data, name, type, int(shape.size()), shape.data(), &variable), NC_NOERR);
        EXPECT_EQ(nc_def_var_chunking(data, variable, NC_CHUNKED, chunks.data()), NC_NOERR);
        EXPECT_EQ(nc_def_var_deflate(data, variable, 0, 1, 2), NC_NOERR);
        return variable;
    };
    const int points = define("pointcloud", NC_FLOAT, {dims[2], dims[3], dims[0]}, {7, 13, 3});
    const int contrasts = define("contrast", NC_FLOAT, {dims[2], dims[3]}, {rows, 5});
    const int rgba = define("rgba_image", NC_UBYTE, {dims[2], dims[3], dims[1]}, {4, cols, 4});
    ASSERT_EQ(nc_enddef(file), NC_NOERR);
    ASSERT_EQ(nc_put_var_float(data, points, coordinates.data()), NC_NOERR);
    ASSERT_EQ(nc_put_var_float(data, contrasts, contrast.data()), NC_NOERR);
    const std::size_t start[3] = {0, 0, 0};
    const std::size_t count[3] = {8, cols, 4};
    ASSERT_EQ(nc_put_vara_uchar(data, rgba, start, count, colours.data()), NC_NOERR);
    ASSERT_EQ(nc_close(file), NC_NOERR);
}

// The program reads the frame in the user's file, point for point and with its trees and HDR
// children in their order, from a file the checker saved as the program's own save lays it out:
// whether the user's file came from the camera API's writer, named its children otherwise or was
// laid out otherwise.
TEST(FrameCheckRewrite, TheProgramReadsTheUsersFrameInTheWritersLayout)
{
    studio();
    Testing::TemporaryFolder folder;
    const PointCloud cloud = Testing::renderedCloud(60, 96);
    FrameImpl content;
    content.setDeviceCloud(DeviceCloud(cloud));
    Settings settings;
    settings.set(Settings::Iris(30));
    content.setSettings(settings);
    std::vector<Frame> children;
    for (float shift : {1.0f, 2.0f}) {
        PointCloud other = cloud.clone();
        for (std::size_t i = 0; i < other.size(); ++i)
            other(i).z += shift;
        FrameImpl child;
        child.setDeviceCloud(DeviceCloud(other));
        children.emplace_back(std::move(child));
    }
    content.setChildFrames(std::move(children));
    const std::string saved = folder.file("saved.tdf");
    Frame(std::move(content)).save(saved);
    // The same file with its children named out of the writer's numbering: read HDR2 first, then
    // HDR3, which the frame saved anew names HDR1 and HDR2.
    const std::string renamed = folder.file("renamed.tdf");
    std::filesystem::copy_file(saved, renamed);
    int id = 0;
    int hdr = 0;
    int first = 0;
    ASSERT_EQ(nc_open(renamed.c_str(), NC_WRITE, &id), NC_NOERR);
    ASSERT_EQ(nc_inq_grp_ncid(id, "childDataHDR", &hdr), NC_NOERR);
    ASSERT_EQ(nc_inq_grp_ncid(hdr, "HDR1", &first), NC_NOERR);
    ASSERT_EQ(nc_rename_grp(first, "HDR3"), NC_NOERR);
    ASSERT_EQ(nc_close(id), NC_NOERR);
    const std::string foreign = folder.file("foreign.tdf");
    writeForeignFrame(foreign, cloud);
    // The layout of the program's own save of a frame.
    const std::string resaved = folder.file("resaved.tdf");
    Frame(foreign).save(resaved);
    const std::string writersLayout = layoutOf(resaved);
    ASSERT_NE(writersLayout.find("deflate 7"), std::string::npos) << writersLayout;

    for (const std::string& path : {saved, renamed, foreign}) {
        SCOPED_TRACE(path);
        const Frame expected(path);
        const CheckedFile file(QString::fromStdString(path));
        const FrameCheck::Result result = FrameCheck().check(file);
        ASSERT_EQ(result.verdict, FrameCheck::Verdict::Readable) << result.message.toStdString();
        EXPECT_EQ(layoutOf(file.copyPath()), writersLayout);
        const Frame read(file.copyPath());
        EXPECT_TRUE(samePoints(read.getPointCloud(), expected.getPointCloud()));
        EXPECT_EQ(read.settings(), expected.settings());
        EXPECT_EQ(read.state().toString(), expected.state().toString());
        EXPECT_EQ(read.info().toString(), expected.info().toString());
        const std::vector<Frame>& readChildren = read.getImpl().getChildFrames();
        const std::vector<Frame>& expectedChildren = expected.getImpl().getChildFrames();
        ASSERT_EQ(readChildren.size(), expectedChildren.size());
        for (std::size_t i = 0; i < readChildren.size(); ++i)
            EXPECT_TRUE(samePoints(readChildren[i].getPointCloud(), expectedChildren[i].getPointCloud()));
    }
}

} // namespace
} // namespace Talvo::ControllerTesting
