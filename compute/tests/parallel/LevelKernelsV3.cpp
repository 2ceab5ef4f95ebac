// Builds the shared kernel source with its level set to V3.
#define TALVO_KERNEL_LEVEL V3
#include "LevelKernels.cpp"
