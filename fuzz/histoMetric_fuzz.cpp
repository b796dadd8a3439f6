/*
 * Fuzzes the joint-histogram check; inputs under 11 bytes never reach it.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzHistoMetricDriver.h"

KEF_FUZZ_TARGET(kefFuzz::histoMetric)
