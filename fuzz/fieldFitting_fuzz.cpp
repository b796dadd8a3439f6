/*
 * Fuzzes displacement-field fitting, passing over inputs whose estimated work exceeds 4e5.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzFieldFittingDriver.h"

KEF_FUZZ_TARGET(kefFuzz::fieldFitting)
