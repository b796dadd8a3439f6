// The body of the threshold export for one (input, output) voxel-type pair:
// reads "low", "high", "replaceout", "replacein", "outvalue" and "invalue",
// thresholds the input image (type T, linked by the frame) into type U and
// returns the result's block, registered without an owner. A non-zero debug
// prints the settings in use.
// The 64 pairs are compiled once, in the kefThresholdTemplate_*.cpp units.
#ifndef KEF_THRESHOLD_TEMPLATE_H
#define KEF_THRESHOLD_TEMPLATE_H

class kefJSONParameterList;
template <class T> class kefSimpleImage;

template <class T, class U>
unsigned char* thresholdImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug);

#endif
