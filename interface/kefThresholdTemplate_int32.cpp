// Threshold body pairs whose input type is int or unsigned int.
#include "interface/kefThresholdTemplateImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD_TEMPLATE, int)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD_TEMPLATE, unsigned int)
