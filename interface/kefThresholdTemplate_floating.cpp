// Threshold body pairs whose input type is double or float.
#include "interface/kefThresholdTemplateImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD_TEMPLATE, double)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_THRESHOLD_TEMPLATE, float)
