// Pieces the tensor routines share: their "dim=" line, the mask check and
// the sizing of a map on an input's x, y, z grid.
#ifndef KEF_DTI_DETAIL_H
#define KEF_DTI_DETAIL_H

#include <cstdint>
#include <iostream>

#include "core/kefSimpleImage.h"
#include "imaging/kefImageGeometry.h"

namespace kefDTIDetail {

template <class T>
void printDimensions(const char* label, const kefSimpleImage<T>* image) {
  const int* d = image->getDimensions();
  std::cout << label << d[0] << "," << d[1] << "," << d[2] << "," << d[3] << "," << d[4]
            << std::endl;
}

// Whether the image holds at least one whole volume: a header may claim no
// frames or no components, and every routine reads the first volume.
template <class T>
bool holdsOneVolume(const kefSimpleImage<T>* image) {
  return image->getLength() >= image->getVolumeSize();
}

// The mask must lie on the input's grid and hold its first volume. On
// failure the two lines of a bad mask; a null mask passes.
template <class T>
bool maskFits(const kefSimpleImage<T>* input, const kefSimpleImage<unsigned char>* mask) {
  if (mask == nullptr) return true;
  if (kefImageGeometry::doImagesHaveSameSize(input, mask, 0) && holdsOneVolume(mask)) return true;
  std::cerr << "Bad Mask Image " << std::endl;
  printDimensions("dmask=", mask);
  return false;
}

// (x, y, z, frames, components) with the input's x, y, z spacing and 1 on
// the other two axes; an owned output of that geometry is reused.
template <class In, class Out>
void sizeOutput(const kefSimpleImage<In>* input, int frames, int components,
                kefSimpleImage<Out>* output) {
  const int* d = input->getDimensions();
  const float* s = input->getSpacing();
  const int dims[5] = {d[0], d[1], d[2], frames, components};
  const float spacing[5] = {s[0], s[1], s[2], 1.0f, 1.0f};
  output->allocateIfDifferent(dims, spacing);
  Out* data = output->getData();
  for (int64_t i = 0; i < output->getLength(); i++) data[i] = Out(0);
}

// Whether the routine was given its input and its output; otherwise one
// line naming the missing one.
inline bool given(const char* routine, const void* input, const char* inputName, const void* output) {
  if (input != nullptr && output != nullptr) return true;
  std::cerr << routine << ": no " << (input == nullptr ? inputName : "output") << " image" << std::endl;
  return false;
}

inline bool inside(const unsigned char* mask, int64_t voxel) {
  return mask == nullptr || mask[voxel] != 0;
}

}  // namespace kefDTIDetail

#endif
