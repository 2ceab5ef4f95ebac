// Writes a rendered recording of a sphere before a plane, with its calibration, for the
// programs over the bindings to replay:  TalvoNETSceneRecording <path.tdf>

#include "RenderedRecording.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: TalvoNETSceneRecording <path.tdf>\n";
        return 2;
    }
    try {
        const auto scene = Talvo::EngineTesting::renderSphereBeforePlane(300, 480);
        Talvo::EngineTesting::writeSceneRecording(scene, argv[1]);
        std::cout << "decodable pixels: " << scene.capture.decodableCount << "\n";
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
