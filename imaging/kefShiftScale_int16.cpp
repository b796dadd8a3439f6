// Shift-and-scale pairs whose input type is short or unsigned short.
#include "imaging/kefShiftScaleImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE, short)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE, unsigned short)
