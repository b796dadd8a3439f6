/*
 * Fuzz program for the crop, flip, blank, shift-and-scale and median normalization exports.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzVoxelEditDriver.h"

KEF_FUZZ_TARGET(kefFuzz::voxelEdits)
