/*
 * Fuzz program that exposes the selfChecks driver function as its only target.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzSelfChecksDriver.h"

KEF_FUZZ_TARGET(kefFuzz::selfChecks)
