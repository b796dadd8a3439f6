// shiftScaleImageWASM (into the voxel type that "datatype" names) and
// medianNormalizeImageWASM (always into float, no JSON text).
#include <iostream>
#include <memory>

#include "core/kefSimpleImage.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/kefExportFrame.h"
#include "interface/kefShiftScaleTemplate.h"

// Rescales voxel intensities through two exports that differ in how the template instance is
// found. Shift and scale needs a pair of types, because the output type may differ from the
// input's, while median normalization goes by the block's own type and takes no list.
template <class T>
unsigned char* medianNormalizeImageTemplate(kefSimpleImage<T>* input, int debug) {
  auto output = kefImageAlgorithms::medianNormalizeImage<T>(input, debug);
  if (debug) std::cout << "MedianNormalizing Done" << std::endl;
  return kefExportFrame::detach(output);
}

KEF_EXPORT unsigned char* shiftScaleImageWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::twoLevel({__func__, json, debug}, KEF_PER_TYPE_PAIR(shiftScaleImageTemplate), image);
}

KEF_EXPORT unsigned char* medianNormalizeImageWASM(unsigned char* image, int debug) {
  return kefExportFrame::byBlock({__func__, debug}, KEF_PER_TYPE(medianNormalizeImageTemplate), image);
}
