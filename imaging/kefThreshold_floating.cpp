// Threshold pairs whose input type is double or float.
#include "imaging/kefThresholdImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD, double)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD, float)
