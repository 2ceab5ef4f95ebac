// The decoding stages compiled for x86-64-v4 processors.
#define TALVO_KERNEL_LEVEL V4
#include <TalvoParallel/KernelLevel.h>
#if TALVO_KERNEL_LEVEL_COPIES
#include "DecodingKernels.cpp"
#endif
