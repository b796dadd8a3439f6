/*
 * Passes the reslice driver function to the entry macro as the sole target.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzResliceDriver.h"

KEF_FUZZ_TARGET(kefFuzz::reslice)
