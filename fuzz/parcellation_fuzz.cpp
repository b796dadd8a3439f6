/*
 * Registers the parcellation driver function as the one target of this fuzz program.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzParcellationDriver.h"

KEF_FUZZ_TARGET(kefFuzz::parcellation)
