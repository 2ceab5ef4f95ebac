// talvo-client: captures a frame from a recording with the replay camera, counts its valid
// points and saves the frame.
//
//   talvo-client RECORDING.tdf FRAME.tdf

#include <TalvoAPI/Application.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace {

// The message of an exception and of every cause nested in it.
void printChain(const std::exception& e)
{
    std::cerr << e.what() << "\n";
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        std::cerr << "  caused by: ";
        printChain(cause);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " RECORDING.tdf FRAME.tdf\n";
        return 2;
    }
    try {
        Talvo::Application application;
        Talvo::Camera camera = application.createFileCamera(argv[1], Talvo::Settings());
        const Talvo::Frame frame = camera.capture();

        const Talvo::PointCloud points = frame.getPointCloud();
        std::size_t valid = 0;
        for (std::size_t i = 0; i < points.size(); ++i)
            valid += std::isfinite(points(i).z) ? 1 : 0;
        std::cout << "Valid points: " << valid << " of " << points.size() << "\n";

        frame.save(argv[2]);
        std::cout << "Frame saved to: " << argv[2] << "\n";
        return EXIT_SUCCESS;
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": ";
        printChain(e);
        return EXIT_FAILURE;
    }
}
