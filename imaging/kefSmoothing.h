// Separable convolution, Gaussian smoothing and the Gaussian-derivative
// gradient. Instantiated for the voxel types in kefSmoothing.cpp.
//
// Every pass is written as weighted sums of whole contiguous runs: along x a
// line's interior is the sum of the line shifted by each tap, along y and z
// an output row is the sum of input rows. The inner loops are therefore
// contiguous and free of branches, and the compiler vectorizes them.
#ifndef KEF_SMOOTHING_H
#define KEF_SMOOTHING_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A four-lane copy of the float sums for processors with AVX, chosen at run
// time. Not on Windows: GCC there cannot keep 32-byte values on the stack
// aligned.
#if defined(__SSE2__) && defined(__x86_64__) && !defined(_WIN32) && \
    (defined(__GNUC__) || defined(__clang__))
#define KEF_SMOOTHING_AVX 1
#include <immintrin.h>
#endif

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

namespace kefSmoothingDetail {

constexpr int kChunk = 512;
// Above this radius, taps that fall beyond the ends of a line from every
// position of it are folded into the end taps, so that a sigma of absurd
// size (an infinite one from a zero spacing) costs the line length, not the
// kernel length, per voxel.
constexpr int kFoldRadius = 256;

// The product of a weight and an element: single precision, except that a
// double element meets the widened weight in double.
template <class T>
inline double product(float w, T v) {
  if constexpr (std::is_same_v<T, double>)
    return static_cast<double>(w) * v;
  else
    return static_cast<double>(w * static_cast<float>(v));
}

#if defined(__SSE2__)
// The float case with eight sums held in registers across the taps: the
// same single-precision products, widened and added in tap order in double,
// as the portable loop below. Elements before `start` are left alone.
inline void weightedSumFloat(const float* const* src, const float* weight, int taps, int64_t count,
                             float* out, double divisor, int64_t start = 0) {
  int64_t i = start;
  for (; i + 8 <= count; i += 8) {
    __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(),
            a3 = _mm_setzero_pd();
    for (int t = 0; t < taps; t++) {
      const __m128 w = _mm_set1_ps(weight[t]);
      const __m128 p0 = _mm_mul_ps(_mm_loadu_ps(src[t] + i), w);
      const __m128 p1 = _mm_mul_ps(_mm_loadu_ps(src[t] + i + 4), w);
      a0 = _mm_add_pd(a0, _mm_cvtps_pd(p0));
      a1 = _mm_add_pd(a1, _mm_cvtps_pd(_mm_movehl_ps(p0, p0)));
      a2 = _mm_add_pd(a2, _mm_cvtps_pd(p1));
      a3 = _mm_add_pd(a3, _mm_cvtps_pd(_mm_movehl_ps(p1, p1)));
    }
    if (divisor > 0.0) {
      const __m128d d = _mm_set1_pd(divisor);
      a0 = _mm_div_pd(a0, d);
      a1 = _mm_div_pd(a1, d);
      a2 = _mm_div_pd(a2, d);
      a3 = _mm_div_pd(a3, d);
    }
    _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(a0), _mm_cvtpd_ps(a1)));
    _mm_storeu_ps(out + i + 4, _mm_movelh_ps(_mm_cvtpd_ps(a2), _mm_cvtpd_ps(a3)));
  }
  for (; i < count; i++) {
    double acc = 0.0;
    for (int t = 0; t < taps; t++) acc += static_cast<double>(weight[t] * src[t][i]);
    if (divisor > 0.0) acc /= divisor;
    out[i] = static_cast<float>(acc);
  }
}
#endif

#if defined(KEF_SMOOTHING_AVX)
// The same sums sixteen elements at a time in four-lane registers: every
// element sees the very operations of weightedSumFloat (AVX has no fused
// multiply-add), so the results are identical. The rest goes through it.
__attribute__((target("avx"))) inline void weightedSumFloatAvx(const float* const* src,
                                                                const float* weight, int taps,
                                                                int64_t count, float* out,
                                                                double divisor) {
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(),
            a3 = _mm256_setzero_pd();
    for (int t = 0; t < taps; t++) {
      const __m256 w = _mm256_set1_ps(weight[t]);
      const __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(src[t] + i), w);
      const __m256 p1 = _mm256_mul_ps(_mm256_loadu_ps(src[t] + i + 8), w);
      a0 = _mm256_add_pd(a0, _mm256_cvtps_pd(_mm256_castps256_ps128(p0)));
      a1 = _mm256_add_pd(a1, _mm256_cvtps_pd(_mm256_extractf128_ps(p0, 1)));
      a2 = _mm256_add_pd(a2, _mm256_cvtps_pd(_mm256_castps256_ps128(p1)));
      a3 = _mm256_add_pd(a3, _mm256_cvtps_pd(_mm256_extractf128_ps(p1, 1)));
    }
    if (divisor > 0.0) {
      const __m256d d = _mm256_set1_pd(divisor);
      a0 = _mm256_div_pd(a0, d);
      a1 = _mm256_div_pd(a1, d);
      a2 = _mm256_div_pd(a2, d);
      a3 = _mm256_div_pd(a3, d);
    }
    _mm256_storeu_ps(out + i, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(a0)),
                                                   _mm256_cvtpd_ps(a1), 1));
    _mm256_storeu_ps(out + i + 8, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(a2)),
                                                       _mm256_cvtpd_ps(a3), 1));
  }
  _mm256_zeroupper();
  weightedSumFloat(src, weight, taps, count, out, divisor, i);
}

inline bool processorHasAvx() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}
#endif

// out[i] = sum over t of weight[t] * src[t][i] for i < count, sums in double
// in tap order; divided by `divisor` when it is above 0.
template <class T>
void weightedSum(const T* const* src, const float* weight, int taps, int64_t count, T* out,
                 double divisor) {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, float>) {
#if defined(KEF_SMOOTHING_AVX)
    if (processorHasAvx()) {
      weightedSumFloatAvx(src, weight, taps, count, out, divisor);
      return;
    }
#endif
    weightedSumFloat(src, weight, taps, count, out, divisor);
    return;
  }
#endif
  double acc[kChunk];
  for (int64_t start = 0; start < count; start += kChunk) {
    const int len = static_cast<int>(std::min<int64_t>(kChunk, count - start));
    for (int i = 0; i < len; i++) acc[i] = 0.0;
    for (int t = 0; t < taps; t++) {
      const T* s = src[t] + start;
      const float w = weight[t];
      for (int i = 0; i < len; i++) acc[i] += product(w, s[i]);
    }
    T* o = out + start;
    if (divisor > 0.0) {
      for (int i = 0; i < len; i++) o[i] = kefImageDetail::truncated<T>(acc[i] / divisor);
    } else {
      for (int i = 0; i < len; i++) o[i] = kefImageDetail::truncated<T>(acc[i]);
    }
  }
}

// Taps of offsets -radius .. radius used at the border positions of a line of
// n elements. Offsets of n or more never reach the line: with the
// renormalizing border they never count and are dropped; with the clamp
// border they always read an end element and are folded into the end taps
// (only for very long kernels, as the folded sums round differently).
struct BorderTaps {
  std::vector<float> weight;
  int radius;
};

inline BorderTaps borderTaps(const std::vector<float>& kernel, int64_t n, int vtkboundary) {
  const int r = static_cast<int>((kernel.size() - 1) / 2);
  BorderTaps taps;
  if (r < n || (vtkboundary == 0 && r <= kFoldRadius)) {
    taps.radius = r;
    taps.weight.assign(kernel.begin(), kernel.begin() + 2 * r + 1);
    return taps;
  }
  const int re = static_cast<int>(n - 1);
  taps.radius = re;
  taps.weight.assign(kernel.begin() + (r - re), kernel.begin() + (r + re + 1));
  if (vtkboundary == 0) {
    for (int m = -r; m < -re; m++) taps.weight[0] += kernel[m + r];
    for (int m = re + 1; m <= r; m++) taps.weight[2 * re] += kernel[m + r];
  }
  return taps;
}

// One border position l of a line (elements at line[i * stride]).
template <class T>
inline double borderValue(const T* line, int64_t stride, int64_t n, int64_t l, const BorderTaps& taps,
                          int vtkboundary) {
  double sum = 0.0, weightSum = 0.0;
  const int re = taps.radius;
  for (int m = -re; m <= re; m++) {
    int64_t i = l + m;
    const float w = taps.weight[m + re];
    if (vtkboundary != 0) {
      if (i < 0 || i >= n) continue;
      weightSum += static_cast<double>(w);
    } else {
      i = i < 0 ? 0 : (i >= n ? n - 1 : i);
    }
    sum += product(w, line[i * stride]);
  }
  if (vtkboundary != 0 && weightSum > 0.0) sum /= weightSum;
  return sum;
}

// The taps of output position l of a line of n: indices and weights, and
// the weight sum to divide by (0: none). Interior positions take the kernel
// as it is, border positions the border taps under the border rule.
struct LineTaps {
  std::vector<int64_t> index;
  std::vector<float> weight;
  int count = 0;
  double divisor = 0.0;
};

inline void lineTaps(const std::vector<float>& kernel, const BorderTaps& border, int64_t n, int64_t l,
                     int vtkboundary, LineTaps& taps) {
  const int r = static_cast<int>((kernel.size() - 1) / 2);
  taps.count = 0;
  taps.divisor = 0.0;
  if (l >= r && l < n - r) {
    for (int t = 0; t <= 2 * r; t++) {
      taps.index[t] = l - r + t;
      taps.weight[t] = kernel[t];
    }
    taps.count = 2 * r + 1;
    return;
  }
  double weightSum = 0.0;
  const int re = border.radius;
  for (int m = -re; m <= re; m++) {
    int64_t i = l + m;
    const float w = border.weight[m + re];
    if (vtkboundary != 0) {
      if (i < 0 || i >= n) continue;
      weightSum += static_cast<double>(w);
    } else {
      i = i < 0 ? 0 : (i >= n ? n - 1 : i);
    }
    taps.index[taps.count] = i;
    taps.weight[taps.count] = w;
    taps.count++;
  }
  if (vtkboundary != 0) taps.divisor = weightSum;
}

inline int tapCapacity(const std::vector<float>& kernel, const BorderTaps& border) {
  return static_cast<int>(std::max(kernel.size() | 1, 2 * static_cast<size_t>(border.radius) + 1));
}

// Lines along x: `rows` contiguous lines of n elements. In place when
// input == output: each line is first copied aside.
template <class T>
void convolveRows(const T* input, T* output, int64_t rows, int64_t n, const std::vector<float>& kernel,
                  int vtkboundary) {
  const int r = static_cast<int>((kernel.size() - 1) / 2);
  const int L = 2 * r + 1;
  const BorderTaps taps = borderTaps(kernel, n, vtkboundary);
  std::vector<const T*> src(L);
  std::vector<T> copy(input == output ? static_cast<size_t>(n) : 0);
  const int64_t firstInterior = std::min<int64_t>(r, n);
  const int64_t lastBorderStart = std::max<int64_t>(n - r, firstInterior);
  for (int64_t row = 0; row < rows; row++) {
    const T* in = input + row * n;
    T* out = output + row * n;
    if (input == output) {
      std::memcpy(copy.data(), in, static_cast<size_t>(n) * sizeof(T));
      in = copy.data();
    }
    if (n > 2 * static_cast<int64_t>(r)) {
      for (int t = 0; t < L; t++) src[t] = in + t;
      weightedSum(src.data(), kernel.data(), L, n - 2 * r, out + r, 0.0);
    }
    for (int64_t l = 0; l < firstInterior; l++)
      out[l] = kefImageDetail::truncated<T>(borderValue(in, 1, n, l, taps, vtkboundary));
    for (int64_t l = lastBorderStart; l < n; l++)
      out[l] = kefImageDetail::truncated<T>(borderValue(in, 1, n, l, taps, vtkboundary));
  }
}

// Lines along y or z: `blocks` blocks of n rows of `width` contiguous
// elements; output row l is a weighted sum of input rows.
template <class T>
void convolveStrided(const T* input, T* output, int64_t blocks, int64_t n, int64_t width,
                     const std::vector<float>& kernel, int vtkboundary) {
  const BorderTaps border = borderTaps(kernel, n, vtkboundary);
  LineTaps taps;
  taps.index.resize(tapCapacity(kernel, border));
  taps.weight.resize(taps.index.size());
  std::vector<const T*> src(taps.index.size());
  for (int64_t b = 0; b < blocks; b++) {
    const T* in = input + b * n * width;
    T* out = output + b * n * width;
    for (int64_t l = 0; l < n; l++) {
      lineTaps(kernel, border, n, l, vtkboundary, taps);
      for (int t = 0; t < taps.count; t++) src[t] = in + taps.index[t] * width;
      weightedSum(src.data(), taps.weight.data(), taps.count, width, out + l * width, taps.divisor);
    }
  }
}

// The same in place, a column strip at a time: the original values of the
// rows already overwritten (never more than the radius behind) wait in a
// ring, so the pass needs no second image and stays in cache.
template <class T>
void convolveStridedInPlace(T* data, int64_t blocks, int64_t n, int64_t width,
                            const std::vector<float>& kernel, int vtkboundary) {
  const BorderTaps border = borderTaps(kernel, n, vtkboundary);
  LineTaps taps;
  taps.index.resize(tapCapacity(kernel, border));
  taps.weight.resize(taps.index.size());
  std::vector<const T*> src(taps.index.size());
  const int r = static_cast<int>((kernel.size() - 1) / 2);
  const int64_t ringRows = std::max<int64_t>(1, std::min<int64_t>(r, n));
  const int64_t strip = std::min<int64_t>(width, 2048);
  std::vector<T> ring(static_cast<size_t>(ringRows * strip));
  std::vector<T> row(static_cast<size_t>(strip));
  for (int64_t b = 0; b < blocks; b++) {
    T* block = data + b * n * width;
    for (int64_t c0 = 0; c0 < width; c0 += strip) {
      const int64_t cw = std::min<int64_t>(strip, width - c0);
      for (int64_t l = 0; l < n; l++) {
        lineTaps(kernel, border, n, l, vtkboundary, taps);
        for (int t = 0; t < taps.count; t++) {
          const int64_t j = taps.index[t];
          src[t] = j < l ? ring.data() + (j % ringRows) * strip : block + j * width + c0;
        }
        weightedSum(src.data(), taps.weight.data(), taps.count, cw, row.data(), taps.divisor);
        T* current = block + l * width + c0;
        std::memcpy(ring.data() + (l % ringRows) * strip, current, static_cast<size_t>(cw) * sizeof(T));
        std::memcpy(current, row.data(), static_cast<size_t>(cw) * sizeof(T));
      }
    }
  }
}

}  // namespace kefSmoothingDetail

template <class T>
void kefImageAlgorithms::oneDConvolution(const T* input, T* output, const int* dims,
                                         const std::vector<float>& kernel, int axis,
                                         int vtkboundary) {
  for (int i = 0; i < 5; i++)
    if (dims[i] <= 0) return;
  if (kernel.empty()) return;
  const int64_t X = dims[0], Y = dims[1], Z = dims[2];
  const int64_t volumes = static_cast<int64_t>(dims[3]) * dims[4];
  using namespace kefSmoothingDetail;
  // The same buffer for input and output is allowed: the passes along y and
  // z then work in place, which spares a second image.
  const bool inPlace = input == output;
  if (axis == 1) {
    if (inPlace)
      convolveStridedInPlace(output, Z * volumes, Y, X, kernel, vtkboundary);
    else
      convolveStrided(input, output, Z * volumes, Y, X, kernel, vtkboundary);
  } else if (axis == 2) {
    if (inPlace)
      convolveStridedInPlace(output, volumes, Z, X * Y, kernel, vtkboundary);
    else
      convolveStrided(input, output, volumes, Z, X * Y, kernel, vtkboundary);
  } else {
    convolveRows(input, output, Y * Z * volumes, X, kernel, vtkboundary);
  }
}

template <class T>
int kefImageAlgorithms::gaussianSmoothImage(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                                            const float* sigmas, float* outsigmas, int inmm,
                                            float radiusfactor, int vtkboundary) {
  const int* d = input->getDimensions();
  const float* spacing = input->getSpacing();
  for (int i = 0; i < 3; i++) outsigmas[i] = inmm != 0 ? sigmas[i] / spacing[i] : sigmas[i];
  const int64_t n = kefImageDetail::elementCount(input);
  if (n == 0 || output == nullptr || output->getData() == nullptr || output->getLength() < n)
    return 0;

  // The pass along x writes the output, the passes along y and z then work
  // on it in place: no second image, and every pass reads a buffer whose
  // values it does not overwrite before it has used them.
  int dims[5];
  for (int i = 0; i < 5; i++) dims[i] = d[i];
  const T* in = input->getData();
  T* out = output->getData();
  oneDConvolution(in, out, dims, createGaussianKernel(outsigmas[0], radiusfactor), 0, vtkboundary);
  oneDConvolution<T>(out, out, dims, createGaussianKernel(outsigmas[1], radiusfactor), 1, vtkboundary);
  if (dims[2] > 1)
    oneDConvolution<T>(out, out, dims, createGaussianKernel(outsigmas[2], radiusfactor), 2,
                       vtkboundary);
  return 1;
}

template <class T>
std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::gaussianSmoothImage(
    const kefSimpleImage<T>* input, const float* sigmas, float* outsigmas, int inmm,
    float radiusfactor, int vtkboundary) {
  if (kefImageDetail::elementCount(input) == 0) {
    const float* spacing = input->getSpacing();
    for (int i = 0; i < 3; i++) outsigmas[i] = inmm != 0 ? sigmas[i] / spacing[i] : sigmas[i];
    return nullptr;
  }
  auto result = std::make_unique<kefSimpleImage<T>>("gradImage");
  result->allocate(input->getDimensions(), input->getSpacing());
  gaussianSmoothImage(input, result.get(), sigmas, outsigmas, inmm, radiusfactor, vtkboundary);
  return result;
}

template <class T>
int kefImageAlgorithms::gradientImage(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                                      const float* sigmas, float* outsigmas, int inmm,
                                      float radiusfactor) {
  const int* d = input->getDimensions();
  const float* spacing = input->getSpacing();
  for (int i = 0; i < 3; i++) outsigmas[i] = inmm != 0 ? sigmas[i] / spacing[i] : sigmas[i];
  const int64_t n = kefImageDetail::elementCount(input);
  if (n == 0 || output == nullptr || output->getData() == nullptr || output->getLength() / 3 < n)
    return 0;

  const int* dims = d;
  const int axes = dims[2] > 1 ? 3 : 2;
  std::vector<float> gauss[3], deriv[3];
  for (int i = 0; i < axes; i++) {
    gauss[i] = createGaussianKernel(outsigmas[i], radiusfactor);
    deriv[i] = createGaussianDerivativeKernel(outsigmas[i], radiusfactor);
  }
  // Each direction of each component is computed in its own output block
  // (frames d*T .. d*T + T - 1 of component c): the pass along x writes it,
  // the passes along y and z work on it in place.
  const int64_t V = kefImageDetail::volumeSize(input);
  const int64_t frames = dims[3], components = dims[4];
  const int componentDims[5] = {dims[0], dims[1], dims[2], dims[3], 1};
  const T* in = input->getData();
  T* out = output->getData();
  for (int dir = 0; dir < axes; dir++) {
    for (int64_t c = 0; c < components; c++) {
      T* block = out + (dir * frames + 3 * frames * c) * V;
      oneDConvolution(in + c * frames * V, block, componentDims, dir == 0 ? deriv[0] : gauss[0], 0, 0);
      oneDConvolution<T>(block, block, componentDims, dir == 1 ? deriv[1] : gauss[1], 1, 0);
      if (axes == 3)
        oneDConvolution<T>(block, block, componentDims, dir == 2 ? deriv[2] : gauss[2], 2, 0);
    }
  }
  if (axes == 2) {
    for (int64_t c = 0; c < components; c++)
      std::fill_n(out + (2 * frames + 3 * frames * c) * V, frames * V, T(0));
  }
  return 1;
}

#endif
