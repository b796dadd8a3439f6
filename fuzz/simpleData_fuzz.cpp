/*
 * Binds the simpleData driver function to the shared fuzz entry macro.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzSimpleDataDriver.h"

KEF_FUZZ_TARGET(kefFuzz::simpleData)
