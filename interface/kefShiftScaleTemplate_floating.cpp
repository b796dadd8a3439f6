// Shift-and-scale body pairs whose input type is double or float.
#include "interface/kefShiftScaleTemplateImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE_TEMPLATE, double)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE_TEMPLATE, float)
