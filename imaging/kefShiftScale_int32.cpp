// Shift-and-scale pairs whose input type is int or unsigned int.
#include "imaging/kefShiftScaleImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE, int)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE, unsigned int)
