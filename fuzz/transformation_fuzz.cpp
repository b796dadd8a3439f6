/*
 * Fuzz program with the transformation driver function as its one target.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzTransformationDriver.h"

KEF_FUZZ_TARGET(kefFuzz::transformation)
