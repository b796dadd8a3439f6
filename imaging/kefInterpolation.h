// Nearest, linear and cubic (Catmull-Rom, a = -0.5) interpolation kernels,
// inline so that the reslice loops and the registrations' inner loops can
// fold them in. They read only, allocate nothing and check nothing.
#ifndef KEF_INTERPOLATION_H
#define KEF_INTERPOLATION_H

#include <cstdint>
#include <type_traits>

#include "imaging/kefImageAlgorithms.h"

namespace kefInterpolationDetail {

// Linear taps and weights of one axis: i1 repeats i0 on the last index.
struct LinearAxis {
  int64_t i0, i1;
  double w0, w1;
  inline LinearAxis(float c, int maxIndex) {
    const int a = static_cast<int>(c);
    const int b = a < maxIndex ? a + 1 : maxIndex;
    i0 = a;
    i1 = b;
    w0 = static_cast<double>(static_cast<float>(b) - c);
    w1 = 1.0 - w0;
  }
};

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
  using kefInterpolationDetail::LinearAxis;
  const LinearAxis x(position[0], maxIndex[0]);
  const LinearAxis y(position[1], maxIndex[1]);
  const LinearAxis z(position[2], maxIndex[2]);
  const T* s0 = data + offset + z.i0 * sliceStride;
  const T* s1 = data + offset + z.i1 * sliceStride;
  const T* r00 = s0 + y.i0 * rowStride;
  const T* r01 = s0 + y.i1 * rowStride;
  const T* r10 = s1 + y.i0 * rowStride;
  const T* r11 = s1 + y.i1 * rowStride;
  const double w00 = z.w0 * y.w0, w01 = z.w0 * y.w1, w10 = z.w1 * y.w0, w11 = z.w1 * y.w1;
  double v = w00 * x.w0 * static_cast<double>(r00[x.i0]);
  v += w00 * x.w1 * static_cast<double>(r00[x.i1]);
  v += w01 * x.w0 * static_cast<double>(r01[x.i0]);
  v += w01 * x.w1 * static_cast<double>(r01[x.i1]);
  v += w10 * x.w0 * static_cast<double>(r10[x.i0]);
  v += w10 * x.w1 * static_cast<double>(r10[x.i1]);
  v += w11 * x.w0 * static_cast<double>(r11[x.i0]);
  v += w11 * x.w1 * static_cast<double>(r11[x.i1]);
  return v;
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
  using kefInterpolationDetail::LinearAxis;
  const LinearAxis x(position[0], maxIndex[0]);
  const LinearAxis y(position[1], maxIndex[1]);
  const T* r0 = data + offset + y.i0 * rowStride;
  const T* r1 = data + offset + y.i1 * rowStride;
  double v = y.w0 * x.w0 * static_cast<double>(r0[x.i0]);
  v += y.w0 * x.w1 * static_cast<double>(r0[x.i1]);
  v += y.w1 * x.w0 * static_cast<double>(r1[x.i0]);
  v += y.w1 * x.w1 * static_cast<double>(r1[x.i1]);
  return v;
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
inline kefImageAlgorithms::VolumeKernel<T> kefImageAlgorithms::volumeKernel(int interpolation) {
  if (interpolation == 0) return &nearestInterpolationFunction<T>;
  if (interpolation == 3) return &cubicInterpolationFunction<T>;
  return &linearInterpolationFunction<T>;
}

template <class T>
inline kefImageAlgorithms::SliceKernel<T> kefImageAlgorithms::sliceKernel(int interpolation) {
  if (interpolation == 0) return &nearestInterpolationFunction2D<T>;
  if (interpolation == 3) return &cubicInterpolationFunction2D<T>;
  return &linearInterpolationFunction2D<T>;
}

#endif
