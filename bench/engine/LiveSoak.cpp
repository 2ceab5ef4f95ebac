// Soak run of live capture, as a client makes it: a file camera replays a rendered recording
// of two image sets (the scene and its mirror image) in live mode for a given time, and every
// frame is compared with the single capture of its set, once when it arrives and once more
// after six later frames arrived, while the tool still holds it. Reports the frames compared,
// the frames that differed, and the resident memory of the process over time.
//
//   TalvoLiveSoak [--minutes M] [--seconds S] [--rows R --cols C] [--report-every S]
//
// Default: 10 minutes of a 1200 x 1920 recording, memory reported every 30 seconds.

#include "RenderedRecording.h"

#include <TalvoAPI/Application.h>
#include <TalvoAPI/ApplicationImpl.h>

#include <TalvoTesting/TemporaryFolder.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace Talvo;

// Both --minutes and --seconds write to the one field seconds, so the flag given last wins:
// "--minutes 2 --seconds 90" runs for 90 s.
struct Options {
    double seconds = 600.0;
    int rows = 1200;
    int cols = 1920;
    double reportEvery = 30.0;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Advances the loop's own index, so the value is consumed here and the loop does not take
        // it for the next flag. A flag at the end of the line has no value and ends the program
        // with code 2.
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << flag << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (flag == "--minutes")
            options.seconds = 60.0 * std::stod(value());
        else if (flag == "--seconds")
            options.seconds = std::stod(value());
        else if (flag == "--rows")
            options.rows = std::stoi(value());
        else if (flag == "--cols")
            options.cols = std::stoi(value());
        else if (flag == "--report-every")
            options.reportEvery = std::stod(value());
        else {
            std::cerr << "usage: " << argv[0]
                      << " [--minutes M] [--seconds S] [--rows R --cols C] [--report-every S]\n";
            std::exit(2);
        }
    }
    return options;
}

double residentMiB()
{
    // The second field of statm counts resident pages, so 25600 pages of 4096 bytes give 100 MiB.
    // If the file can't be read, both fields stay 0 and the result is 0.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

bool samePoints(const PointCloud& a, const PointCloud& b)
{
    // Compares bytes, not float values, so NaN coordinates with the same bits count as equal. The
    // size test comes first and keeps memcmp inside both clouds.
    return a.size() == b.size() && std::memcmp(a.dataPtr(), b.dataPtr(), a.size() * sizeof(Point)) == 0;
}

// What the frame callback found; the callback runs on the camera's callback thread.
struct Tally {
    // Guards all the fields below, which the callback writes while the main thread reads them for
    // its reports.
    std::mutex mutex;
    // Equals differing + ofFirst + ofSecond, as each arriving frame raises exactly one of those
    // three.
    std::uint64_t compared = 0;
    std::uint64_t differing = 0;
    // Counts only frames that matched a reference on arrival, so no frame is counted both here and
    // in differing.
    std::uint64_t changedWhileHeld = 0;
    std::uint64_t ofFirst = 0;
    std::uint64_t ofSecond = 0;
    // The last frames with the reference they matched (-1: none), checked again as they leave.
    std::deque<std::pair<Frame, int>> held;
};

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    Testing::TemporaryFolder folder;
    // Both variables are changed before the Application is constructed, so anything it looks up
    // through them sees the new values.
    setenv("LOCALAPPDATA", folder.path().c_str(), 1);
    unsetenv("XDG_DATA_HOME");

    std::cout << "Rendering a " << options.rows << " x " << options.cols << " recording..." << std::endl;
    const std::string recording = folder.file("soak.tdf");
    {
        // The scope destroys the rendered scene and its images before the first memory sample is
        // taken; only the file is needed from here on.
        const EngineTesting::RenderedScene scene = EngineTesting::renderSphereBeforePlane(options.rows, options.cols);
        Testing::RecordedImageSet mirrored = EngineTesting::imagesOf(scene.capture);
        for (cv::Mat& image : mirrored)
            cv::flip(image, image, 1);
        EngineTesting::writeRigRecording(scene.rig, {EngineTesting::imagesOf(scene.capture), mirrored}, recording);
    }

    Application application;
    // Atomic, so that messages logged from several threads are counted correctly. Only the first
    // ten are printed, but each one counts towards the exit code.
    std::atomic<std::uint64_t> errors{0};
    application.getImpl().setLogLevel(Log::Severity::Error);
    application.getImpl().setLogCallback([&](Log::Event&& event) {
        if (errors++ < 10)
            std::cerr << "error logged: " << event.getMessage() << "\n";
    });
    Camera camera = application.createFileCamera(recording, Settings());
    // The replay takes the sets in turn: the single captures of both.
    const std::vector<PointCloud> references{camera.capture().getPointCloud(), camera.capture().getPointCloud()};
    // Braced initialisers are evaluated from left to right, so references[0] is the earlier
    // capture and references[1] the later one.
    if (samePoints(references[0], references[1])) {
        std::cerr << "the two sets decode alike; nothing to tell frames apart\n";
        return 1;
    }

    Tally tally;
    // Gives the index of the reference with the same bytes, 0 or 1, or -1 if neither has them. It
    // reads only constant data, so it needs no lock.
    const auto matching = [&](const PointCloud& points) {
        for (int k = 0; k < 2; ++k)
            if (samePoints(points, references[std::size_t(k)]))
                return k;
        return -1;
    };
    camera.setFrameCallback([&](Frame frame) {
        // The arrival comparison runs before the lock is taken, so the main thread can read the
        // counters meanwhile.
        const int match = matching(frame.getPointCloud());
        std::lock_guard<std::mutex> lock(tally.mutex);
        ++tally.compared;
        if (match < 0)
            ++tally.differing;
        else
            ++(match == 0 ? tally.ofFirst : tally.ofSecond);
        tally.held.emplace_back(std::move(frame), match);
        // When frame 7 is added the size becomes 7 and frame 1 leaves, having been held while
        // frames 2 to 7 arrived.
        if (tally.held.size() > 6) {
            // Moved out first, because pop_front destroys the element in the queue.
            auto [old, oldMatch] = std::move(tally.held.front());
            tally.held.pop_front();
            // A frame with match -1 was already counted on arrival; testing that first also keeps
            // -1 from being used as an index.
            if (oldMatch >= 0 && !samePoints(old.getPointCloud(), references[std::size_t(oldMatch)]))
                ++tally.changedWhileHeld;
        }
    });

    const auto start = std::chrono::steady_clock::now();
    const auto elapsed
        = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    struct Sample {
        double seconds;
        std::uint64_t frames;
        double rss;
    };
    std::vector<Sample> samples;
    const auto sample = [&] {
        std::uint64_t frames = 0, differing = 0;
        {
            // The lock covers only the copying of the counters, so the callback does not wait for
            // the memory reading or the printing.
            std::lock_guard<std::mutex> lock(tally.mutex);
            frames = tally.compared;
            differing = tally.differing + tally.changedWhileHeld;
        }
        samples.push_back({elapsed(), frames, residentMiB()});
        std::printf("t=%7.1f s  frames=%7llu  differing=%llu  rss=%8.1f MiB\n", samples.back().seconds,
            static_cast<unsigned long long>(frames), static_cast<unsigned long long>(differing), samples.back().rss);
        std::fflush(stdout);
    };
    // Taken before live mode starts, this is the memory baseline with zero frames, and it ensures
    // that samples is not empty below.
    sample();
    camera.startLive();
    double nextReport = options.reportEvery;
    while (elapsed() < options.seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (elapsed() >= nextReport) {
            sample();
            // Steps from the planned time, not the actual one, so delays do not add up: a report
            // due at 30 s but made at 30.1 s is still followed by one due at 60 s.
            nextReport += options.reportEvery;
        }
        if (!camera.state().live().value()) {
            std::cerr << "live mode ended by itself\n";
            break;
        }
    }
    camera.stopLive();
    sample();
    // Removes the callback, which refers to the local tally and references, before the final
    // totals are read.
    camera.setFrameCallback({});

    std::lock_guard<std::mutex> lock(tally.mutex);
    double afterMinute = 0.0, highest = 0.0;
    for (const Sample& s : samples) {
        // Zero means not found yet, so the first sample at 60 s or later is kept. A run that ends
        // sooner prints 0.0 for this value.
        if (afterMinute == 0.0 && s.seconds >= 60.0)
            afterMinute = s.rss;
        highest = std::max(highest, s.rss);
    }
    const double seconds = samples.back().seconds;
    std::printf("\nframes compared:          %llu in %.0f s (%.2f per second; %llu of the first set, %llu of the "
                "second)\n",
        static_cast<unsigned long long>(tally.compared), seconds, double(tally.compared) / seconds,
        static_cast<unsigned long long>(tally.ofFirst), static_cast<unsigned long long>(tally.ofSecond));
    std::printf("frames differing:         %llu on arrival, %llu changed while held\n",
        static_cast<unsigned long long>(tally.differing), static_cast<unsigned long long>(tally.changedWhileHeld));
    std::printf("resident memory:          %.1f MiB at the start, %.1f MiB after the first minute, %.1f MiB at the "
                "end, %.1f MiB at most\n",
        samples.front().rss, afterMinute, samples.back().rss, highest);
    std::printf("errors logged:            %llu\n", static_cast<unsigned long long>(errors.load()));
    // Success needs all three: no difference on arrival, no change while held and no logged error.
    return tally.differing + tally.changedWhileHeld == 0 && errors == 0 ? 0 : 1;
}
