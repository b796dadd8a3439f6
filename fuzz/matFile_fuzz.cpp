/*
 * Fuzz program whose single target is the matFile function of the matrix-formats driver.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzMatrixFormatsDriver.h"

KEF_FUZZ_TARGET(kefFuzz::matFile)
