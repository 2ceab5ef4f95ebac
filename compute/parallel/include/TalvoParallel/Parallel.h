#pragma once

// The data-parallel layer: accelerators and their views, device arrays, views and sections,
// dispatch of kernels over 1-, 2- and 3-dimensional extents, packed byte images and atomics on
// 32-bit words.
#include <TalvoParallel/Accelerator.h>
#include <TalvoParallel/Array.h>
#include <TalvoParallel/Atomic.h>
#include <TalvoParallel/Extent.h>
#include <TalvoParallel/PackedBytes.h>
#include <TalvoParallel/ParallelForEach.h>
#include <TalvoParallel/RuntimeError.h>
