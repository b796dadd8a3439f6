// Separable convolution, Gaussian smoothing and the Gaussian-derivative
// gradient. Instantiated for the voxel types in kefSmoothing.cpp.
//
// Every pass is written as weighted sums of whole contiguous runs
// (kefWeightedSums.h): along x a line's interior is the sum of the line
// shifted by each tap, along y and z an output row is the sum of input rows.
// The border positions of a line take their taps from the one border rule
// (kefBorder.h).
#ifndef KEF_SMOOTHING_H
#define KEF_SMOOTHING_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/kefBorder.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"
#include "imaging/kefWeightedSums.h"

namespace kefSmoothingDetail {

// Above this radius, taps that fall beyond the ends of a line from every
// position of it are folded into the end taps, so that a sigma of absurd
// size (an infinite one from a zero spacing) costs the line length, not the
// kernel length, per voxel.
constexpr int kFoldRadius = 256;

// Taps of offsets -radius .. radius used at the border positions of a line of
// n elements. Offsets of n or more never reach the line: with dropOutside
// they never count and are dropped; with clampToEdge they always read an end
// element and are folded into the end taps (only for very long kernels, as
// the folded sums round differently).
struct BorderTaps {
  std::vector<float> weight;
  int radius;
};

inline BorderTaps borderTaps(const std::vector<float>& kernel, int64_t n, kefBorder border) {
  const int r = static_cast<int>((kernel.size() - 1) / 2);
  BorderTaps taps;
  if (r < n || (border == kefBorder::clampToEdge && r <= kFoldRadius)) {
    taps.radius = r;
    taps.weight.assign(kernel.begin(), kernel.begin() + 2 * r + 1);
    return taps;
  }
  const int re = static_cast<int>(n - 1);
  taps.radius = re;
  taps.weight.assign(kernel.begin() + (r - re), kernel.begin() + (r + re + 1));
  if (border == kefBorder::clampToEdge) {
    for (int m = -r; m < -re; m++) taps.weight[0] += kernel[m + r];
    for (int m = re + 1; m <= r; m++) taps.weight[2 * re] += kernel[m + r];
  }
  return taps;
}

// The taps of output position l of a line of n: indices and weights, and
// the weight sum to divide by (0: none). Interior positions take the kernel
// as it is, border positions the border taps under the border rule.
struct LineTaps {
  std::vector<int64_t> index;
  std::vector<float> weight;
  int count = 0;
  double divisor = 0.0;

  explicit LineTaps(size_t capacity) : index(capacity), weight(capacity) {}
};

inline void lineTaps(const std::vector<float>& kernel, const BorderTaps& border, int64_t n, int64_t l,
                     kefBorder rule, LineTaps& taps) {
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
  kefBorderRule::forEachTap(rule, l, border.radius, n, [&](int64_t i, int t) {
    taps.index[taps.count] = i;
    taps.weight[taps.count] = border.weight[t];
    taps.count++;
    weightSum += static_cast<double>(border.weight[t]);
  });
  if (rule == kefBorder::dropOutside) taps.divisor = weightSum;
}

inline size_t tapCapacity(const std::vector<float>& kernel, const BorderTaps& border) {
  return std::max(kernel.size() | 1, 2 * static_cast<size_t>(border.radius) + 1);
}

// Lines along x: `rows` contiguous lines of n elements. In place when
// input == output: each line is first copied aside.
template <class T>
void convolveRows(const T* input, T* output, int64_t rows, int64_t n, const std::vector<float>& kernel,
                  kefBorder rule) {
  const int r = static_cast<int>((kernel.size() - 1) / 2);
  const int L = 2 * r + 1;
  const BorderTaps border = borderTaps(kernel, n, rule);
  std::vector<const T*> src(L);
  std::vector<T> copy(input == output ? static_cast<size_t>(n) : 0);
  const int64_t firstInterior = std::min<int64_t>(r, n);
  const int64_t lastBorderStart = std::max<int64_t>(n - r, firstInterior);
  // The same sum as weightedSum makes, for one position, without the tap
  // lists: there are 2r of these per line.
  auto borderPosition = [&](const T* in, T* out, int64_t l) {
    double sum = 0.0, weightSum = 0.0;
    kefBorderRule::forEachTap(rule, l, border.radius, n, [&](int64_t i, int t) {
      sum += product(border.weight[t], in[i]);
      weightSum += static_cast<double>(border.weight[t]);
    });
    if (rule == kefBorder::dropOutside && weightSum > 0.0) sum /= weightSum;
    out[l] = kefImageDetail::truncated<T>(sum);
  };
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
    for (int64_t l = 0; l < firstInterior; l++) borderPosition(in, out, l);
    for (int64_t l = lastBorderStart; l < n; l++) borderPosition(in, out, l);
  }
}

// Lines along y or z: `blocks` blocks of n rows of `width` contiguous
// elements; output row l is a weighted sum of input rows.
template <class T>
void convolveStrided(const T* input, T* output, int64_t blocks, int64_t n, int64_t width,
                     const std::vector<float>& kernel, kefBorder rule) {
  const BorderTaps border = borderTaps(kernel, n, rule);
  LineTaps taps(tapCapacity(kernel, border));
  std::vector<const T*> src(taps.index.size());
  for (int64_t b = 0; b < blocks; b++) {
    const T* in = input + b * n * width;
    T* out = output + b * n * width;
    for (int64_t l = 0; l < n; l++) {
      lineTaps(kernel, border, n, l, rule, taps);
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
                            const std::vector<float>& kernel, kefBorder rule) {
  const BorderTaps border = borderTaps(kernel, n, rule);
  LineTaps taps(tapCapacity(kernel, border));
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
        lineTaps(kernel, border, n, l, rule, taps);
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
                                         kefBorder border) {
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
      convolveStridedInPlace(output, Z * volumes, Y, X, kernel, border);
    else
      convolveStrided(input, output, Z * volumes, Y, X, kernel, border);
  } else if (axis == 2) {
    if (inPlace)
      convolveStridedInPlace(output, volumes, Z, X * Y, kernel, border);
    else
      convolveStrided(input, output, volumes, Z, X * Y, kernel, border);
  } else {
    convolveRows(input, output, Y * Z * volumes, X, kernel, border);
  }
}

template <class T>
int kefImageAlgorithms::gaussianSmoothImage(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                                            const float* sigmas, float* outsigmas, int inmm,
                                            float radiusfactor, kefBorder border) {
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
  oneDConvolution(in, out, dims, createGaussianKernel(outsigmas[0], radiusfactor), 0, border);
  oneDConvolution<T>(out, out, dims, createGaussianKernel(outsigmas[1], radiusfactor), 1, border);
  if (dims[2] > 1)
    oneDConvolution<T>(out, out, dims, createGaussianKernel(outsigmas[2], radiusfactor), 2,
                       border);
  return 1;
}

template <class T>
std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::gaussianSmoothImage(
    const kefSimpleImage<T>* input, const float* sigmas, float* outsigmas, int inmm,
    float radiusfactor, kefBorder border) {
  if (kefImageDetail::elementCount(input) == 0) {
    const float* spacing = input->getSpacing();
    for (int i = 0; i < 3; i++) outsigmas[i] = inmm != 0 ? sigmas[i] / spacing[i] : sigmas[i];
    return nullptr;
  }
  auto result = std::make_unique<kefSimpleImage<T>>("gradImage");
  result->allocate(input->getDimensions(), input->getSpacing());
  gaussianSmoothImage(input, result.get(), sigmas, outsigmas, inmm, radiusfactor, border);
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
      oneDConvolution(in + c * frames * V, block, componentDims, dir == 0 ? deriv[0] : gauss[0], 0,
                      kefBorder::clampToEdge);
      oneDConvolution<T>(block, block, componentDims, dir == 1 ? deriv[1] : gauss[1], 1,
                         kefBorder::clampToEdge);
      if (axes == 3)
        oneDConvolution<T>(block, block, componentDims, dir == 2 ? deriv[2] : gauss[2], 2,
                           kefBorder::clampToEdge);
    }
  }
  if (axes == 2) {
    for (int64_t c = 0; c < components; c++)
      std::fill_n(out + (2 * frames + 3 * frames * c) * V, frames * V, T(0));
  }
  return 1;
}

#endif
