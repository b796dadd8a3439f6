// The body of the shift-and-scale export for one (input, output) voxel-type
// pair: reads "shift" (default 0) and "scale" (default 1) as floats,
// computes (v + shift) * scale in double from the input image (type T,
// linked by the frame) into type U and returns the result's block,
// registered without an owner. A non-zero debug prints the settings in use.
// The 64 pairs are compiled once, in the kefShiftScaleTemplate_*.cpp units.
#ifndef KEF_SHIFT_SCALE_TEMPLATE_H
#define KEF_SHIFT_SCALE_TEMPLATE_H

class kefJSONParameterList;
template <class T> class kefSimpleImage;

template <class T, class U>
unsigned char* shiftScaleImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug);

#endif
