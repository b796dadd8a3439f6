// Small images for the bias-field tests, built voxel by voxel.
#ifndef KEF_BIAS_FIELD_TEST_IMAGES_H
#define KEF_BIAS_FIELD_TEST_IMAGES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/kefSimpleImage.h"

namespace kefBiasTest {

// value(i, j, k, volume) for every voxel of every frame and component.
template <class T>
std::unique_ptr<kefSimpleImage<T>> makeImage(const int* dims,
                                             const std::function<double(int, int, int, int)>& value,
                                             const float* spacing = nullptr) {
  const float unit[5] = {1, 1, 1, 1, 1};
  auto image = std::make_unique<kefSimpleImage<T>>("testimage");
  image->allocate(dims, spacing ? spacing : unit);
  T* d = image->getData();
  int64_t e = 0;
  for (int f = 0; f < dims[3] * dims[4]; f++)
    for (int k = 0; k < dims[2]; k++)
      for (int j = 0; j < dims[1]; j++)
        for (int i = 0; i < dims[0]; i++) d[e++] = static_cast<T>(value(i, j, k, f));
  return image;
}

inline int64_t index(const int* dims, int i, int j, int k) {
  return i + static_cast<int64_t>(dims[0]) * (j + static_cast<int64_t>(dims[1]) * k);
}

// The phantom's grid.
constexpr int kPhantomDims[5] = {32, 30, 28, 1, 1};

// Squared normalized radius in an ellipsoid that fits inside the grid with
// one voxel to spare, so the faces are background.
inline double headRadius2(int i, int j, int k) {
  const double dx = (i - 15.5) / 14.6, dy = (j - 14.5) / 13.6, dz = (k - 13.5) / 12.6;
  return dx * dx + dy * dy + dz * dz;
}

// A head-like phantom: background 0 around an ellipsoid of 100 crossed by
// one rod along each axis, 7 voxels square. A rod looks the same in every
// slice across it, and in slices along the other axes it starts and ends at
// axis-aligned faces; the rods do not meet. So neighbouring slices along any
// axis differ only at a few borders, and every slice holds several
// intensities with flat parts.
inline double phantom(int i, int j, int k) {
  if (headRadius2(i, j, k) > 1.0) return 0.0;
  // The axis a rod runs along, the centre of its cross-section in the next
  // two coordinates (cyclically), its value.
  struct Rod { int axis, u, v; double value; };
  static const Rod rods[] = {{0, 20, 8, 150}, {1, 19, 10, 50}, {2, 21, 9, 140}};
  const int p[3] = {i, j, k};
  for (const Rod& r : rods)
    if (std::abs(p[(r.axis + 1) % 3] - r.u) <= 3 && std::abs(p[(r.axis + 2) % 3] - r.v) <= 3)
      return r.value;
  return 100.0;
}

// The core of the phantom, away from the outermost slices along every axis,
// whose fits have too few voxels away from the surface to be trusted.
inline bool inCore(int i, int j, int k) { return headRadius2(i, j, k) < 0.4; }

// A linear multiplicative drift of +-10 % across an axis of n slices.
inline double drift(int s, int n) { return 1.0 + 0.2 * (double(s) / (n - 1) - 0.5); }

// Largest over smallest ratio of corrected / phantom, minus 1, over the core.
inline double spreadAfterCorrection(const int* dims, const float* image, const float* field) {
  double lo = 1e300, hi = -1e300;
  for (int k = 0; k < dims[2]; k++)
    for (int j = 0; j < dims[1]; j++)
      for (int i = 0; i < dims[0]; i++) {
        if (!inCore(i, j, k)) continue;
        const double p = phantom(i, j, k);
        const int64_t v = index(dims, i, j, k);
        const double r = image[v] * 100.0 / field[v] / p;
        lo = std::min(lo, r);
        hi = std::max(hi, r);
      }
  return hi / lo - 1.0;
}

}  // namespace kefBiasTest

#endif
