// The file checker, talvo-frame-check, on recordings and calibrations as the program hands them
// over: open descriptors, each copied, read whole as the replay camera reads it and written anew.
// The program's camera reads only those rewrites, so they must replay as the user's files do, and
// nothing the camera would read may go unread here.

#include "RenderedRecording.h"

#include <TalvoStudio/CheckerProtocol.h>

#include <TalvoAPI/Application.h>
#include <TalvoAPI/Camera.h>
#include <TalvoAPI/Frame.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommon/Settings.h>

#include <TalvoTesting/ChildProcess.h>
#include <TalvoTesting/FileContents.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Talvo {
namespace {

namespace fs = std::filesystem;
namespace CheckerProtocol = Talvo::CheckerProtocol;

// A file as the program hands it to the checker: the user's file, opened by the program (here by
// the shell that starts the checker), and the paths of its copy and its rewrite.
struct HandedFile {
    std::string user;
    std::string copy;
    std::string rewrite;
};

// The copy keeps the user's file's ending, by which the camera tells TDF from YAML.
HandedFile handed(const Testing::TemporaryFolder& folder, const std::string& user, const std::string& name)
{
    return {user, folder.file(name + "-copy" + fs::path(user).extension().string()),
        folder.file(name + "-rewrite.tdf")};
}

struct Verdict {
    int code = -1;
    std::string messages;
};

// The checker's lines but the files read and the progress.
std::string refusalOf(const std::string& messages)
{
    std::string refusal;
    std::size_t at = 0;
    while (at < messages.size()) {
        const std::size_t end = std::min(messages.find('\n', at), messages.size());
        if (messages[at] != '#')
            refusal += messages.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return refusal;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the checker on the files, opened as descriptors 3 and 4.
Verdict check(const Testing::TemporaryFolder& folder, const std::optional<HandedFile>& recording,
    const std::optional<HandedFile>& calibration, const std::string& method)
{
    std::string command = "exec " + quoted(TALVO_FRAME_CHECK);
    std::string opens;
    if (recording) {
        command += " " + std::string(CheckerProtocol::recordingOption) + " 3 " + quoted(recording->copy) + " "
            + quoted(recording->rewrite);
        opens += " 3<" + quoted(recording->user);
    }
    if (calibration) {
        command += " " + std::string(CheckerProtocol::calibrationOption) + " 4 " + quoted(calibration->copy) + " "
            + quoted(calibration->rewrite);
        opens += " 4<" + quoted(calibration->user);
    }
    const std::string messages = folder.file("messages.txt");
    command += " " + std::string(CheckerProtocol::methodOption) + " " + method + opens + " 2>" + quoted(messages);
    const Testing::ChildResult result = Testing::runChild({"/bin/sh", "-c", command}, {}, std::chrono::minutes(3));
    Verdict verdict;
    verdict.code = result.exited ? result.code : -1;
    verdict.messages = Testing::readFile(messages);
    return verdict;
}

// The replay camera over `recording` given `calibration` by `method`, as the program makes it.
Frame captureOf(Application& application, const std::string& recording, const std::string& calibration,
    const std::string& method)
{
    Settings settings;
    SettingsInternal& internal = settings.getSettingsInternal();
    internal.set(SettingsInternal::Camera::Driver::netCDF);
    internal.set(SettingsInternal::Camera::MeasurementFile(recording));
    internal.set(SettingsInternal::Calibration::Method::path, method);
    Camera camera = application.createFileCamera(recording, settings);
    internal.set(SettingsInternal::Measurement::CalibrationFile(calibration));
    camera.setSettings(settings);
    Frame frame = camera.capture();
    camera.disconnect();
    return frame;
}

std::vector<std::uint8_t> imagesOf(const std::string& path)
{
    int file = -1;
    int group = -1;
    int variable = -1;
    std::vector<std::uint8_t> pixels;
    if (nc_open(path.c_str(), NC_NOWRITE, &file) != NC_NOERR)
        return pixels;
    int dims[3] = {};
    std::size_t total = 1;
    if (nc_inq_grp_ncid(file, "data", &group) == NC_NOERR && nc_inq_varid(group, "images", &variable) == NC_NOERR
        && nc_inq_vardimid(group, variable, dims) == NC_NOERR) {
        for (const int dim : dims) {
            std::size_t length = 0;
            nc_inq_dimlen(group, dim, &length);
            total *= length;
        }
        pixels.resize(total);
        if (nc_get_var_uchar(group, variable, pixels.data()) != NC_NOERR)
            pixels.clear();
    }
    nc_close(file);
    return pixels;
}

// Equal point by point, an invalid point (NaN) where the other has one.
void expectSamePoints(const PointCloud& expected, const PointCloud& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    std::size_t valid = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Point& a = expected(i);
        const Point& b = actual(i);
        const auto same = [](float x, float y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
        if (!same(a.x, b.x) || !same(a.y, b.y) || !same(a.z, b.z))
            ++differing;
        valid += std::isfinite(a.z) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(valid, expected.size() / 4) << "the capture measured too little to compare";
}

class RecordingChecker : public ::testing::Test {
protected:
    Testing::TemporaryFolder folder;
    Testing::TemporaryFolder home;
    Testing::ScopedEnvironment environment{{"LOCALAPPDATA", home.path().string()}, {"XDG_DATA_HOME", std::nullopt}};
};

// A rewrite that replays as the original: the same images, stored chunks copied or pixels written
// anew, and the same points from the recording's own calibration or the one the settings name.
TEST_F(RecordingChecker, RewritesReplayTheSameImagesAndPoints)
{
    const EngineTesting::RenderedScene scene = EngineTesting::renderSphereBeforePlane(96, 128);
    // Another calibration than the recording's, so that the points tell which one was used.
    Testing::SyntheticRig other = scene.rig;
    other.translation[0] *= 1.01;
    const std::string yaml = folder.file("other.yml");
    other.writeYaml(yaml);
    const std::string multi = folder.file("other.tdf");
    EngineTesting::writeRigRecording(other, {EngineTesting::imagesOf(scene.capture)}, multi);

    struct Case {
        const char* name;
        int deflateLevel; // 0: contiguous, written anew; else chunks copied
        std::string calibration; // empty: the recording's own
        const char* method;
    };
    const Case cases[] = {
        {"compressed, its own calibration", 1, "", "ProjectorCameraMultiTemp"},
        {"uncompressed, its own calibration", 0, "", "ProjectorCameraMultiTemp"},
        {"a YAML calibration", 1, yaml, "ProjectorCamera"},
        {"a TDF calibration set", 0, multi, "ProjectorCameraMultiTemp"},
    };
    Application application;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = folder.file("recording.tdf");
        const auto images = EngineTesting::imagesOf(scene.capture);
        if (std::strcmp(c.method, "ProjectorCamera") == 0) {
            // The camera loads the recording's own calibration by the method too.
            Testing::RecordingOptions options;
            options.deflateLevel = c.deflateLevel;
            options.calibration = [&](int root) { scene.rig.writeCalibrationGroup(netCDF::NcGroup(root)); };
            Testing::writeRecording(original, {images, images}, options);
        } else {
            EngineTesting::writeRigRecording(scene.rig, {images, images}, original, c.deflateLevel);
        }
        const HandedFile recording = handed(folder, original, "recording");
        std::optional<HandedFile> calibration;
        if (!c.calibration.empty())
            calibration = handed(folder, c.calibration, "calibration");

        const Verdict verdict = check(folder, recording, calibration, c.method);
        ASSERT_EQ(verdict.code, CheckerProtocol::readableExitCode) << verdict.messages;
        const std::string count = std::to_string(images.size() * 2);
        EXPECT_NE(verdict.messages.find(std::string(CheckerProtocol::progressMarker) + count + " " + count + "\n"),
            std::string::npos)
            << verdict.messages;
        EXPECT_FALSE(fs::exists(recording.copy));
        EXPECT_EQ(imagesOf(recording.rewrite), imagesOf(original));

        const std::string named = calibration ? calibration->user : original;
        const std::string rewritten = calibration ? calibration->rewrite : recording.rewrite;
        if (calibration) {
            EXPECT_FALSE(fs::exists(calibration->copy));
        }
        const Frame expected = captureOf(application, original, named, c.method);
        const Frame actual = captureOf(application, recording.rewrite, rewritten, c.method);
        expectSamePoints(expected.getPointCloud(), actual.getPointCloud());
        if (calibration) {
            // The named calibration was used: the recording's own gives other points.
            const Frame own = captureOf(application, original, original, c.method);
            EXPECT_NE(own.getPointCloud()(std::size_t(48 * 128 + 64)).z,
                actual.getPointCloud()(std::size_t(48 * 128 + 64)).z);
        }
    }
}

// A calibration file that the camera cannot load is refused, named by the path the checker was
// given (the program puts the user's path in its place), whether or not a recording comes with
// it and whatever the recording carries; no rewrite is left.
TEST_F(RecordingChecker, RefusesACalibrationThatCannotBeUsedNamingIt)
{
    const EngineTesting::RenderedScene scene = EngineTesting::renderSphereBeforePlane(48, 64);
    const std::string sound = folder.file("sound.tdf");
    EngineTesting::writeSceneRecording(scene, sound);
    const std::string bytes = Testing::readFile(sound);
    // The recording for a single-temperature method carries a calibration of that kind.
    const std::string soundSingle = folder.file("single.tdf");
    Testing::RecordingOptions single;
    single.calibration = [&](int root) { scene.rig.writeCalibrationGroup(netCDF::NcGroup(root)); };
    Testing::writeRecording(soundSingle, {EngineTesting::imagesOf(scene.capture)}, single);

    const std::string empty = folder.file("empty.tdf");
    Testing::writeFile(empty, "");
    const std::string text = folder.file("notes.tdf");
    Testing::writeFile(text, "Measured on Tuesday: the sphere in front of the plane.\n");
    const std::string textYaml = folder.file("notes.yml");
    Testing::writeFile(textYaml, "Measured on Tuesday: the sphere in front of the plane.\n");
    // A file of images without a calibration group, as a frame saved without one is.
    const std::string frame = folder.file("frame.tdf");
    Testing::writeRecording(frame, {EngineTesting::imagesOf(scene.capture)});
    const std::string truncated = folder.file("truncated.tdf");
    Testing::writeFile(truncated, bytes.substr(0, bytes.size() / 2));
    // A set that counts more members than it holds.
    const std::string missingMember = folder.file("members.tdf");
    Testing::writeFile(missingMember, bytes);
    {
        int file = -1;
        int group = -1;
        const int count = 3;
        ASSERT_EQ(nc_open(missingMember.c_str(), NC_WRITE, &file), NC_NOERR);
        ASSERT_EQ(nc_inq_grp_ncid(file, "calibration", &group), NC_NOERR);
        ASSERT_EQ(nc_put_att_int(group, NC_GLOBAL, "calibration_count", NC_INT, 1, &count), NC_NOERR);
        ASSERT_EQ(nc_close(file), NC_NOERR);
    }
    const std::string yaml = folder.file("rig.yml");
    scene.rig.writeYaml(yaml);

    struct Case {
        const char* name;
        std::string file;
        const char* method;
    };
    const Case cases[] = {
        {"an empty file", empty, "ProjectorCameraMultiTemp"},
        {"a text file", text, "ProjectorCameraMultiTemp"},
        {"a text file, single temperature", text, "ProjectorCamera"},
        {"a text file as YAML", textYaml, "ProjectorCamera"},
        {"a file without a calibration", frame, "ProjectorCameraMultiTemp"},
        {"a file without a calibration, single temperature", frame, "ProjectorCamera"},
        {"a truncated calibration", truncated, "ProjectorCameraMultiTemp"},
        {"a set with a member missing", missingMember, "ProjectorCameraMultiTemp"},
        {"a YAML calibration for a set", yaml, "ProjectorCameraMultiTemp"},
    };
    for (const Case& c : cases) {
        for (const bool withRecording : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withRecording ? ", with a recording" : ", alone"));
            std::optional<HandedFile> recording;
            if (withRecording)
                recording = handed(folder, std::strcmp(c.method, "ProjectorCamera") == 0 ? soundSingle : sound, "recording");
            const HandedFile calibration = handed(folder, c.file, "calibration");
            const Verdict verdict = check(folder, recording, calibration, c.method);
            EXPECT_EQ(verdict.code, CheckerProtocol::refusedExitCode) << verdict.messages;
            EXPECT_NE(refusalOf(verdict.messages).find(calibration.copy), std::string::npos) << verdict.messages;
            EXPECT_FALSE(fs::exists(calibration.rewrite));
            EXPECT_FALSE(fs::exists(calibration.copy));
            if (recording) {
                EXPECT_FALSE(fs::exists(recording->rewrite));
                EXPECT_FALSE(fs::exists(recording->copy));
            }
        }
    }
}

} // namespace
} // namespace Talvo
