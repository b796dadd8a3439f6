/*
 * Fuzzes JSON parsing and getters, tolerating std::bad_alloc but reporting other exceptions.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzJSONDriver.h"

KEF_FUZZ_TARGET(kefFuzz::jsonParameterList)
