// Saves and loads where things go wrong: a disk that fills up, saves that were killed, long
// names and dangling links, tiny files that claim huge frames, failures on other threads.

#include "FrameFixtures.h"
#include "TdfFiles.h"

#include <TalvoAPI/Frame.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/DamagedFiles.h>
#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/FileContents.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>
#include <hdf5.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace Talvo {
namespace {

using Testing::readFile;
using Testing::thrownChain;

class FrameFileFaults : public ::testing::Test {
protected:
    Testing::CapturingLogger logger;
    Testing::TemporaryFolder folder;
};

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// The save probe (or a command that runs it) as a process of its own, its output and errors kept
// in files of the test's folder named after it; killed and waited for if the test ends first.
class Probe {
public:
    Probe(const Testing::TemporaryFolder& folder, const std::string& name, std::vector<std::string> command)
        : out(folder.file(name + ".out")), err(folder.file(name + ".err"))
    {
        std::vector<char*> argv;
        for (std::string& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        child = ::fork();
        if (child == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ended = child < 0;
    }
    ~Probe()
    {
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // True once the probe stopped itself; false when it ended instead.
    bool stopped()
    {
        if (ended || ::waitpid(child, &status, WUNTRACED) != child)
            return false;
        ended = !WIFSTOPPED(status);
        return !ended;
    }
    // Continues the probe if it stopped, and waits for its end.
    Finished finish()
    {
        if (!ended) {
            ::kill(child, SIGCONT);
            ::waitpid(child, &status, 0);
            ended = true;
        }
        return {status, readFile(out), readFile(err)};
    }

private:
    std::string out;
    std::string err;
    pid_t child = -1;
    int status = -1;
    bool ended = false;
};

// The names in a folder of the probe's saves, sorted, once each has loaded as the probe's frame.
std::vector<std::string> savedFrames(const std::filesystem::path& frames)
{
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(frames))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    for (const std::string& name : entries)
        EXPECT_EQ(Frame((frames / name).string()).getPointCloud().size(), 12u * 16u) << name;
    return entries;
}

// Whether the full disk strikes while netCDF writes the file's layout or while the chunks go in,
// the save fails naming the file and the cause, the old file stays, nothing is left open or
// behind, and the process ends normally.
TEST_F(FrameFileFaults, FullDiskFailsTheSaveAndKeepsTheOldFile)
{
    for (const long long room : {2000LL, 200000LL}) {
        SCOPED_TRACE(room);
        const std::filesystem::path disk = folder.path() / ("disk" + std::to_string(room));
        std::filesystem::create_directory(disk);
        const Finished probe
            = Probe(folder, "probe", {TALVO_SAVE_PROBE, "full", disk.string(), std::to_string(room)}).finish();
        ASSERT_TRUE(WIFEXITED(probe.status)) << "ended by signal " << WTERMSIG(probe.status) << "\n" << probe.err;
        EXPECT_EQ(WEXITSTATUS(probe.status), 0) << probe.err;
        const std::string path = std::filesystem::canonical(disk).string() + "/frame.tdf";
        EXPECT_NE(probe.out.find("IOException: Failed to save frame to file: " + path + "\n"), std::string::npos)
            << probe.out;
        EXPECT_NE(probe.out.find("No space left on device"), std::string::npos) << probe.out;
        EXPECT_NE(probe.out.find("old file intact\nentry: frame.tdf\nend\n"), std::string::npos) << probe.out;
        EXPECT_EQ(probe.err.find("ncFile.cpp"), std::string::npos) << probe.err;
        EXPECT_EQ(probe.err.find("HDF5-DIAG"), std::string::npos) << probe.err;
    }
}

// The temporary files of killed saves go with the next save into the folder, whatever pid their
// name carries: one that runs nowhere, or one that runs here but is another process (pid 1, the
// pid of a save killed as a container's main process; this test's own; its parent's). Those whose
// lock is held stay, with any pid, as do files that only look alike and other programs'
// temporaries beside them, also HDF5 files and empty ones of a process that is gone, and the
// saves' older names, which cannot be told from other programs' ones.
TEST_F(FrameFileFaults, NextSaveRemovesWhatKilledSavesLeft)
{
    const std::string path = folder.file("frame.tdf");
    frameOf(testCloud(2, 3, 0)).save(path);
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    std::vector<std::string> pids = {dead, "1", std::to_string(::getpid()), std::to_string(::getppid())};
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    const std::string mark = ".talvo-frame-save-";
    std::vector<std::string> expected = {"frame.tdf", "new.tdf"};
    std::vector<int> held;
    for (const std::string& pid : pids) {
        // Left by killed saves: no lock held.
        std::filesystem::copy_file(path, folder.file(".frame.tdf" + mark + pid + "-0"));
        std::ofstream(folder.file(".empty.tdf" + mark + pid + "-1")).close();
        // Of running saves: locked.
        const std::string running = ".running.tdf" + mark + pid + "-2";
        std::filesystem::copy_file(path, folder.file(running));
        held.push_back(::open(folder.file(running).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(held.back(), LOCK_EX), 0) << running;
        expected.push_back(running);
    }
    std::filesystem::copy_file(path, folder.file(".other.tdf" + mark + dead + "-7"));
    // Kept: a file that is no frame, a name without the leading dot.
    std::ofstream(folder.file(".notes.txt" + mark + dead + "-0")) << "not a frame";
    std::filesystem::copy_file(path, folder.file("frame.tdf" + mark + dead + "-0"));
    expected.insert(expected.end(), {".notes.txt" + mark + dead + "-0", "frame.tdf" + mark + dead + "-0"});
    // Other programs' temporaries of a process that is gone, and the older names of saves.
    const std::vector<std::string> foreign = {".notes.txt.tmp-" + dead + "-0", ".results.h5.tmp-" + dead + "-2",
        ".empty.tmp-" + dead + "-1", ".frame.tdf.tmp-" + dead + "-0"};
    std::ofstream(folder.file(foreign[0])) << "notes of another program";
    std::filesystem::copy_file(path, folder.file(foreign[1]));
    std::ofstream(folder.file(foreign[2])).close();
    std::filesystem::copy_file(path, folder.file(foreign[3]));

    frameOf(testCloud(2, 3, 1)).save(folder.file("new.tdf"));
    for (const int fd : held)
        ::close(fd);
    expected.insert(expected.end(), foreign.begin(), foreign.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.entries(), expected);
    EXPECT_EQ(readFile(folder.file(foreign[0])), "notes of another program");
}

// A save in another PID namespace, where the pid in a running save's temporary file names no
// process, leaves that file alone: the paused save beside it goes on and completes.
TEST_F(FrameFileFaults, ASaveInAnotherPidNamespaceLeavesARunningSaveAlone)
{
    if (Probe(folder, "unshare", {"unshare", "--pid", "--fork", "true"}).finish().status != 0)
        GTEST_SKIP() << "no PID namespace can be made here (unshare --pid needs root)";
    const std::filesystem::path frames = folder.path() / "frames";
    std::filesystem::create_directory(frames);
    Probe paused(folder, "paused", {TALVO_SAVE_PROBE, "pause", (frames / "paused.tdf").string()});
    ASSERT_TRUE(paused.stopped()) << paused.finish().out;

    const std::string besidePath = (frames / "beside.tdf").string();
    Probe beside(folder, "beside", {"unshare", "--pid", "--fork", TALVO_SAVE_PROBE, "save", besidePath});
    const Finished next = beside.finish();
    EXPECT_EQ(next.out, "saved\n") << next.err;
    const Finished resumed = paused.finish();
    EXPECT_EQ(resumed.out, "saved\n") << resumed.err;

    EXPECT_EQ(savedFrames(frames), (std::vector<std::string>{"beside.tdf", "paused.tdf"}));
}

// A clean-up elsewhere may find a save's new temporary file before the save locked it, and take
// it: the save makes another and completes, and nothing is left beside the frame.
TEST_F(FrameFileFaults, ASaveWhoseNewFileACleanUpTookStartsAgain)
{
    for (const std::string way : {"taken", "held"}) {
        SCOPED_TRACE(way);
        const std::filesystem::path frames = folder.path() / way;
        std::filesystem::create_directory(frames);
        const Finished save = Probe(folder, way, {TALVO_SAVE_PROBE, way, (frames / "frame.tdf").string()}).finish();
        EXPECT_EQ(save.out, "saved\n") << save.err;
        EXPECT_EQ(savedFrames(frames), std::vector<std::string>{"frame.tdf"});
    }
}

TEST_F(FrameFileFaults, LongNamesAndDanglingLinksSave)
{
    const std::string longName = std::string(NAME_MAX - 5, 'n') + ".tdf";
    ASSERT_EQ(longName.size(), std::size_t(NAME_MAX - 1));
    const std::string longPath = folder.file(longName);
    frameOf(testCloud(2, 3, 0)).save(longPath);
    frameOf(testCloud(2, 3, 1)).save(longPath);
    EXPECT_TRUE(sameBits(Frame(longPath).getPointCloud(), testCloud(2, 3, 1)));

    // A link to a file not yet there, through a relative target and a second link.
    std::filesystem::create_directory(folder.path() / "frames");
    std::filesystem::create_symlink("frames/target.tdf", folder.file("inner.tdf"));
    std::filesystem::create_symlink("inner.tdf", folder.file("link.tdf"));
    frameOf(testCloud(2, 3, 2)).save(folder.file("link.tdf"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("link.tdf")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("inner.tdf")));
    EXPECT_TRUE(sameBits(Frame(folder.file("frames/target.tdf")).getPointCloud(), testCloud(2, 3, 2)));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"frames", "inner.tdf", "link.tdf", longName}));

    // A link that leads round in a circle is refused.
    std::filesystem::create_symlink("round.tdf", folder.file("round.tdf"));
    const auto chain = thrownChain<IOException>([&] { frameOf(testCloud(2, 3, 0)).save(folder.file("round.tdf")); });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain[0], "Failed to save frame to file: " + folder.file("round.tdf"));
}

// A few kilobytes that claim gigabytes are refused before the gigabytes are taken.
TEST_F(FrameFileFaults, TinyFilesClaimingHugeFramesAreRefused)
{
    const std::string path = folder.file("claim.tdf");
    // The point variables of a frame data group, defined but never written.
    const auto declare = [](TdfFiles::Builder& b, int group, const std::vector<int>& dims) {
        b.compressed(group, b.var(group, "pointcloud", NC_FLOAT, {dims[2], dims[3], dims[0]}));
        b.compressed(group, b.var(group, "contrast", NC_FLOAT, {dims[2], dims[3]}));
        b.compressed(group, b.var(group, "rgba_image", NC_UBYTE, {dims[2], dims[3], dims[1]}));
    };
    const auto build = [&](std::size_t rows, std::size_t cols, int children) {
        TdfFiles::Builder b(path);
        const std::vector<int> dims = {b.dim(b.root(), "xyz", 3), b.dim(b.root(), "rgba", 4),
            b.dim(b.root(), "rows", rows), b.dim(b.root(), "cols", cols)};
        declare(b, b.group(b.root(), "data"), dims);
        if (children > 0) {
            const int hdr = b.group(b.root(), "childDataHDR");
            for (int i = 1; i <= children; ++i)
                declare(b, b.group(hdr, "HDR" + std::to_string(i)), dims);
        }
    };

    build(4096, 8192, 0);
    EXPECT_LT(std::filesystem::file_size(path), 64u * 1024);
    Testing::expectThrowWithText<IOException>([&] { Frame frame(path); },
        "No data was written to variable 'pointcloud' in NetCDF group '/data' of file: " + path);

    build(4096, 8192, 2);
    Testing::expectThrowWithText<ArgumentOutOfRangeException>([&] { Frame frame(path); },
        "Parameter 'points of all clouds in " + path
            + "' was invalid. The valid value range for the parameter is [0, 67108864] but the passed value was: "
              "100663296");

    // Chunks present, but far too small to inflate to what they claim to hold.
    build(4096, 8192, 0);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    for (const char* name : {"/data/pointcloud", "/data/contrast", "/data/rgba_image"}) {
        const hid_t set = H5Dopen2(file, name, H5P_DEFAULT);
        const hsize_t origin[3] = {0, 0, 0};
        const char bytes[16] = "not much at all";
        EXPECT_GE(H5Dwrite_chunk(set, H5P_DEFAULT, 0, origin, sizeof bytes, bytes), 0) << name;
        H5Dclose(set);
    }
    H5Fclose(file);
    Testing::expectThrowWithText<IOException>([&] { Frame frame(path); },
        "A stored chunk is too small for its size in variable 'pointcloud' in NetCDF group '/data' of file: " + path);
}

// A load that fails on a thread of its own says why in its exception and prints nothing.
TEST_F(FrameFileFaults, FailuresOnOtherThreadsPrintNothing)
{
    const std::string truncated = folder.file("truncated.tdf");
    frameOf(testCloud(20, 30, 0)).save(truncated);
    std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);

    const std::string errors = folder.file("stderr.txt");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    std::vector<std::string> chain;
    std::thread([&] { chain = thrownChain<RuntimeException>([&] { Frame frame(truncated); }); }).join();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);

    EXPECT_EQ(readFile(errors), "");
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Failed to load frame from file: " + truncated);
    EXPECT_EQ(chain[1], "Cannot open " + truncated + ": the file is truncated: its end is missing");
}

// Files that are gone or damaged fail naming the file and the cause in words, without the
// library's source position; the library's own text stays in the log.
TEST_F(FrameFileFaults, DamagedFilesNameThePathAndTheCause)
{
    const std::string good = folder.file("good.tdf");
    frameOf(testCloud(20, 30, 0)).save(good);
    for (const auto& damaged : Testing::damagedCopies(folder, good)) {
        SCOPED_TRACE(damaged.name);
        try {
            Frame frame(damaged.path);
            ADD_FAILURE() << "loaded";
        } catch (const RuntimeException& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to load frame from file: " + damaged.path);
            const std::string text = toString(e);
            EXPECT_NE(text.find("+ Cannot open " + damaged.path + ": " + damaged.cause), std::string::npos) << text;
            EXPECT_EQ(text.find("ncFile.cpp"), std::string::npos) << text;
            EXPECT_EQ(text.find("line:"), std::string::npos) << text;
        }
        const auto messages = logger.messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
            return m.find("ncFile.cpp") != std::string::npos;
        })) << "the library's own text is logged";
        logger.clear();
    }
}

} // namespace
} // namespace Talvo
