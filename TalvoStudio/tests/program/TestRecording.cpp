// Writes a rendered recording that the replay camera plays: a sphere before a plane.
//   TalvoStudioTestRecording PATH [ROWS COLS]

#include "RenderedRecording.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::cerr << "usage: " << argv[0] << " PATH [ROWS COLS]\n";
        return 2;
    }
    try {
        const int rows = argc == 4 ? std::stoi(argv[2]) : 240;
        const int cols = argc == 4 ? std::stoi(argv[3]) : 384;
        const std::string path = argv[1];
        // Complete or absent: the file appears only once it is written.
        const std::string part = path + ".part";
        Talvo::EngineTesting::writeSceneRecording(Talvo::EngineTesting::renderSphereBeforePlane(rows, cols), part);
        std::filesystem::rename(part, path);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
