// Shift-and-scale body pairs whose input type is short or unsigned short.
#include "interface/kefShiftScaleTemplateImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE_TEMPLATE, short)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE_TEMPLATE, unsigned short)
