/*
 * Fuzzes single-image operations; a first byte of 9 selects resampleImageWASM.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzImageExportsDriver.h"

KEF_FUZZ_TARGET(kefFuzz::imageExports)
