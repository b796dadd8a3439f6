/*
 * Defines LLVMFuzzerTestOneInput over gridText, so it cannot link with another target.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzTransformTextDriver.h"

KEF_FUZZ_TARGET(kefFuzz::gridText)
