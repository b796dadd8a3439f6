/*
 * Makes the registration driver function the target of its own fuzz program.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzRegistrationDriver.h"

KEF_FUZZ_TARGET(kefFuzz::registration)
