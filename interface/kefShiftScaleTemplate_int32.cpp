// Shift-and-scale body pairs whose input type is int or unsigned int.
#include "interface/kefShiftScaleTemplateImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE_TEMPLATE, int)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE_TEMPLATE, unsigned int)
