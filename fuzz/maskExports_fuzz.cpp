/*
 * Hands the mask-export driver function to the fuzz entry macro as this program's target.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzMaskExportsDriver.h"

KEF_FUZZ_TARGET(kefFuzz::maskExports)
