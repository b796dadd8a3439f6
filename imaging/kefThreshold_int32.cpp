// Threshold pairs whose input type is int or unsigned int.
#include "imaging/kefThresholdImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD, int)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD, unsigned int)
