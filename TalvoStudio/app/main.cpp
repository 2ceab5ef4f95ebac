// TalvoStudio: the desktop program of the Talvo 3D camera.

#include "StudioProgram.h"

int main(int argc, char** argv) { return Talvo::runStudio(argc, argv); }
