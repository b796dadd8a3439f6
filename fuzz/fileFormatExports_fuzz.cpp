/*
 * Fuzzes seven file-format exports; a first byte of 9 picks case 2.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzFileFormatExportsDriver.h"

KEF_FUZZ_TARGET(kefFuzz::fileFormatExports)
