// Shift-and-scale body pairs whose input type is signed char or unsigned char.
#include "interface/kefShiftScaleTemplateImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE_TEMPLATE, signed char)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE_TEMPLATE, unsigned char)
