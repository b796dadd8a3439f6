/*
 * Fuzz program that runs the segmentations function of the segmentation driver.
 */
#include "fuzz/kefFuzzEntry.h"
#include "fuzz/kefFuzzSegmentationDriver.h"

KEF_FUZZ_TARGET(kefFuzz::segmentations)
