// Threshold pairs whose input type is signed char or unsigned char.
#include "imaging/kefThresholdImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD, signed char)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD, unsigned char)
