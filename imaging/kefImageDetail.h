// Small helpers shared by the image algorithm definitions: element counts,
// the test and the fill of voxels that are not numbers,
// the store of a double into a voxel type.
#ifndef KEF_IMAGE_DETAIL_H
#define KEF_IMAGE_DETAIL_H

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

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

// Sets every NaN or infinite voxel to the mean of its face neighbours in
// the same volume that hold numbers (0 when none does), read before any is
// set; for algorithms whose sums a single such voxel would spoil far from
// it. Returns the number of voxels set; integer images have none.
template <class T>
int64_t fillNonFiniteVoxels(kefSimpleImage<T>* image) {
  if constexpr (!std::is_floating_point_v<T>) {
    return 0;
  } else {
    const int* d = image->getDimensions();
    const int64_t nx = d[0], ny = d[1], nz = d[2], n = elementCount(image);
    T* data = image->getData();
    std::vector<std::pair<int64_t, T>> fills;
    for (int64_t v = 0; v < n; v++) {
      if (std::isfinite(data[v])) continue;
      const int64_t x = v % nx, y = (v / nx) % ny, z = (v / (nx * ny)) % nz;
      const bool inside[6] = {x > 0, x + 1 < nx, y > 0, y + 1 < ny, z > 0, z + 1 < nz};
      const int64_t steps[6] = {-1, 1, -nx, nx, -nx * ny, nx * ny};
      double sum = 0.0;
      int count = 0;
      for (int k = 0; k < 6; k++)
        if (inside[k] && std::isfinite(data[v + steps[k]])) {
          sum += static_cast<double>(data[v + steps[k]]);
          count++;
        }
      fills.emplace_back(v, count > 0 ? static_cast<T>(sum / count) : T(0));
    }
    for (const auto& f : fills) data[f.first] = f.second;
    return static_cast<int64_t>(fills.size());
  }
}

// A convolution sum or a background value stored into T: truncation for the
// integer types, as every float-to-integer store of the library.
template <class T>
inline T truncated(double v) {
  return kefConvert::value<T>(v);
}

}  // namespace kefImageDetail

#endif
