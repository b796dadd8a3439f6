// Shift-and-scale pairs whose input type is signed char or unsigned char.
#include "imaging/kefShiftScaleImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE, signed char)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE, unsigned char)
