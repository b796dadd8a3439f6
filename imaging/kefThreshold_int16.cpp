// Threshold pairs whose input type is short or unsigned short.
#include "imaging/kefThresholdImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD, short)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD, unsigned short)
