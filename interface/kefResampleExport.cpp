// resampleImageWASM: the same extent on a new voxel spacing.
#include <cmath>
#include <memory>

#include "core/kefSimpleImage.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/kefExportFrame.h"
#include "interface/kefExportKeys.h"
#include "interface/kefExportLines.h"

namespace {

// A spacing must be positive and finite, and the grid it gives must fit the
// 32-bit dimensions of an image header.
bool resampleGridUsable(const int* dims, const float* spacing, const float* newSpacing) {
  for (int i = 0; i < 3; i++) {
    // Tested before the division below, so zero never becomes the divisor; NaN and infinity fail
    // the finite test.
    if (!std::isfinite(newSpacing[i]) || newSpacing[i] <= 0) return false;
    // Distance from the first to the last voxel of the axis, counted in new voxels: 101 voxels at
    // spacing 2 taken to spacing 0.5 give 100 * 2 / 0.5 = 400. One voxel gives 0 and passes; an
    // axis of 0 voxels with a positive spacing gives a negative extent and is refused.
    const double extent = static_cast<double>(static_cast<float>(dims[i] - 1) * spacing[i]) / newSpacing[i];
    // The limit is 2^31 - 2, so the extent plus one more voxel still fits a 32-bit int.
    if (!std::isfinite(extent) || extent < 0 || extent >= 2147483646.0) return false;
  }
  return true;
}

}  // namespace

template <class T>
unsigned char* resampleImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  float spacing[3];
  // With a count other than three, the first value serves all the axes: a list of 2 and 3
  // resamples to 2 on x, y and z.
  const bool perAxis = plist->getNumComponents("spacing") == 3;
  for (int i = 0; i < 3; i++) spacing[i] = plist->getFloatValue("spacing", 1.0f, perAxis ? i : 0);
  const kefInterpolationMode interpolation = kefExportKeys::interpolation(*plist);
  const float background = plist->getFloatValue("backgroundValue", 0.0f, 0);
  if (debug) {
    std::cout << "Beginning actual Image Resample" << std::endl;
    std::cout << "Parsed parameters interp=" << kefInterpolationCode(interpolation) << " backg=" << background
              << std::endl;
    std::cout << "\tspacing = [" << spacing[0] << " " << spacing[1] << " " << spacing[2] << " ]" << std::endl;
    std::cout << kefExportLines::hyphens << std::endl;
  }
  if (!resampleGridUsable(input->getDimensions(), input->getSpacing(), spacing))
    return kefExportFrame::fail("spacing must be positive and give a grid of at most 2^31 voxels per axis");
  auto output = kefImageAlgorithms::resampleImage<T>(input, spacing, interpolation,
                                                     static_cast<double>(background), nullptr);
  if (debug) std::cout << "Resampling Done" << std::endl;
  return kefExportFrame::detach(output);
}

KEF_EXPORT unsigned char* resampleImageWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(resampleImageTemplate), image);
}
