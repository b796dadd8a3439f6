// The body of the threshold export for one (input, output) voxel-type pair:
// links the caller's image block (type T) in place, reads "low", "high",
// "replaceout", "replacein", "outvalue" and "invalue", thresholds into type
// U and returns the result's block, registered without an owner; null when
// the block is not an image. A non-zero debug prints the settings in use.
// The 64 pairs are compiled once, in the kefThresholdTemplate_*.cpp units.
#ifndef KEF_THRESHOLD_TEMPLATE_H
#define KEF_THRESHOLD_TEMPLATE_H

class kefJSONParameterList;

template <class T, class U>
unsigned char* thresholdImageTemplate(unsigned char* image, kefJSONParameterList* plist, int debug);

#endif
