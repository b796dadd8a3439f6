// Shift-and-scale pairs whose input type is double or float.
#include "imaging/kefShiftScaleImpl.h"

KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE, double)
KEF_FOR_EACH_OUTPUT_TYPE(KEF_INSTANTIATE_SHIFT_SCALE, float)
