/*
 * Checks what a Frame shares and what it owns: a copy is a second handle to the same content,
 * while a clone has separate content that still points at the same cloud, images, calibration data
 * and child frames. Addresses of the implementation objects tell the two apart, since equal values
 * could not. Further tests cover content moved in, a default frame, a failed load and the software
 * version texts of the frame info.
 */
#include <TalvoAPI/Frame.h>

#include "frame/SoftwareVersions.h"

#include <CalibrationData.h>

#include <TalvoCommon/Exception.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/TemporaryFolder.h>
#include <TalvoUtils/TalvoUtils.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace Talvo {
namespace {

struct Unwritable : CalibrationData {};

// One row of two points; just the second gets a z, so a test can recognise the cloud by reading
// point (0, 1).
DeviceCloud smallCloud(float z)
{
    PointCloud points(1, 2);
    points(0, 1).z = z;
    return DeviceCloud(points);
}

Settings withIris(std::uint64_t iris)
{
    Settings settings;
    settings.set(Settings::Iris(iris));
    return settings;
}

TEST(Frame, CopiesShareTheContentAClonesHasItsOwnButSharesTheData)
{
    Frame frame;
    frame.getImpl().setDeviceCloud(smallCloud(4.0f));
    frame.getImpl().setImageSet(std::make_shared<ImageSet>(1, 2, 1, ImageType::GRAY));
    frame.getImpl().setCalibrationData(std::make_shared<Unwritable>());
    Frame child;
    frame.getImpl().setChildFrames({child});

    const Frame copy = frame;
    const Frame clone = frame.clone();
    // Set after the copy and the clone were taken: the copy must see the 9, the clone must keep
    // the default it was cloned with.
    frame.getImpl().setSettings(withIris(9));
    EXPECT_EQ(copy.settings().iris().value(), 9u);
    EXPECT_EQ(clone.settings().iris().value(), Settings().iris().value());

    EXPECT_EQ(&clone.getImpl().getDeviceCloud().getImpl(), &frame.getImpl().getDeviceCloud().getImpl());
    EXPECT_EQ(clone.getImpl().getImageSet(), frame.getImpl().getImageSet());
    EXPECT_EQ(clone.getImpl().getCalibrationData(), frame.getImpl().getCalibrationData());
    ASSERT_EQ(clone.getImpl().getChildFrames().size(), 1u);
    EXPECT_EQ(&clone.getImpl().getChildFrames()[0].getImpl(), &child.getImpl());
    EXPECT_EQ(clone.getPointCloud()(0, 1).z, 4.0f);
    EXPECT_EQ(clone.getImpl().rows(), 1);
    EXPECT_EQ(clone.getImpl().cols(), 2);
}

TEST(Frame, ContentMovedInLeavesTheSourceEmpty)
{
    FrameImpl content;
    content.setDeviceCloud(smallCloud(1.0f));
    content.setImageSet(std::make_shared<ImageSet>(1, 1, 1, ImageType::GRAY));
    content.setChildFrames({Frame()});
    content.setSettings(withIris(3));
    const Frame frame(std::move(content));
    // The source is read after the move on purpose: cloud, images and child frames must have left
    // it, not been copied.
    EXPECT_TRUE(content.isEmpty());
    EXPECT_FALSE(content.getImageSet());
    EXPECT_TRUE(content.getChildFrames().empty());
    EXPECT_FALSE(frame.getImpl().isEmpty());
    EXPECT_EQ(frame.settings().iris().value(), 3u);
}

TEST(Frame, ADefaultFrameHasNoCloudAndTheProcessSoftwareVersions)
{
    const Frame frame;
    EXPECT_TRUE(frame.getImpl().isEmpty());
    EXPECT_EQ(frame.settings(), Settings());
    EXPECT_EQ(frame.state(), CameraState());
    EXPECT_EQ(frame.info(), Detail::processFrameInfo());
    // The unary plus turns each captureless lambda into a plain function pointer; without it the
    // three have different types and the braced list has no common element type.
    for (const auto& refusal : {+[](const Frame& f) { f.getPointCloud(); },
             +[](const Frame& f) { (void)f.getImpl().rows(); }, +[](const Frame& f) { (void)f.getImpl().cols(); }})
        Testing::expectThrowWithText<LogicException>([&] { refusal(frame); }, "No DeviceCloud implementation");
}

TEST(Frame, AFailedLoadKeepsTheContent)
{
    Frame frame;
    frame.getImpl().setSettings(withIris(5));
    // A second handle to the same content, to show that the failed load neither swaps the content
    // object nor changes its settings.
    const Frame other = frame;
    const auto chain = Testing::thrownChain<RuntimeException>([&] { frame.load("/nonexistent/frame.tdf"); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), "Failed to load frame from file: /nonexistent/frame.tdf");
    EXPECT_EQ(&frame.getImpl(), &other.getImpl());
    EXPECT_EQ(frame.settings().iris().value(), 5u);
}

TEST(SoftwareVersions, EachModuleFromItsRecordAndEmptyTextsForTheOthers)
{
    Utils::FileVersionInfo api;
    // The expected texts are read from the library itself, so the test holds no version number
    // that a release would outdate.
    ASSERT_TRUE(Utils::readFileVersionInfo(TALVO_API_LIBRARY, api));
    const std::filesystem::path library(TALVO_API_LIBRARY);
    Testing::TemporaryFolder folder;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // folder is searched.
    std::ofstream(folder.file("libNoRecord.so")) << "not an ELF file";

    const FrameInfo info = Detail::frameInfoFromModules(
        {"TalvoStudio", library.filename().string(), "libNoRecord.so", "libTalvoCameraFile.so"},
        {folder.path().string(), library.parent_path().string()});
    EXPECT_EQ(info.getString("SoftwareVersion/TalvoAPI/FileDescription"), "Talvo camera API");
    EXPECT_EQ(info.getString("SoftwareVersion/TalvoAPI/ProductVersion"), api.productVersion);
    EXPECT_EQ(info.getString("SoftwareVersion/TalvoAPI/FileVersion"), api.fileVersion);
    EXPECT_EQ(info.getString("SoftwareVersion/TalvoAPI/Comments"), api.comments);
    // TalvoCameraToshibaTeli is not among the names passed in, yet its texts must read as empty
    // too.
    for (const std::string module : {"TalvoStudio", "TalvoCameraToshibaTeli", "TalvoCameraFile"})
        for (const std::string text : {"FileDescription", "FileVersion", "ProductVersion", "Comments"})
            EXPECT_EQ(info.getString("SoftwareVersion/" + module + "/" + text), "") << module << "/" << text;
    EXPECT_EQ(info.timeStamp(), FrameInfo().timeStamp());

    // The process record found the library it belongs to.
    EXPECT_EQ(Detail::processFrameInfo().getString("SoftwareVersion/TalvoAPI/FileDescription"), "Talvo camera API");
}

} // namespace
} // namespace Talvo
