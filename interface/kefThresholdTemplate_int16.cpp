// Threshold body pairs whose input type is short or unsigned short.
#include "interface/kefThresholdTemplateImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD_TEMPLATE, short)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD_TEMPLATE, unsigned short)
