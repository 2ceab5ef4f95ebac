// talvo-capture: captures one frame from a recording through the camera API, as a client does
// with a camera, and saves it as a TDF file.
//
//   talvo-capture [RECORDING.tdf] [-o FRAME.tdf]
//
// Without a recording it first renders one: a sphere before a plane, seen by the synthetic
// projector-camera rig with the default patterns, the calibration stored in the file.

#include "RenderedRecording.h"

#include <TalvoAPI/Application.h>
#include <TalvoCommon/Exception.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

int usage(const char* program)
{
    std::cerr << "usage: " << program << " [RECORDING.tdf] [-o FRAME.tdf]\n"
              << "Captures a frame from the recording (a rendered scene when none is given) and saves it.\n";
    return 2;
}

// The frame is written as a TDF file whatever its name says; another ending would mislead.
bool namesATdfFile(std::string_view name)
{
    constexpr std::string_view ending = ".tdf";
    if (name.size() <= ending.size())
        return false;
    const std::string_view tail = name.substr(name.size() - ending.size());
    for (std::size_t i = 0; i < ending.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != ending[i])
            return false;
    return true;
}

// Writes the recording under a name of this run beside `recording` and renames it over that: a
// program that has the last one open (Talvo Studio replaying it) keeps it whole, and its lock on
// that file does not stop the new one.
void renderBeside(const Talvo::EngineTesting::RenderedScene& scene, const std::string& recording)
{
    const std::string rendering = recording + ".rendering-" + std::to_string(::getpid());
    try {
        Talvo::EngineTesting::writeSceneRecording(scene, rendering);
        fs::rename(rendering, recording);
    } catch (...) {
        std::error_code ignored;
        fs::remove(rendering, ignored);
        throw;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string recording;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help")
            return usage(argv[0]), 0;
        if (argument == "-o") {
            if (++i == argc)
                return usage(argv[0]);
            output = argv[i];
        } else if (recording.empty() && !argument.empty() && argument[0] != '-') {
            recording = argument;
        } else {
            return usage(argv[0]);
        }
    }

    if (!output.empty() && !namesATdfFile(output)) {
        std::cerr << "talvo-capture: the frame is saved as a TDF file, so its name must end in \".tdf\": " << output
                  << "\n";
        return 2;
    }

    try {
        const fs::path work = fs::temp_directory_path() / "talvo-capture";
        if (recording.empty() || output.empty())
            fs::create_directories(work);
        if (recording.empty()) {
            recording = (work / "sphere-before-plane.tdf").string();
            std::cout << "Rendering a recording of a sphere before a plane to " << recording << "\n";
            const auto scene = Talvo::EngineTesting::renderSphereBeforePlane(600, 960);
            renderBeside(scene, recording);
        }
        if (output.empty())
            output = (work / (fs::path(recording).stem().string() + "-frame.tdf")).string();

        Talvo::Application application;
        Talvo::Camera camera = application.createFileCamera(recording, Talvo::Settings());
        const auto start = std::chrono::steady_clock::now();
        const Talvo::Frame frame = camera.capture();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frame.save(output);

        const Talvo::PointCloud points = frame.getPointCloud();
        std::size_t valid = 0;
        for (std::size_t i = 0; i < points.size(); ++i)
            valid += std::isfinite(points(i).z) ? 1 : 0;
        std::cout << "Valid points: " << valid << " of " << points.size() << "\n"
                  << "Capture time: " << std::fixed << std::setprecision(3) << seconds << " s\n"
                  << "Frame saved to: " << fs::absolute(output).string() << "\n";
        return EXIT_SUCCESS;
    } catch (const std::exception& e) {
        std::cerr << "talvo-capture: " << Talvo::toString(e) << "\n";
        return EXIT_FAILURE;
    }
}
