// Threshold body pairs whose input type is signed char or unsigned char.
#include "interface/kefThresholdTemplateImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD_TEMPLATE, signed char)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD_TEMPLATE, unsigned char)
