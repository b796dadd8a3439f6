// Nearest, linear and cubic (Catmull-Rom, a = -0.5) interpolation kernels,
// inline so that the reslice loops and the registrations' inner loops can
// fold them in. They read only, allocate nothing and check nothing.
#ifndef KEF_INTERPOLATION_H
#define KEF_INTERPOLATION_H

#include <cstdint>
#include <type_traits>

#include "imaging/kefImageAlgorithms.h"

namespace kefInterpolationDetail {

// One axis of the linear kernel: the first tap, the step to the second (0 on
// the last index, where both taps are the same element) and the weight of
// the first tap, i1 - c formed in single precision. The weight of the second
// is 1 minus that, in double.
inline void linearAxis(float c, int maxIndex, int& i0, int& step, double& w0) {
  const int a = static_cast<int>(c);
  const int b = a < maxIndex ? a + 1 : maxIndex;
  i0 = a;
  step = b - a;
  w0 = static_cast<double>(static_cast<float>(b) - c);
}

// The weighted corners around `base` (steps dx, dy, dz in elements), in
// double precision, summed by rows so that the dependency chains stay short.
template <class T>
inline double linearCorners(const T* base, int64_t dx, int64_t dy, int64_t dz, double wx0,
                            double wy0, double wz0) {
  const double wx1 = 1.0 - wx0, wy1 = 1.0 - wy0, wz1 = 1.0 - wz0;
  const T* r00 = base;
  const T* r01 = base + dy;
  const T* r10 = base + dz;
  const T* r11 = base + dz + dy;
  const double a = wx0 * static_cast<double>(r00[0]) + wx1 * static_cast<double>(r00[dx]);
  const double b = wx0 * static_cast<double>(r01[0]) + wx1 * static_cast<double>(r01[dx]);
  const double c = wx0 * static_cast<double>(r10[0]) + wx1 * static_cast<double>(r10[dx]);
  const double d = wx0 * static_cast<double>(r11[0]) + wx1 * static_cast<double>(r11[dx]);
  return wz0 * (wy0 * a + wy1 * b) + wz1 * (wy0 * c + wy1 * d);
}

template <class T>
inline double linearCorners2D(const T* base, int64_t dx, int64_t dy, double wx0, double wy0) {
  const double wx1 = 1.0 - wx0, wy1 = 1.0 - wy0;
  const double a = wx0 * static_cast<double>(base[0]) + wx1 * static_cast<double>(base[dx]);
  const double b = wx0 * static_cast<double>(base[dy]) + wx1 * static_cast<double>(base[dy + dx]);
  return wy0 * a + wy1 * b;
}

// Cubic taps (edge index repeated at the borders, weights unchanged) and the
// Catmull-Rom weights in single precision.
struct CubicAxis {
  int64_t t[4];
  float w[4];
  inline CubicAxis(float c, int maxIndex) {
    const int i = static_cast<int>(c);
    t[0] = i > 0 ? i - 1 : 0;
    t[1] = i;
    t[2] = i + 1 < maxIndex ? i + 1 : maxIndex;
    t[3] = i + 2 < maxIndex ? i + 2 : maxIndex;
    const float f = c - static_cast<float>(i);
    const float h = 0.5f * f;
    const float g = f - 1.0f;
    w[0] = -h * g * g;
    w[1] = ((3.0f * f - 2.0f) * h - 1.0f) * g;
    w[2] = -((3.0f * f - 4.0f) * f - 1.0f) * h;
    w[3] = h * f * g;
  }
};

// One cubic term: integer and float elements enter in single precision, a
// double element meets the widened weight in double.
template <class T>
inline double cubicTerm(float weight, T element) {
  if constexpr (std::is_same_v<T, double>)
    return static_cast<double>(weight) * element;
  else
    return static_cast<double>(static_cast<float>(element) * weight);
}

inline int64_t nearestIndex(float c) { return static_cast<int>(static_cast<double>(c) + 0.5); }

}  // namespace kefInterpolationDetail

template <class T>
inline double kefImageAlgorithms::nearestInterpolationFunction(const T* data, const float* position,
                                                               const int*, int64_t rowStride,
                                                               int64_t sliceStride, int64_t offset) {
  using namespace kefInterpolationDetail;
  return static_cast<double>(data[offset + nearestIndex(position[2]) * sliceStride +
                                  nearestIndex(position[1]) * rowStride + nearestIndex(position[0])]);
}

template <class T>
inline double kefImageAlgorithms::linearInterpolationFunction(const T* data, const float* position,
                                                              const int* maxIndex, int64_t rowStride,
                                                              int64_t sliceStride, int64_t offset) {
  using namespace kefInterpolationDetail;
  int x, y, z, sx, sy, sz;
  double wx, wy, wz;
  linearAxis(position[0], maxIndex[0], x, sx, wx);
  linearAxis(position[1], maxIndex[1], y, sy, wy);
  linearAxis(position[2], maxIndex[2], z, sz, wz);
  return linearCorners(data + offset + z * sliceStride + y * rowStride + x, sx, sy * rowStride,
                       sz * sliceStride, wx, wy, wz);
}

template <class T>
inline double kefImageAlgorithms::cubicInterpolationFunction(const T* data, const float* position,
                                                             const int* maxIndex, int64_t rowStride,
                                                             int64_t sliceStride, int64_t offset) {
  using namespace kefInterpolationDetail;
  const CubicAxis x(position[0], maxIndex[0]);
  const CubicAxis y(position[1], maxIndex[1]);
  const CubicAxis z(position[2], maxIndex[2]);
  double sum = 0.0;
  for (int c = 0; c < 4; c++) {
    const T* slice = data + offset + z.t[c] * sliceStride;
    for (int b = 0; b < 4; b++) {
      const T* row = slice + y.t[b] * rowStride;
      const float wzy = z.w[c] * y.w[b];
      for (int a = 0; a < 4; a++) sum += cubicTerm(wzy * x.w[a], row[x.t[a]]);
    }
  }
  return sum;
}

template <class T>
inline double kefImageAlgorithms::nearestInterpolationFunction2D(const T* data, const float* position,
                                                                 const int*, int64_t rowStride,
                                                                 int64_t offset) {
  using namespace kefInterpolationDetail;
  return static_cast<double>(
      data[offset + nearestIndex(position[1]) * rowStride + nearestIndex(position[0])]);
}

template <class T>
inline double kefImageAlgorithms::linearInterpolationFunction2D(const T* data, const float* position,
                                                                const int* maxIndex,
                                                                int64_t rowStride, int64_t offset) {
  using namespace kefInterpolationDetail;
  int x, y, sx, sy;
  double wx, wy;
  linearAxis(position[0], maxIndex[0], x, sx, wx);
  linearAxis(position[1], maxIndex[1], y, sy, wy);
  return linearCorners2D(data + offset + y * rowStride + x, sx, sy * rowStride, wx, wy);
}

template <class T>
inline double kefImageAlgorithms::cubicInterpolationFunction2D(const T* data, const float* position,
                                                               const int* maxIndex, int64_t rowStride,
                                                               int64_t offset) {
  using namespace kefInterpolationDetail;
  const CubicAxis x(position[0], maxIndex[0]);
  const CubicAxis y(position[1], maxIndex[1]);
  double sum = 0.0;
  for (int b = 0; b < 4; b++) {
    const T* row = data + offset + y.t[b] * rowStride;
    for (int a = 0; a < 4; a++) sum += cubicTerm(y.w[b] * x.w[a], row[x.t[a]]);
  }
  return sum;
}

template <class T>
inline kefImageAlgorithms::VolumeKernel<T> kefImageAlgorithms::volumeKernel(kefInterpolationMode interpolation) {
  switch (interpolation) {
    case kefInterpolationMode::nearest: return &nearestInterpolationFunction<T>;
    case kefInterpolationMode::cubic: return &cubicInterpolationFunction<T>;
    case kefInterpolationMode::linear: break;
  }
  return &linearInterpolationFunction<T>;
}

template <class T>
inline kefImageAlgorithms::SliceKernel<T> kefImageAlgorithms::sliceKernel(kefInterpolationMode interpolation) {
  switch (interpolation) {
    case kefInterpolationMode::nearest: return &nearestInterpolationFunction2D<T>;
    case kefInterpolationMode::cubic: return &cubicInterpolationFunction2D<T>;
    case kefInterpolationMode::linear: break;
  }
  return &linearInterpolationFunction2D<T>;
}

#endif
