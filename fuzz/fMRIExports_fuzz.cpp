/*
 * Builds a libFuzzer entry that aborts when the fMRIExports outcome is not ok.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzfMRIExportsDriver.h"

KEF_FUZZ_TARGET(kefFuzz::fMRIExports)
