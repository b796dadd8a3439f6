/*
 * Builds a fuzz program around the projections function of the projection driver.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzProjectionDriver.h"

KEF_FUZZ_TARGET(kefFuzz::projections)
