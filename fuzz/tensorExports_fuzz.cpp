/*
 * Sets the tensorExports driver function as the target of this fuzz program.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzTensorExportsDriver.h"

KEF_FUZZ_TARGET(kefFuzz::tensorExports)
