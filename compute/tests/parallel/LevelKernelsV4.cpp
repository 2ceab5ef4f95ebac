// Builds the shared kernel source with its level set to V4.
#define TALVO_KERNEL_LEVEL V4
#include "LevelKernels.cpp"
