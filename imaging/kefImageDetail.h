// Small helpers shared by the image algorithm definitions: element counts,
// the store of a double into a voxel type.
#ifndef KEF_IMAGE_DETAIL_H
#define KEF_IMAGE_DETAIL_H

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/kefConvert.h"
#include "core/kefSimpleImage.h"

namespace kefImageDetail {

// Whether a voxel holds a number that statistics may use: integer voxels
// always do; a float or double voxel not when it is NaN or infinite.
template <class T>
inline bool isFiniteVoxel(T v) {
  if constexpr (std::is_floating_point_v<T>)
    return std::isfinite(v);
  else
    return true;
}

// Elements of one volume (x * y * z) and of the whole image; 0 when a
// dimension is zero or negative or the data hold fewer elements than the
// dimensions promise, so every algorithm treats such an image as empty.
template <class T>
inline int64_t volumeSize(const kefSimpleImage<T>* image) {
  return image->getVolumeSize();
}

template <class T>
inline int64_t volumeCount(const kefSimpleImage<T>* image) {
  const int* d = image->getDimensions();
  if (d[3] <= 0 || d[4] <= 0) return 0;
  return static_cast<int64_t>(d[3]) * d[4];
}

template <class T>
inline int64_t elementCount(const kefSimpleImage<T>* image) {
  const int64_t v = volumeSize(image), n = volumeCount(image);
  if (v == 0 || n == 0 || image->getData() == nullptr) return 0;
  if (v > image->getLength() / n) return 0;
  return v * n;
}

// A convolution sum or a background value stored into T: truncation for the
// integer types, as every float-to-integer store of the library.
template <class T>
inline T truncated(double v) {
  return kefConvert::value<T>(v);
}

}  // namespace kefImageDetail

#endif
