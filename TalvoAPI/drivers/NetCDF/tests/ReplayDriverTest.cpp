// The replay driver as the camera engine meets it: loaded by name through the factory, fed
// recordings written with the netCDF library directly.

#include <TalvoAPI/CameraDriver.h>

#include <TalvoCommon/CheckedReads.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/DamagedFiles.h>
#include <TalvoTesting/DamagedFrame.h>
#include <TalvoTesting/DamagedRecording.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/FileContents.h>
#include <TalvoTesting/Recording.h>
#include <TalvoTesting/TemporaryFolder.h>

#include "NetCDFLock.h"

#include <hdf5.h>
#include <netcdf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <vector>

namespace Talvo {
namespace {

using Testing::CapturingLogger;
using Testing::expectThrowWithText;

void check(int status)
{
    if (status != NC_NOERR)
        throw std::runtime_error(nc_strerror(status));
}

class ReplayDriver : public ::testing::Test {
protected:
    CapturingLogger logger;
    Testing::TemporaryFolder folder;
    CameraFactory factory;
    std::shared_ptr<CameraDriver> driver = factory.createCamera("NetCDF");

    void replay(const std::string& path)
    {
        TSettings settings("");
        settings.addString("Camera/MeasurementFile", path, "");
        EXPECT_TRUE(driver->updateSettings(settings));
    }
    std::string record(int count, int rows, int cols, const std::string& name = "recording.tdf")
    {
        const std::string path = folder.file(name);
        Testing::writeRecording(path, {Testing::numberedImages(count, rows, cols)}, {.deflateLevel = 1});
        return path;
    }
    std::size_t openings(const std::string& path) const
    {
        const auto messages = logger.messages();
        return std::size_t(std::count(messages.begin(), messages.end(), "Opening NetCDF file: " + path));
    }
    // "<level> <text>" per record since the last call.
    std::vector<std::string> takeRecords()
    {
        std::vector<std::string> lines;
        for (const auto& r : logger.records())
            lines.push_back(std::to_string(r.level) + " " + r.message);
        logger.clear();
        return lines;
    }
};

std::vector<int> numbersOf(const std::shared_ptr<ImageSet>& set)
{
    std::vector<int> numbers;
    if (set)
        for (const auto& image : set->images)
            numbers.push_back(Testing::numberOf(image));
    return numbers;
}

TEST_F(ReplayDriver, ReportsItselfBeforeAnyRecording)
{
    const auto info = driver->getInfoInternalCameras();
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].vendor, "TalvoLabs");
    EXPECT_EQ(info[0].modelName, "NetCDF camera driver");
    EXPECT_EQ(info[0].serialNumber, "00000001");
    EXPECT_STREQ(driver->driver(), "NetCDF");
    EXPECT_TRUE(driver->initializeCamera("anything"));
    EXPECT_TRUE(driver->isConnected());
    EXPECT_FALSE(driver->isReal());
    EXPECT_EQ(driver->getRows(), 1200);
    EXPECT_EQ(driver->getCols(), 1920);
    EXPECT_EQ(driver->getMode(), ImageType::RAW);
    EXPECT_EQ(driver->getBayerLayout(), 2);
    driver->setMode(ImageType::COLOR);
    EXPECT_EQ(driver->getMode(), ImageType::COLOR);

    EXPECT_TRUE(driver->settings().has("Camera/MeasurementFile"));
    EXPECT_EQ(driver->settings()["Camera/MeasurementFile"].toString(), "");
    replay("/some/file.tdf");
    EXPECT_TRUE(driver->updateSettings(TSettings("")));
    EXPECT_EQ(driver->settings()["Camera/MeasurementFile"].toString(), "/some/file.tdf");
}

// Image sets and single grabs over recordings of several lengths: which recorded images come
// back, and every log line on the way.
TEST_F(ReplayDriver, ServesRecordingsInOrderWithTheirLogLines)
{
    struct Step {
        int count; // 0: one grab; else a sequence of this many images
        std::vector<int> images; // empty: no image set
    };
    struct Case {
        int images, rows, cols;
        std::vector<Step> steps;
        std::vector<std::string> log; // "<level> <text>", %p for the path
    };
    // The file stays open from one pass to the next: the texts of a reset start the next pass.
    const std::vector<Case> cases = {
        {20, 1200, 1920,
            {{10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {10, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
                {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}},
            {"2 Opening NetCDF file: %p", "2 Found 20 images with size 1200 x 1920 inside NetCDF file",
                "2 Grabbing image 1 until 10 from image set in NetCDF file",
                "2 Grabbing image 11 until 20 from image set in NetCDF file",
                "2 Index less than number of images - resetting to 0",
                "2 Found 20 images with size 1200 x 1920 inside NetCDF file",
                "2 Grabbing image 1 until 10 from image set in NetCDF file"}},
        {25, 4, 6,
            {{10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {10, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
                {10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}},
            {"2 Opening NetCDF file: %p", "2 Found 25 images with size 4 x 6 inside NetCDF file",
                "2 Grabbing image 1 until 10 from image set in NetCDF file",
                "2 Grabbing image 11 until 20 from image set in NetCDF file",
                "2 Index less than number of images - resetting to 0",
                "2 Found 25 images with size 4 x 6 inside NetCDF file",
                "2 Grabbing image 1 until 10 from image set in NetCDF file"}},
        {5, 4, 6, {{10, {}}, {5, {0, 1, 2, 3, 4}}},
            {"2 Opening NetCDF file: %p", "2 Found 5 images with size 4 x 6 inside NetCDF file",
                "3 Too few images. Current index=0. Found 5 remaining images (total: 5), expected 10",
                "2 Found 5 images with size 4 x 6 inside NetCDF file",
                "2 Grabbing image 1 until 5 from image set in NetCDF file"}},
        {3, 4, 6, {{0, {0}}, {0, {1}}, {0, {2}}, {0, {0}}},
            {"2 Opening NetCDF file: %p", "2 Found imageset with 3 images of size 6 x 4",
                "2 Resetting active image to 0", "2 Found imageset with 3 images of size 6 x 4"}},
        // Single grabs and sets share one position in the recording.
        {6, 2, 3, {{0, {0}}, {2, {1, 2}}, {0, {3}}, {2, {4, 5}}, {0, {0}}},
            {"2 Opening NetCDF file: %p", "2 Found imageset with 6 images of size 3 x 2",
                "2 Grabbing image 2 until 3 from image set in NetCDF file",
                "2 Grabbing image 5 until 6 from image set in NetCDF file", "2 Resetting active image to 0",
                "2 Found imageset with 6 images of size 3 x 2"}},
        // More images than one read ahead holds (64 MB): read in several calls.
        {30, 1200, 1920,
            {{0, {0}}, {0, {1}},
                {28,
                    {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                        29}},
                {0, {0}}},
            {"2 Opening NetCDF file: %p", "2 Found imageset with 30 images of size 1920 x 1200",
                "2 Grabbing image 3 until 30 from image set in NetCDF file", "2 Resetting active image to 0",
                "2 Found imageset with 30 images of size 1920 x 1200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            std::to_string(c.images) + " images of " + std::to_string(c.rows) + " x " + std::to_string(c.cols));
        driver = factory.createCamera("NetCDF");
        const std::string path = record(c.images, c.rows, c.cols);
        replay(path);
        takeRecords();
        for (const auto& step : c.steps) {
            if (step.count == 0) {
                EXPECT_EQ(Testing::numberOf(driver->grab()), step.images.at(0));
            } else {
                driver->startGrabSequenceAsync(step.count);
                const auto set = driver->finishGrabSequenceAsync();
                EXPECT_EQ(set == nullptr, step.images.empty());
                EXPECT_EQ(numbersOf(set), step.images);
                if (set) {
                    EXPECT_EQ(set->type, ImageType::RAW);
                }
            }
            EXPECT_EQ(driver->getRows(), c.rows);
            EXPECT_EQ(driver->getCols(), c.cols);
        }
        std::vector<std::string> expected;
        for (std::string line : c.log) {
            if (const auto at = line.find("%p"); at != std::string::npos)
                line.replace(at, 2, path);
            expected.push_back(line);
        }
        EXPECT_EQ(takeRecords(), expected);
    }
}

// The engine's live loop hands in the images of its own set and uploads that set's buffer.
TEST_F(ReplayDriver, NextImageFillsTheCallersBuffer)
{
    replay(record(3, 4, 6));
    ImageSet set(2, 6, 4, ImageType::RAW);
    unsigned char* const buffer = set.data.get();
    driver->getNextImage(set.images[0], 1000);
    driver->getNextImage(set.images[1], 1000);
    EXPECT_EQ(set.images[0].data, buffer);
    EXPECT_EQ(set.images[1].data, buffer + 24);
    EXPECT_EQ(Testing::numberOf(cv::Mat(4, 6, CV_8UC1, buffer)), 0);
    EXPECT_EQ(Testing::numberOf(cv::Mat(4, 6, CV_8UC1, buffer + 24)), 1);

    // A matrix of another size becomes the image.
    cv::Mat other(2, 2, CV_8UC1);
    driver->getNextImage(other, 1000);
    EXPECT_EQ(Testing::numberOf(other), 2);
    EXPECT_EQ(other.size(), cv::Size(6, 4));
}

// A set's pixels are read into again only once no one else holds the set or its pixels; a
// set that is held keeps its images through the next grab.
TEST_F(ReplayDriver, ReusesAnImageSetOnlyWhenNoOneHoldsIt)
{
    struct Case {
        const char* name;
        // What the test keeps of the first set (of images 0 and 1) over the next grab.
        std::function<std::function<void()>(std::shared_ptr<ImageSet>&)> keep;
        int nextCount;
        bool reused;
    };
    const Case cases[] = {
        {"nothing", [](std::shared_ptr<ImageSet>&) { return std::function<void()>(); }, 2, true},
        {"the set", [](std::shared_ptr<ImageSet>& set) { return std::function<void()>([set] {}); }, 2, false},
        {"a copy of the set", [](std::shared_ptr<ImageSet>& set) { return std::function<void()>([copy = *set] {}); }, 2,
            false},
        {"the pixels", [](std::shared_ptr<ImageSet>& set) { return std::function<void()>([data = set->data] {}); }, 2,
            false},
        {"nothing, with a header replaced",
            [](std::shared_ptr<ImageSet>& set) {
                set->images[1] = cv::Mat(4, 6, CV_8UC1, cv::Scalar(0));
                return std::function<void()>();
            },
            2, false},
        {"nothing, another count", [](std::shared_ptr<ImageSet>&) { return std::function<void()>(); }, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver = factory.createCamera("NetCDF");
        replay(record(4, 4, 6));
        driver->startGrabSequenceAsync(2);
        std::shared_ptr<ImageSet> first = driver->finishGrabSequenceAsync();
        ASSERT_TRUE(first);
        const unsigned char* const pixels = first->data.get();
        const std::vector<unsigned char> bytes(pixels, pixels + 48);
        const std::function<void()> held = c.keep(first);
        first.reset();

        driver->startGrabSequenceAsync(c.nextCount);
        const std::shared_ptr<ImageSet> next = driver->finishGrabSequenceAsync();
        ASSERT_TRUE(next);
        EXPECT_EQ(numbersOf(next), (c.nextCount == 2 ? std::vector<int>{2, 3} : std::vector<int>{2}));
        EXPECT_EQ(next->data.get() == pixels, c.reused);
        if (!c.reused && held) {
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), pixels)) << "a held set was overwritten";
        }
    }
}

TEST_F(ReplayDriver, ReportsTheRecordingSizeOnceItsPathIsKnown)
{
    const std::string small = record(2, 4, 6, "small.tdf");
    const std::string other = record(2, 3, 5, "other.tdf");
    replay(small);
    EXPECT_EQ(driver->getRows(), 4);
    EXPECT_EQ(driver->getCols(), 6);
    replay(folder.file("missing.tdf"));
    EXPECT_EQ(driver->getRows(), 4);

    replay(small);
    driver->grab();
    replay(other); // takes effect when the open recording ends
    EXPECT_EQ(driver->getRows(), 4);
    EXPECT_EQ(Testing::numberOf(driver->grab()), 1);
    EXPECT_EQ(driver->getRows(), 3);
    EXPECT_EQ(driver->getCols(), 5);

    // A file it cannot replay, named while a pass goes on: the pass ends with its own images, and
    // the next read meets the file.
    const std::string empty = folder.file("empty.tdf");
    int root = 0;
    check(nc_create(empty.c_str(), NC_NETCDF4 | NC_CLOBBER, &root));
    check(nc_close(root));
    EXPECT_EQ(Testing::numberOf(driver->grab()), 0);
    replay(empty);
    driver->startGrabSequenceAsync(1);
    EXPECT_EQ(numbersOf(driver->finishGrabSequenceAsync()), std::vector<int>{1});
    EXPECT_TRUE(driver->grab().empty());
    EXPECT_TRUE(logger.contains(3, "Could not find group 'data' inside NetCDF"));
}

// Open from pass to pass while the file is the same; a file written anew at the path (as a
// save does, by renaming over it) is opened afresh after the pass, and a release closes it.
TEST_F(ReplayDriver, KeepsTheRecordingOpenWhileItIsTheSameFile)
{
    const std::string path = record(2, 4, 6);
    replay(path);
    std::vector<int> numbers;
    for (int i = 0; i < 5; ++i)
        numbers.push_back(Testing::numberOf(driver->grab()));
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 0, 1, 0}));
    EXPECT_EQ(openings(path), 1u);

    const std::string renewed = folder.file("renewed.tdf");
    Testing::writeRecording(renewed, {Testing::numberedImages(2, 4, 6, 7)}, {.deflateLevel = 1});
    std::filesystem::rename(renewed, path);
    EXPECT_EQ(Testing::numberOf(driver->grab()), 1); // the pass goes on in the file it began
    EXPECT_TRUE(logger.contains(2, "Closing NetCDF file"));
    EXPECT_EQ(Testing::numberOf(driver->grab()), 7);
    EXPECT_EQ(openings(path), 2u);

    driver->releaseCamera();
    logger.clear();
    EXPECT_EQ(Testing::numberOf(driver->grab()), 7);
    EXPECT_EQ(openings(path), 1u);
}

// Where the process reads a recording only as a check approved it, a file renamed over it is
// refused by name once the pass through the approved one ended, until it is approved too; the
// approved file is read through the descriptor opened when it was approved, never by its name.
TEST_F(ReplayDriver, ReadsAnApprovedRecordingOnlyAsTheFileApproved)
{
    const std::string path = record(2, 4, 6);
    CheckedReads::approve(path, *Filesystem::identityOf(path));
    replay(path);
    EXPECT_EQ(Testing::numberOf(driver->grab()), 0);

    const std::string renewed = folder.file("renewed.tdf");
    Testing::writeRecording(renewed, {Testing::numberedImages(2, 4, 6, 7)}, {.deflateLevel = 1});
    std::filesystem::rename(renewed, path);
    EXPECT_EQ(Testing::numberOf(driver->grab()), 1); // the pass goes on in the file it began
    expectThrowWithText<std::exception>(
        [&] { driver->grab(); }, "Cannot open " + path + ": the file changed since it was checked");
    driver->startGrabSequenceAsync(2);
    expectThrowWithText<std::exception>(
        [&] { driver->finishGrabSequenceAsync(); }, "Cannot open " + path + ": the file changed since it was checked");

    CheckedReads::approve(path, *Filesystem::identityOf(path));
    EXPECT_EQ(Testing::numberOf(driver->grab()), 7);
}

// The driver is a plug-in: it must wait for the camera API's netCDF lock, not for a copy of
// its own. A read while the test holds the lock waits until it is let go.
TEST_F(ReplayDriver, WaitsForTheProcesssNetCDFLock)
{
    replay(record(2, 4, 6));
    NetCDFLock::Guard held = NetCDFLock::hold();
    const std::uint64_t before = NetCDFLock::contentions();
    int number = -1;
    std::thread reader([&] { number = Testing::numberOf(driver->grab()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (NetCDFLock::contentions() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(NetCDFLock::contentions(), before) << "the read did not wait for the lock";
    held.unlock();
    reader.join();
    EXPECT_EQ(number, 0);
}

TEST_F(ReplayDriver, StoresColourRecordingsAsTheirMosaic)
{
    cv::Mat colour(2, 4, CV_8UC3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            colour.at<cv::Vec3b>(r, c) = cv::Vec3b(std::uint8_t(10 + c), std::uint8_t(100 + c), std::uint8_t(200 + r));
    const std::string raw = folder.file("raw.tdf");
    const std::string grey = folder.file("grey.tdf");
    Testing::writeRecording(raw, {{colour}});
    Testing::writeRecording(grey, {{colour}}, {.pixels = Testing::RecordedPixels::Grey});
    replay(raw);
    const cv::Mat mosaic = driver->grab();
    // B G B G / G R G R
    const std::vector<std::uint8_t> expected = {10, 101, 12, 103, 100, 201, 102, 201};
    EXPECT_EQ(std::vector<std::uint8_t>(mosaic.datastart, mosaic.dataend), expected);
    replay(grey);
    cv::Mat greyImage = driver->grab();
    EXPECT_NEAR(greyImage.at<std::uint8_t>(1, 0), 0.114 * 10 + 0.587 * 100 + 0.299 * 201, 1.0);
}

// Files the driver cannot replay: the texts of the driver, its warnings, or the refusals of
// sizes and shapes before anything is allocated.
// A file that opens but holds nothing to replay is refused as soon as it is named, naming it:
// nothing could be sized from it. Replayed anyway, each read fails as it did.
TEST_F(ReplayDriver, RefusesWhatItCannotReplay)
{
    struct Case {
        std::string name;
        std::function<std::string()> file;
        const std::type_info* type; // null: no exception, a warning and no image
        std::string text;
        std::string refusal; // of updateSettings; empty: none, "=": the text of the read
    };
    const auto build = [&](const std::string& name, const std::function<void(int root)>& content) {
        return [=, this] {
            const std::string path = folder.file(name);
            int root = 0;
            check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &root));
            content(root);
            check(nc_close(root));
            return path;
        };
    };
    const auto images = [](std::vector<std::size_t> lengths, nc_type type = NC_UBYTE) {
        return [=](int root) {
            int data = 0;
            check(nc_def_grp(root, "data", &data));
            std::vector<int> dims;
            for (std::size_t i = 0; i < lengths.size(); ++i) {
                dims.push_back(0);
                check(nc_def_dim(data, ("d" + std::to_string(i)).c_str(), lengths[i], &dims.back()));
            }
            int var = 0;
            check(nc_def_var(data, "images", type, int(dims.size()), dims.data(), &var));
        };
    };
    const std::string textFile = folder.file("text.tdf");
    std::ofstream(textFile) << "not a recording\n";
    const std::string noImages = "Could not find variable 'images' in the 'data' group in the NetCDF file";
    const std::vector<Case> cases = {
        {"empty path", [] { return std::string(); }, &typeid(LogicException),
            "No filepath was given in the settings passed to the NetCDF instance.", ""},
        {"missing file", [&] { return folder.file("missing.tdf"); }, &typeid(LogicException),
            "The filepath in the settings passed to the NetCDF instance referred to a non-existant file: %p", ""},
        {"no data group", build("nodata.tdf", [](int) {}), nullptr, "Could not find group 'data' inside NetCDF",
            "Could not find group 'data' inside NetCDF file %p: the file holds no recorded images"},
        {"no images",
            build("noimages.tdf",
                [](int root) {
                    int data = 0;
                    check(nc_def_grp(root, "data", &data));
                }),
            nullptr, noImages, noImages + " %p: the file holds no recorded images"},
        {"a saved frame",
            build("frame.tdf",
                [](int root) {
                    int data = 0;
                    check(nc_def_grp(root, "data", &data));
                    int dims[3] = {};
                    check(nc_def_dim(root, "rows", 2, &dims[0]));
                    check(nc_def_dim(root, "cols", 3, &dims[1]));
                    check(nc_def_dim(root, "xyz", 3, &dims[2]));
                    int var = 0;
                    check(nc_def_var(data, "pointcloud", NC_FLOAT, 3, dims, &var));
                }),
            nullptr, noImages, noImages + " %p: the file is a saved frame, not a recording"},
        {"images of rank 2", build("rank2.tdf", images({3, 4})), &typeid(IOException),
            "Unexpected shape of variable 'images' in NetCDF group '/data' of file: %p: 2 dimensions (expected 3: "
            "images, rows, cols)",
            "="},
        {"images as text", build("strings.tdf", images({3, 4, 6}, NC_STRING)), &typeid(IOException),
            "Unexpected type of variable 'images' in NetCDF group '/data' of file: %p (a number type is expected)",
            "="},
        {"rows beyond 32 bits", build("rows.tdf", images({1, std::size_t(1) << 31, 1})),
            &typeid(ArgumentOutOfRangeException),
            "Parameter 'image rows in %p' was invalid. The valid value range for the parameter is [0, 2147483647] but "
            "the "
            "passed value was: 2147483648",
            "="},
        {"gigapixel images", build("huge.tdf", images({2, 100000, 100000})), &typeid(ArgumentOutOfRangeException),
            "Parameter 'image size in %p' was invalid. The valid value range for the parameter is [0, 33554432] but "
            "the "
            "passed value was: 10000000000",
            "="},
        {"not netCDF", [&] { return textFile; }, &typeid(std::exception), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.file();
        const auto withPath = [&](std::string text) {
            if (const auto at = text.find("%p"); at != std::string::npos)
                text.replace(at, 2, path);
            return text;
        };
        const std::string text = withPath(c.text);
        const std::string refusal = c.refusal == "=" ? text : withPath(c.refusal);
        for (const bool sequence : {false, true}) {
            driver = factory.createCamera("NetCDF");
            TSettings settings("");
            settings.addString("Camera/MeasurementFile", path, "");
            if (refusal.empty())
                EXPECT_TRUE(driver->updateSettings(settings));
            else
                Testing::expectThrowWithText<std::exception>([&] { driver->updateSettings(settings); }, refusal);
            EXPECT_EQ(driver->getRows(), 1200);
            logger.clear();
            const auto read = [&] {
                if (!sequence)
                    return driver->grab().empty();
                driver->startGrabSequenceAsync(1);
                return driver->finishGrabSequenceAsync() == nullptr;
            };
            if (c.type == nullptr) {
                EXPECT_TRUE(read());
                EXPECT_TRUE(logger.contains(3, text));
            } else {
                try {
                    read();
                    ADD_FAILURE() << "nothing thrown";
                } catch (const std::exception& e) {
                    if (*c.type != typeid(std::exception)) {
                        EXPECT_EQ(typeid(e), *c.type) << e.what();
                        EXPECT_EQ(e.what(), text);
                    }
                }
            }
        }
    }
}

// A recording that is gone or damaged fails naming the file and the cause in words, in one
// message, without the library's source position. Chunks larger than the images, on which
// HDF5 reads past its buffers, are refused before anything is read, also when the file is named.
TEST_F(ReplayDriver, DamagedRecordingsNameTheFileAndTheCause)
{
    const std::string good = record(3, 20, 30);
    std::vector<Testing::DamagedFile> files = Testing::damagedCopies(folder, good);
    const std::string chunks = "chunks larger than the images";
    files.push_back({chunks, folder.file("chunks.tdf"),
        "are larger than the variable (3 x 65300 x 30 for 3 x 20 x 30): the file is damaged"});
    Testing::writeDamagedFrame(good, files.back().path);
    for (auto damaged : files) {
        SCOPED_TRACE(damaged.name);
        if (damaged.name == "missing")
            damaged.cause = "referred to a non-existant file";
        for (const bool sequence : {false, true}) {
            driver = factory.createCamera("NetCDF");
            TSettings settings("");
            settings.addString("Camera/MeasurementFile", damaged.path, "");
            if (damaged.name == chunks)
                EXPECT_THROW(driver->updateSettings(settings), IOException);
            else
                EXPECT_TRUE(driver->updateSettings(settings));
            try {
                if (sequence) {
                    driver->startGrabSequenceAsync(1);
                    driver->finishGrabSequenceAsync();
                } else {
                    driver->grab();
                }
                ADD_FAILURE() << "nothing thrown";
            } catch (const std::exception& e) {
                const std::string text = e.what();
                EXPECT_NE(text.find(damaged.path), std::string::npos) << text;
                EXPECT_NE(text.find(damaged.cause), std::string::npos) << text;
                EXPECT_EQ(text.find("ncFile.cpp"), std::string::npos) << text;
                EXPECT_EQ(text.find("line:"), std::string::npos) << text;
            }
        }
    }
}

} // namespace
} // namespace Talvo

// The sanitizers' allocation hook (sanitizer/allocator_interface.h, which g++ does not ship);
// weak, so that a build without a sanitizer links.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
    void (*)(const volatile void*)) __attribute__((weak));

namespace Talvo {
namespace {

// The largest single allocation of the process while `work` runs, from the sanitizer's
// allocation hook; nothing where the build has no sanitizer.
std::atomic<bool> countingAllocations{false};
std::atomic<std::size_t> largestAllocation{0};

std::optional<std::size_t> largestAllocationOf(const std::function<void()>& work)
{
    static const bool hooked = [] {
        if (&__sanitizer_install_malloc_and_free_hooks == nullptr)
            return false;
        return __sanitizer_install_malloc_and_free_hooks(
                   [](const volatile void*, std::size_t size) {
                       if (!countingAllocations.load(std::memory_order_relaxed))
                           return;
                       std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
                       while (size > seen && !largestAllocation.compare_exchange_weak(seen, size))
                           ;
                   },
                   [](const volatile void*) {})
            != 0;
    }();
    largestAllocation = 0;
    countingAllocations = true;
    try {
        work();
    } catch (...) {
        countingAllocations = false;
        throw;
    }
    countingAllocations = false;
    if (!hooked)
        return std::nullopt;
    return largestAllocation.load();
}

// A recording of seven captures of three images, a chunk each, whose last chunk is damaged: the
// six captures before it replay, the seventh is refused naming the file and its images before
// anything is read from that chunk, and no read allocates more than a chunk and a constant (HDF5
// inflated a stream as far as it went). Single grabs hand out every image before the chunk.
TEST_F(ReplayDriver, RefusesADamagedChunkBeforeReadingIt)
{
    constexpr int rows = 200;
    constexpr int cols = 300;
    constexpr std::size_t chunkBytes = 3 * rows * cols;
    constexpr std::uint64_t last = 18; // the first image of the last chunk
    struct Case {
        std::string name;
        int deflateLevel;
        std::function<void(const std::string& good, const std::string& damaged)> damage;
        std::string cause; // after "the chunk of images 19 to 21 "
    };
    const std::vector<Case> cases = {
        {"the inflate skipped by the filter mask", 7,
            [](const std::string& good, const std::string& damaged) { Testing::skipInflate(good, damaged, last); },
            "holds %s bytes where its 180000 bytes are stored uncompressed (filter mask 2)"},
        {"an unfiltered chunk stored in fewer bytes", 0,
            [](const std::string& good, const std::string& damaged) { Testing::storeSize(good, damaged, last, 90000); },
            "holds 90000 bytes where its 180000 bytes are stored uncompressed (filter mask 0)"},
        {"an unfiltered chunk stored in more bytes", 0,
            [](const std::string& good, const std::string& damaged) { Testing::storeSize(good, damaged, last, 360000); },
            "holds 360000 bytes where its 180000 bytes are stored uncompressed (filter mask 0)"},
        {"a stream that inflates far past its chunk", 7,
            [](const std::string& good, const std::string& damaged) {
                // Shorter than the chunk's own stream: nothing in its size tells it.
                Testing::inflatePast(good, damaged, last, std::size_t(64) << 20);
            },
            "does not decode to its 180000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string good = folder.file("good.tdf");
        const std::string path = folder.file("damaged.tdf");
        Testing::writeRecording(good, {Testing::numberedImages(21, rows, cols)},
            {.deflateLevel = c.deflateLevel, .chunk = {3, std::size_t(rows), std::size_t(cols)}});
        c.damage(good, path);
        std::string cause = c.cause;
        if (const auto at = cause.find("%s"); at != std::string::npos)
            cause.replace(at, 2, std::to_string(Testing::DamagedRecordingDetail::entryOf(good, last).size));
        const std::string refusal
            = "the file is damaged (the chunk of images 19 to 21 " + cause + ")";

        for (const bool sequence : {true, false}) {
            SCOPED_TRACE(sequence ? "captures" : "single grabs");
            driver = factory.createCamera("NetCDF");
            replay(path);
            std::vector<int> numbers;
            std::string failure;
            const auto largest = largestAllocationOf([&] {
                try {
                    if (sequence) {
                        for (int capture = 0; capture < 7; ++capture) {
                            driver->startGrabSequenceAsync(3);
                            const std::vector<int> set = numbersOf(driver->finishGrabSequenceAsync());
                            numbers.insert(numbers.end(), set.begin(), set.end());
                        }
                    } else {
                        for (int grab = 0; grab < 21; ++grab)
                            numbers.push_back(Testing::numberOf(driver->grab()));
                    }
                } catch (const IOException& e) {
                    failure = e.what();
                }
            });
            std::vector<int> expected(18);
            std::iota(expected.begin(), expected.end(), 0);
            EXPECT_EQ(numbers, expected);
            EXPECT_EQ(failure,
                "Cannot read images 19 to " + std::string(sequence ? "21" : "19") + " of " + path + ": " + refusal);
            // The target: an image set of one chunk's size, or the images read ahead, all 21.
            const std::size_t target = sequence ? chunkBytes : 7 * chunkBytes;
            if (largest) {
                EXPECT_LT(*largest, target + (std::size_t(1) << 20));
            }
        }
    }
}

// A recording refused, by the engine for its size or by the driver, is let go: the right one put
// back at its path replays from its first image at the next capture and at every one after it.
TEST_F(ReplayDriver, ReplaysTheRightRecordingPutBackAfterARefusedOne)
{
    const std::string right = record(4, 4, 6, "right.tdf");
    const std::string path = folder.file("recording.tdf");
    // Written beside it, then renamed over it, as a copy in a file manager does.
    const auto putAtPath = [&](const std::string& source) {
        const std::string next = folder.file("next.tdf");
        std::filesystem::copy_file(source, next, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(next, path);
    };
    const auto capture = [&]() -> std::shared_ptr<ImageSet> {
        driver->startGrabSequenceAsync(2);
        return driver->finishGrabSequenceAsync();
    };
    struct Case {
        std::string name;
        std::function<std::string()> wrong;
    };
    const std::vector<Case> cases = {
        {"a recording of another size", [&] { return record(12, 3, 5, "smaller.tdf"); }},
        {"a recording the driver refuses",
            [&] {
                const std::string rank2 = folder.file("rank2.tdf");
                int root = 0;
                int data = 0;
                int dims[2] = {};
                int var = 0;
                check(nc_create(rank2.c_str(), NC_NETCDF4 | NC_CLOBBER, &root));
                check(nc_def_grp(root, "data", &data));
                check(nc_def_dim(data, "images", 3, &dims[0]));
                check(nc_def_dim(data, "pixels", 24, &dims[1]));
                check(nc_def_var(data, "images", NC_UBYTE, 2, dims, &var));
                check(nc_close(root));
                return rank2;
            }},
        {"a recording with a damaged chunk",
            [&] {
                const std::string good = folder.file("chunked.tdf");
                const std::string damaged = folder.file("damaged.tdf");
                Testing::writeRecording(good, {Testing::numberedImages(12, 4, 6)}, {.chunk = {2, 4, 6}});
                Testing::skipInflate(good, damaged, 0);
                return damaged;
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver = factory.createCamera("NetCDF");
        putAtPath(right);
        replay(path);
        EXPECT_EQ(numbersOf(capture()), (std::vector<int>{0, 1}));

        // Replayed until the engine or the driver refuses it.
        putAtPath(c.wrong());
        bool refused = false;
        for (int attempt = 0; attempt < 3 && !refused; ++attempt) {
            try {
                const auto set = capture();
                refused = set && set->images.at(0).rows == 3;
            } catch (const std::exception&) {
                refused = true;
            }
        }
        ASSERT_TRUE(refused);

        putAtPath(right);
        std::vector<std::vector<int>> sets;
        for (int i = 0; i < 5; ++i) {
            try {
                const auto set = capture();
                sets.push_back(set && set->images.at(0).rows == 4 ? numbersOf(set) : std::vector<int>{});
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                sets.emplace_back();
            }
        }
        EXPECT_EQ(sets, (std::vector<std::vector<int>>{{0, 1}, {2, 3}, {0, 1}, {2, 3}, {0, 1}}));
    }
}

// A recording overwritten inside its images fails naming the file, the images and the chunk that
// does not decode, on the thread that used netCDF first in its process, as a program's first
// camera makes it, and on another thread. Once a process: the child of a death test is a process
// of its own.
[[noreturn]] void readOverwrittenImagesOnTwoThreads()
{
    Testing::CapturingLogger logger;
    const Testing::TemporaryFolder folder;
    CameraFactory factory;
    const auto failure = [&](const std::string& path) {
        const std::shared_ptr<CameraDriver> driver = factory.createCamera("NetCDF");
        TSettings settings("");
        settings.addString("Camera/MeasurementFile", path, "");
        try {
            driver->updateSettings(settings);
            driver->grab();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    failure(folder.file("missing.tdf")); // the process's first use of netCDF, on this thread

    // Images of no pattern, which deflate leaves as they are: the middle of the file is theirs.
    const std::string path = folder.file("overwritten.tdf");
    Testing::RecordedImageSet images(3, cv::Mat(120, 160, CV_8UC1));
    for (cv::Mat& image : images) {
        image = cv::Mat(120, 160, CV_8UC1);
        cv::randu(image, 0, 256);
    }
    Testing::writeRecording(path, {images}, {.deflateLevel = 1});
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(std::filesystem::file_size(path) / 2));
        file << std::string(1024, 'x');
    }
    const std::string here = failure(path);
    std::string there;
    std::thread([&] { there = failure(path); }).join();

    const std::string expected = "Cannot read images 1 to 3 of " + path
        + ": the file is damaged (the chunk of images 1 to 3 does not decode to its 57600 bytes)";
    const bool told = here == expected && there == expected;
    if (!told)
        std::fprintf(stderr, "this thread: %s\nanother thread: %s\n", here.c_str(), there.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder.path(), ignored);
    // Without exit handlers, as a death test's child ends.
    std::_Exit(told ? 0 : 1);
}

// A recording whose open fails behind HDF5's open (one bit changed in a header further in)
// leaves no file open, and the same file written anew in place replays. netCDF left the HDF5 file
// of the failed open open, with its descriptor, and the next open of the file met HDF5's view of
// it. In a process of its own: HDF5 keeps something of such an open that no call can close, so
// that it cannot shut down at exit.
[[noreturn]] void replayAFileWhoseOpenFailedAndThatWasWrittenAnew()
{
    Testing::CapturingLogger logger;
    const Testing::TemporaryFolder folder;
    CameraFactory factory;
    const std::string good = folder.file("good.tdf");
    Testing::writeRecording(good, {Testing::numberedImages(3, 20, 30)}, {.deflateLevel = 1});
    const std::string path = folder.file("recording.tdf");
    Testing::writeFrameWithDamagedContinuation(good, path);
    const auto descriptors = [] {
        const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
        return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
    };
    const auto before = descriptors();

    std::vector<std::string> faults;
    const std::shared_ptr<CameraDriver> driver = factory.createCamera("NetCDF");
    TSettings settings("");
    settings.addString("Camera/MeasurementFile", path, "");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            driver->updateSettings(settings);
            driver->grab();
            faults.push_back("the damaged file replayed");
        } catch (const std::exception& e) {
            const std::string expected = "Cannot open " + path + ": the file is damaged (overwritten in part?)";
            if (std::string(e.what()).find(expected) == std::string::npos)
                faults.push_back(std::string("attempt ") + char('1' + attempt) + ": " + e.what());
        }
    }
    driver->releaseCamera();
    if (const auto open = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL); open != 0)
        faults.push_back(std::to_string(open) + " HDF5 objects left open");
    if (const auto now = descriptors(); now != before)
        faults.push_back(std::to_string(now - before) + " descriptors left open");

    // In place: the same inode, as a program that rewrites its output leaves it.
    Testing::writeFile(path, Testing::readFile(good));
    try {
        driver->updateSettings(settings);
        if (driver->grab().rows != 20)
            faults.push_back("the file written anew replays another size");
    } catch (const std::exception& e) {
        faults.push_back(std::string("the file written anew: ") + e.what());
    }
    driver->releaseCamera();
    for (const auto& fault : faults)
        std::fprintf(stderr, "%s\n", fault.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder.path(), ignored);
    std::_Exit(faults.empty() ? 0 : 1);
}

TEST(ReplayDriverDeathTest, AFailedOpenLeavesNoFileOpenAndTheFileWrittenAnewReplays)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(replayAFileWhoseOpenFailedAndThatWasWrittenAnew(), ::testing::ExitedWithCode(0), "");
}

TEST(ReplayDriverDeathTest, OverwrittenImagesAreToldOnEveryThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readOverwrittenImagesOnTwoThreads(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Talvo
