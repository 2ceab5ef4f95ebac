// Frame files through Frame::save and Frame::load: the round trip, the layout other programs
// read, the refusals of the writer and of the reader, and saves that fail.

#include "FrameFixtures.h"
#include "TdfFiles.h"

#include <TalvoAPI/Frame.h>

#include <ProjectorCameraCalibration.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommonCompute/ComputeDeviceImpl.h>
#include <TalvoCommonCompute/DeviceCloudImpl.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/FileContents.h>
#include <TalvoTesting/SyntheticRig.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <hdf5.h>
#include <ncGroup.h>
#include <netcdf.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace Talvo {
namespace {

using Testing::expectThrowWithText;
using Testing::readFile;
using Testing::thrownChain;

// Each test runs on a fixture object of its own, so the log and the folder start empty and hold
// nothing but what that test did. The tests build frames from generated clouds, save them into the
// folder, and then judge the result from three sides: a Frame loaded back, the file as
// TdfFiles::Reader, netCDF's tools or Python see it, and the names and log messages the save left.
// The last argument of testCloud tells one cloud from another, which is how a test knows whether a
// file holds the old frame or the new one.
class FrameFile : public ::testing::Test {
protected:
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
};

TEST_F(FrameFile, RoundTripKeepsEveryBitTheChildOrderAndTheTrees)
{
    const int rows = 4;
    const int cols = 5;
    Frame frame = frameOf(testCloud(rows, cols, 0));
    setTrees(frame, 0);
    std::vector<Frame> children;
    // Twelve children, because their groups are named HDR1 to HDR12 and sort differently as text:
    // HDR1, HDR10, HDR11, HDR12, HDR2. A reader that took them in name order would return cloud 10
    // as the second child, and the comparison after the load would fail at n = 2.
    for (int n = 1; n <= 12; ++n) {
        children.push_back(frameOf(testCloud(rows, cols, n)));
        setTrees(children.back(), n);
    }
    frame.getImpl().setChildFrames(std::move(children));
    // Kept in a variable as well as given to the frame, since the stored bytes are compared with
    // these pixels after the save. The calibration below is kept for the same reason.
    const auto images = numberedImageSet(16, rows, cols);
    frame.getImpl().setImageSet(images);
    const auto calibration = rigCalibration();
    frame.getImpl().setCalibrationData(calibration);

    const std::string path = folder.file("frame.tdf");
    frame.save(path);
    // The listing must be the frame alone, so a temporary file left by a successful save fails
    // here.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"frame.tdf"});

    const Frame loaded(path);
    EXPECT_TRUE(sameBits(loaded.getPointCloud(), frame.getPointCloud()));
    // NaN compares unequal to everything, itself included, so the missing point is checked by its
    // bit pattern. This also pins the NaN's payload, which isnan would not.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(loaded.getPointCloud()(0).z), nanBits);
    EXPECT_EQ(loaded.settings(), frame.settings());
    EXPECT_EQ(loaded.state(), frame.state());
    EXPECT_EQ(loaded.info(), frame.info());
    const auto& loadedChildren = loaded.getImpl().getChildFrames();
    ASSERT_EQ(loadedChildren.size(), 12u);
    // The expected clouds are generated afresh because the vector of children was moved into the
    // frame. Child n sits at index n - 1.
    for (int n = 1; n <= 12; ++n)
        EXPECT_TRUE(sameBits(loadedChildren[std::size_t(n - 1)].getPointCloud(), testCloud(rows, cols, n))) << n;
    // The reader takes back the points and the trees only.
    EXPECT_EQ(loaded.getImpl().getImageSet(), nullptr);
    EXPECT_EQ(loaded.getImpl().getCalibrationData(), nullptr);
    // The children's trees are in the file, as the ExposureTime read from HDR12 further down
    // shows, but a loaded child has default settings.
    EXPECT_EQ(loadedChildren[0].settings(), Settings());

    const TdfFiles::Reader file(path);
    // The images lie one after another in a single variable: 16 images of 4 x 5 bytes, 320 bytes
    // to compare.
    EXPECT_EQ(file.bytes("data", "images", 16 * rows * cols),
        std::vector<std::uint8_t>(images->data.get(), images->data.get() + 16 * rows * cols));
    // The exposure time carries the number given to setTrees: 10000 for the frame itself, 10012
    // for child 12. It proves that the twelfth child's tree went into the twelfth group.
    EXPECT_EQ(file.text("childDataHDR/HDR12/metadata/Settings", "ExposureTime"), "10012");
    // A loaded Frame does not return the calibration, so it is read from the file by the
    // calibration class itself.
    ProjectorCameraCalibration stored;
    stored.loadFromTdf(path);
    // Exact comparison works here: 31.5 has an exact binary form, so nothing is rounded on the way
    // to the file and back.
    EXPECT_EQ(stored.temperature(), 31.5);
    EXPECT_EQ(stored.rotation(), calibration->rotation());

    EXPECT_TRUE(logger.contains(2, "Writing image set with 16 images"));
    EXPECT_TRUE(logger.contains(1, "Writing calibration data to NetCDF file"));
    EXPECT_TRUE(logger.contains(1, "Writing point cloud to NetCDF file"));
    const auto records = logger.records();
    // One message for the frame's own cloud and one for each of its 12 children make 13.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                  [](const auto& r) { return r.message == "Writing point cloud to NetCDF file"; }),
        13);
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
        // The time differs from run to run, so only its form is fixed: regex_match must cover the
        // whole message, with exactly three decimals, as in "Wrote NetCDF in 0.012 seconds".
        return r.level == 2 && std::regex_match(r.message, std::regex(R"(Wrote NetCDF in [0-9]+\.[0-9]{3} seconds)"));
    }));
}

// The whole header as netCDF's own dump shows it: names, order, types and compression.
TEST_F(FrameFile, NcdumpShowsTheLayout)
{
    Frame frame = frameOf(testCloud(1, 2, 0));
    setTrees(frame, 0);
    Frame child = frameOf(testCloud(1, 2, 1));
    setTrees(child, 1);
    std::vector<Frame> children{child};
    frame.getImpl().setChildFrames(std::move(children));
    frame.getImpl().setImageSet(numberedImageSet(3, 1, 2));
    // ncdump opens its output with the file's name without the extension, so this name has to
    // agree with the first line of layout.cdl.
    const std::string path = folder.file("layout.tdf");
    frame.save(path);

    // The -s option adds the special attributes, among them those for compression, while -h leaves
    // out the data. Errors are merged into the output so that a failing ncdump shows up in the
    // comparison.
    const std::string dump = run("ncdump -hs " + path + " 2>&1");
    std::ifstream expectedFile(std::string(TALVO_DATA_TEST_DIR) + "/layout.cdl");
    std::stringstream expected;
    expected << expectedFile.rdbuf();
    // The dump names the file and the library's storage details that are no part of the layout.
    const std::regex volatileLines(
        R"(.*(_ChunkSizes|_Endianness|_NoFill|_Format|_SuperblockVersion|_IsNetcdf4|_NCProperties).*\n)");
    // Both texts pass through the same filter, so layout.cdl may hold the unfiltered output of
    // ncdump. The pattern takes whole lines with their line ends, and leaves the compression
    // attributes in place to be compared.
    EXPECT_EQ(std::regex_replace(dump, volatileLines, ""), std::regex_replace(expected.str(), volatileLines, ""));
}

// Debian's own interpreter, which has python3-netcdf4, whatever python3 the environment finds first.
TEST_F(FrameFile, PythonNetCDF4ReadsPointsAndColours)
{
    const PointCloud cloud = testCloud(2, 3, 4);
    frameOf(cloud).save(folder.file("frame.tdf"));
    // Automatic masking is switched off so that the stored values arrive as plain numbers and none
    // is hidden as missing. The script prints the shapes first and then one line for each point,
    // row by row, with x, z and the four colour channels.
    const std::string script = "import netCDF4\n"
                               "d = netCDF4.Dataset('"
        + folder.file("frame.tdf")
        + "')['data']\n"
          "d.set_auto_mask(False)\n"
          "p = d['pointcloud'][:]\n"
          "c = d['rgba_image'][:]\n"
          "print(p.shape, c.shape, c.dtype)\n"
          "for r in range(2):\n"
          "  for k in range(3):\n"
          "    print(repr(float(p[r, k, 0])), repr(float(p[r, k, 2])), *c[r, k])\n";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before Python starts.
    std::ofstream(folder.file("read.py")) << script;
    const std::string output = run("/usr/bin/python3 " + folder.file("read.py") + " 2>&1");

    std::ostringstream expected;
    expected << "(2, 3, 3) (2, 3, 4) uint8\n";
    // The script's row r and column k correspond to index 3r + k: point 4 is row 1, column 1.
    for (std::size_t i = 0; i < 6; ++i) {
        const Point& p = cloud(i);
        // Imitates Python's repr of a float32 widened to a double. A whole number such as 3 comes
        // out of the stream as "3" and gets ".0" added, because Python prints "3.0".
        const auto pyFloat = [](float v) {
            // A stream may print a NaN with its sign, as "-nan", where Python prints "nan".
            if (std::isnan(v))
                return std::string("nan");
            std::ostringstream s;
            s.precision(17);
            s << double(v);
            std::string t = s.str();
            return t.find('.') == std::string::npos ? t + ".0" : t;
        };
        // The casts to int make the channels print as numbers, not as characters. Alpha is taken
        // from the top eight bits of rgba, so the file's channel order is red, green, blue, alpha.
        expected << pyFloat(p.x) << " " << pyFloat(p.z) << " " << int(p.red()) << " " << int(p.green()) << " "
                 << int(p.blue()) << " " << int(p.rgba >> 24) << "\n";
    }
    EXPECT_EQ(output, expected.str());
}

TEST_F(FrameFile, TreesAreStoredAsTheLeavesTextForms)
{
    Frame frame = frameOf(testCloud(2, 3, 0));
    setTrees(frame, 0);
    const std::string path = folder.file("frame.tdf");
    frame.save(path);
    const TdfFiles::Reader file(path);
    EXPECT_EQ(file.text("metadata/Settings", "ExposureTime"), "10000");
    EXPECT_EQ(file.text("metadata/Settings", "Bidirectional"), "no");
    // Floating-point leaves are written with six decimals, so 1.25 is stored as "1.250000"; whole
    // numbers and booleans have forms of their own, as above.
    EXPECT_EQ(file.text("metadata/Settings", "BlueBalance"), "1.250000");
    EXPECT_EQ(file.text("metadata/Settings/Filters/Outlier", "Threshold"), "2.500000");
    EXPECT_EQ(file.text("metadata/CameraState/Temperature", "LED"), "41.125000");
    EXPECT_EQ(file.text("metadata/FrameInfo", "TimeStamp"), "2026-12-15 07:08:09");
    EXPECT_EQ(file.text("metadata/FrameInfo/SoftwareVersion/TalvoStudio", "Comments"), "");
    // The order is that of the tree, not of the alphabet, which would put CameraState first. The
    // filters below show the same: Saturated stands before Reflection.
    EXPECT_EQ(file.groups("metadata"), (std::vector<std::string>{"Settings", "CameraState", "FrameInfo"}));
    EXPECT_EQ(file.groups("metadata/Settings/Filters"),
        (std::vector<std::string>{"Contrast", "Outlier", "Saturated", "Reflection"}));

    // The internal settings are never stored.
    Settings internal = frame.settings();
    // This is the one difference between the two saved frames, so any trace of it in the file
    // makes the headers differ.
    internal.set("Measurement/CalibrationFile", "elsewhere.yml");
    frame.getImpl().setSettings(internal);
    frame.save(folder.file("internal.tdf"));
    // Drops the first line of the dump, which names the file and would differ between the two. If
    // ncdump printed no line end, substr would throw and fail the test.
    const auto header = [](const std::string& file) {
        const std::string dump = run("ncdump -h " + file);
        return dump.substr(dump.find('\n'));
    };
    EXPECT_EQ(header(folder.file("internal.tdf")), header(path));
}

// A calibration whose writer fails after it has begun writing the file.
class FailingCalibration : public GcpsCalibration {
public:
    void prepare(std::int32_t, std::int32_t) override {}
    void computePoints() override {}
    void clear() override {}
    void writeToNetCDF(const netCDF::NcGroup& parent) const override
    {
        // The group is added before the throw so that the save is interrupted with content already
        // in the file it is writing.
        parent.addGroup("calibration");
        throw RuntimeException("calibration writer failed");
    }
};

// Any calibration that is not a projector-camera one is not stored.
class OtherCalibration : public CalibrationData {};

TEST_F(FrameFile, SaveRefusalsLeaveNothingBehind)
{
    // A case holds its frame as a factory, so that it is built inside the case's own trace. It
    // holds its expectation as a function taking the save, because the exception type is a
    // template argument and differs between cases.
    struct Case {
        std::string name;
        std::function<Frame()> frame;
        std::function<void(std::function<void()>)> expect;
    };
    // The first child fits and the second is the one under test, so a writer that checked only the
    // first child would be caught.
    const auto withChild = [](const PointCloud& childCloud) {
        Frame frame = frameOf(testCloud(4, 5, 0));
        std::vector<Frame> children{frameOf(testCloud(4, 5, 1)), frameOf(childCloud)};
        frame.getImpl().setChildFrames(std::move(children));
        return frame;
    };
    const std::vector<Case> cases = {
        {"empty frame", [] { return Frame(); },
            [](auto save) { expectThrowWithText<LogicException>(save, "No DeviceCloud implementation"); }},
        {"child of another size", [&] { return withChild(testCloud(2, 2, 1)); },
            [](auto save) {
                expectThrowWithText<RuntimeException>(save, "Point cloud size 2x2 does not match file dimensions 4x5");
            }},
        {"child without a cloud",
            [&] {
                Frame frame = frameOf(testCloud(4, 5, 0));
                std::vector<Frame> children{Frame()};
                frame.getImpl().setChildFrames(std::move(children));
                return frame;
            },
            [](auto save) { expectThrowWithText<LogicException>(save, "No DeviceCloud implementation"); }},
        {"images of another size",
            [] {
                Frame frame = frameOf(testCloud(4, 5, 0));
                // Rows and columns are exchanged: 5 x 4 images beside a 4 x 5 cloud. Both have 20
                // pixels, so comparing the totals would not find the mismatch.
                frame.getImpl().setImageSet(numberedImageSet(2, 5, 4));
                return frame;
            },
            [](auto save) {
                expectThrowWithText<RuntimeException>(save,
                    "Cannot save an image set of 5 x 4 images with 1 channels of depth 0 with a point cloud of 4 x 5");
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame frame = c.frame();
        c.expect([&] { frame.save(folder.file("refused.tdf")); });
        // Neither the target nor a temporary may remain. The cases share one folder, so each one
        // also relies on the case before it having left nothing.
        EXPECT_TRUE(folder.entries().empty());
    }
}

TEST_F(FrameFile, FailedSaveLeavesThePreviousFile)
{
    const std::string path = folder.file("frame.tdf");
    frameOf(testCloud(2, 3, 0)).save(path);
    const std::string before = readFile(path);

    // A cloud of another size than the saved one, so that anything written into the old file would
    // change its bytes.
    Frame failing = frameOf(testCloud(3, 3, 1));
    failing.getImpl().setCalibrationData(std::make_shared<FailingCalibration>());
    expectThrowWithText<RuntimeException>([&] { failing.save(path); }, "calibration writer failed");
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"frame.tdf"});

    const std::string missing = folder.file("no such folder/frame.tdf");
    const auto chain = thrownChain<IOException>([&] { frameOf(testCloud(2, 3, 0)).save(missing); });
    // The outer exception names the file that was asked for, and the one nested in it gives the
    // cause.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Failed to save frame to file: " + missing);

    // A save over the file replaces it whole.
    frameOf(testCloud(3, 3, 2)).save(path);
    EXPECT_TRUE(sameBits(Frame(path).getPointCloud(), testCloud(3, 3, 2)));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"frame.tdf"});
}

TEST_F(FrameFile, ReadOnlyTargetIsRefusedAndKept)
{
    // Permission bits do not hold root back, so the refusal cannot be seen when the tests run as
    // root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes read-only files";
    const std::string path = folder.file("frame.tdf");
    frameOf(testCloud(2, 3, 0)).save(path);
    const std::string before = readFile(path);
    ::chmod(path.c_str(), 0444);
    // Replacing a file by renaming another over it needs write permission for the folder, not for
    // the file. Mode 0444 would therefore not stop such a save by itself, and this pins that the
    // save refuses all the same.
    const auto chain = thrownChain<IOException>([&] { frameOf(testCloud(2, 3, 1)).save(path); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain[0], "Failed to save frame to file: " + path);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"frame.tdf"});
}

TEST_F(FrameFile, SaveKeepsPermissionsAndFollowsLinks)
{
    const std::string path = folder.file("frame.tdf");
    frameOf(testCloud(2, 3, 0)).save(path);
    ::chmod(path.c_str(), 0640);
    std::filesystem::create_symlink(path, folder.file("link.tdf"));
    // Saved through the link: the link has to stay a link and its target has to receive the new
    // cloud. A rename onto the link's own name would turn it into a regular file.
    frameOf(testCloud(2, 3, 1)).save(folder.file("link.tdf"));

    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("link.tdf")));
    EXPECT_TRUE(sameBits(Frame(path).getPointCloud(), testCloud(2, 3, 1)));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // st_mode also holds the file type, so it is masked down to the permissions. 0640 differs from
    // the 0644 that a new file gets under the common umask of 022, so a replacement with default
    // permissions would show.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(FrameFile, OtherCalibrationsAreNotStored)
{
    Frame frame = frameOf(testCloud(2, 3, 0));
    frame.getImpl().setCalibrationData(std::make_shared<OtherCalibration>());
    const std::string path = folder.file("frame.tdf");
    frame.save(path);
    // The root groups are exactly these two: the frame saves without error, and no calibration
    // group is made.
    EXPECT_EQ(TdfFiles::Reader(path).groups(""), (std::vector<std::string>{"data", "metadata"}));
    for (const auto& message : logger.messages())
        EXPECT_EQ(message.find("calibration"), std::string::npos) << message;
}

TEST_F(FrameFile, LoadOnAComputeDevicePlacesEveryCloudThere)
{
    Frame frame = frameOf(testCloud(2, 3, 0));
    std::vector<Frame> children{frameOf(testCloud(2, 3, 1))};
    frame.getImpl().setChildFrames(std::move(children));
    const std::string path = folder.file("frame.tdf");
    frame.save(path);

    // A newly created view, so that clouds placed here can be told from clouds on the view a load
    // uses when no device is given.
    ComputeDevice device(std::make_unique<ComputeDeviceImpl>(Parallel::Accelerator().createView()));
    const Frame loaded(path, device);
    EXPECT_TRUE(loaded.deviceCloud().getImpl().cloud.getAcceleratorView() == device.getImpl().view);
    EXPECT_TRUE(loaded.getImpl().getChildFrames()[0].deviceCloud().getImpl().cloud.getAcceleratorView()
        == device.getImpl().view);
    // The counter-check: without the device argument the cloud lies on another view. If the views
    // compared equal regardless, the expectations above would prove nothing.
    EXPECT_FALSE(Frame(path).deviceCloud().getImpl().cloud.getAcceleratorView() == device.getImpl().view);
}

// The descriptors the process holds: a load must leave none behind, nor an HDF5 file open.
std::size_t openDescriptors()
{
    // Walking the folder takes a descriptor too, and it is counted. With three files open the
    // result is 4, so the number is of use only when compared with another call's.
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A load of every kind of frame the writer makes closes what it opened, so that the file's space
// goes with its deletion (the desktop program reads private copies and deletes them), and a
// file written anew in place of one read before is read as it is now, not as HDF5 saw it.
TEST_F(FrameFile, LoadsLeaveNoFileOpen)
{
    const auto withChildren = [](Frame frame, bool images) {
        std::vector<Frame> children;
        for (int n = 1; n <= 2; ++n) {
            children.push_back(frameOf(testCloud(4, 5, n)));
            setTrees(children.back(), n);
            if (images)
                children.back().getImpl().setImageSet(numberedImageSet(2, 4, 5));
        }
        frame.getImpl().setChildFrames(std::move(children));
        return frame;
    };
    // Starts from a frame with trees and applies one change to it, so that most kinds below differ
    // in a single feature.
    const auto with = [](const std::function<void(FrameImpl&)>& change) {
        Frame frame = frameOf(testCloud(4, 5, 0));
        setTrees(frame, 0);
        change(frame.getImpl());
        return frame;
    };
    const std::vector<std::pair<std::string, Frame>> kinds = {
        {"points only", frameOf(testCloud(4, 5, 0))},
        {"trees", with([](FrameImpl&) {})},
        {"grey images", with([](FrameImpl& f) { f.setImageSet(numberedImageSet(3, 4, 5)); })},
        {"colour images",
            with([](FrameImpl& f) { f.setImageSet(std::make_shared<ImageSet>(2, 5, 4, ImageType::COLOR)); })},
        {"no images", with([](FrameImpl& f) { f.setImageSet(std::make_shared<ImageSet>(0, 5, 4, ImageType::GRAY)); })},
        {"calibration", with([](FrameImpl& f) { f.setCalibrationData(rigCalibration()); })},
        {"HDR children", withChildren(with([](FrameImpl&) {}), false)},
        {"HDR children with images",
            withChildren(with([](FrameImpl& f) {
                f.setImageSet(numberedImageSet(2, 4, 5));
                f.setCalibrationData(rigCalibration());
            }),
                true)},
        {"many chunks", frameOf(testCloud(300, 400, 3))},
    };
    // All kinds are saved under this one name, so a file that HDF5 still held from the kind before
    // could also show up as wrong points.
    const std::string path = folder.file("frame.tdf");
    for (const auto& [name, frame] : kinds) {
        SCOPED_TRACE(name);
        frame.save(path);
        // Counted after the save, so that the difference belongs to the load alone. The loaded
        // frame is still alive at the second count, which shows that a frame does not keep its
        // file open.
        const std::size_t before = openDescriptors();
        const Frame loaded(path);
        EXPECT_TRUE(sameBits(loaded.getPointCloud(), frame.getPointCloud()));
        EXPECT_EQ(openDescriptors(), before);
        // Counts open HDF5 objects of every kind in all files: datasets, groups, datatypes and
        // attributes as well as the files.
        EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
    }

    // Attributes of kinds other writers add (netCDF4-python writes strings as NC_STRING). netCDF
    // 4.9 keeps a datatype id of each open of a file with an enum or compound attribute, memory
    // it never gives back, but no file: the file and its descriptor are closed all the same.
    const std::vector<std::pair<std::string, std::function<void(int)>>> attributes = {
        {"string attribute",
            [](int file) {
                const char* text = "edited elsewhere";
                ASSERT_EQ(nc_put_att_string(file, NC_GLOBAL, "history", 1, &text), NC_NOERR);
            }},
        {"enum attribute",
            [](int file) {
                nc_type type = 0;
                const signed char one = 1;
                ASSERT_EQ(nc_def_enum(file, NC_BYTE, "flag_t", &type), NC_NOERR);
                ASSERT_EQ(nc_insert_enum(file, type, "on", &one), NC_NOERR);
                ASSERT_EQ(nc_put_att(file, NC_GLOBAL, "flag", type, 1, &one), NC_NOERR);
            }},
        {"compound attribute",
            [](int file) {
                nc_type type = 0;
                const int pair[2] = {1, 2};
                // The offsets given below, 0 and sizeof(int), match the array because its elements
                // lie side by side without padding.
                ASSERT_EQ(nc_def_compound(file, sizeof pair, "pair_t", &type), NC_NOERR);
                ASSERT_EQ(nc_insert_compound(file, type, "a", 0, NC_INT), NC_NOERR);
                ASSERT_EQ(nc_insert_compound(file, type, "b", sizeof(int), NC_INT), NC_NOERR);
                ASSERT_EQ(nc_put_att(file, NC_GLOBAL, "pair", type, 1, pair), NC_NOERR);
            }},
    };
    for (const auto& [name, add] : attributes) {
        SCOPED_TRACE(name);
        frameOf(testCloud(4, 5, 0)).save(path);
        int file = -1;
        ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &file), NC_NOERR);
        add(file);
        // Closed before the descriptors are counted, as this handle would otherwise be part of the
        // baseline.
        ASSERT_EQ(nc_close(file), NC_NOERR);
        const std::size_t before = openDescriptors();
        // Loaded three times so that a descriptor kept by each open would add up.
        for (int n = 0; n < 3; ++n)
            EXPECT_TRUE(sameBits(Frame(path).getPointCloud(), testCloud(4, 5, 0)));
        EXPECT_EQ(openDescriptors(), before);
        // Only files are counted here, unlike in the loop above, because the datatype ids that
        // netCDF keeps would make a count of all objects fail.
        EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE), 0);
    }

    // Written anew in place, the same file (inode) with other content.
    frameOf(testCloud(2, 3, 0)).save(path);
    // This load comes first on purpose: it lets HDF5 see the 2 x 3 content before the bytes change
    // beneath the same name.
    EXPECT_EQ(Frame(path).getPointCloud().width(), 3u);
    const std::string other = folder.file("other.tdf");
    frameOf(testCloud(4, 5, 1)).save(other);
    // Writes into the existing file instead of saving over it. HDF5 recognises an open file by
    // device and inode, so a handle left from the load above would be shared and give the old
    // content.
    Testing::writeFile(path, readFile(other));
    EXPECT_TRUE(sameBits(Frame(path).getPointCloud(), testCloud(4, 5, 1)));
}

TEST_F(FrameFile, FailedLoadKeepsTheFrame)
{
    const std::string path = folder.file("frame.tdf");
    frameOf(testCloud(2, 3, 0)).save(path);
    Frame frame(path);
    const std::string missing = folder.file("missing.tdf");
    const auto chain = thrownChain<RuntimeException>([&] { frame.load(missing); });
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Failed to load frame from file: " + missing);
    // The frame keeps its earlier points, so load may replace the frame's content only once the
    // new file has been read.
    EXPECT_TRUE(sameBits(frame.getPointCloud(), testCloud(2, 3, 0)));
}

} // namespace
} // namespace Talvo
