/*
 * Builds the one-dimensional kernels for smoothing and for the gradient, and instantiates the
 * convolution templates that apply them. Both kernels have odd length 2r + 1 with the centre at
 * index r, and the convolution recovers r from that length. The gradient takes the derivative
 * kernel along one axis and the Gaussian along the others.
 */
#include "imaging/kefSmoothing.h"

#include <cmath>

namespace {

// Kernels never grow beyond this radius: a sigma of millions of voxels (or an
// infinite one) would otherwise ask for a kernel of that length.
constexpr int kMaxRadius = 1 << 20;

int kernelRadius(float sigma, float radiusFactor) {
  const float r = sigma * radiusFactor;
  // Zero and negative products end here too, so a kernel has at least three taps.
  if (!(r >= 1.0f)) return 1;  // also for a sigma that is not a number
  // Tested before the cast, because converting a float beyond the range of int is undefined.
  if (r >= static_cast<float>(kMaxRadius)) return kMaxRadius;
  return static_cast<int>(r);
}

}  // namespace

std::vector<float> kefImageAlgorithms::createGaussianKernel(float sigma, float radiusFactor) {
  const int r = kernelRadius(sigma, radiusFactor);
  std::vector<float> kernel(2 * static_cast<size_t>(r) + 1, 0.0f);
  // At or below this width the kernel is a lone 1 at the centre, which passes values through
  // unchanged.
  if (static_cast<double>(sigma) > 0.01) {
    const double s = sigma;
    float sum = 0.0f;
    for (int i = 0; i <= 2 * r; i++) {
      const double x = static_cast<float>(i - r);
      kernel[i] = static_cast<float>(std::exp(-0.5 * x * x / (s * s)));
      sum += kernel[i];
    }
    // Weights summing to 1 keep a constant image at its level. Sigma 1 with radius 1 gives about
    // 0.274, 0.452, 0.274.
    for (float& k : kernel) k /= sum;
  } else {
    kernel[r] = 1.0f;
  }
  return kernel;
}

std::vector<float> kefImageAlgorithms::createGaussianDerivativeKernel(float sigma, float radiusFactor) {
  const int r = kernelRadius(sigma, radiusFactor);
  std::vector<float> kernel(2 * static_cast<size_t>(r) + 1, 0.0f);
  // The floor keeps the off-centre weights above zero in float, so the division by sum below stays
  // defined.
  const double s = static_cast<double>(sigma) < 0.1 ? static_cast<double>(0.1f) : sigma;
  const double twoSigmaSquared = (s + s) * s;
  float sum = 0.0f;
  for (int k = 0; k <= 2 * r; k++) {
    const float x = static_cast<float>(k - r);
    const float x2 = x * x;
    // Weights are positive before the centre and negative after it, so values rising along the
    // axis give a negative result.
    kernel[k] = static_cast<float>(-static_cast<double>(x) *
                                   std::exp(-static_cast<double>(x2) / twoSigmaSquared));
    sum += std::fabs(kernel[k]);
  }
  // The signed weights cancel, hence the division by the sum of magnitudes. Radius 1 gives 0.5, 0,
  // -0.5.
  for (float& k : kernel) k /= sum;
  return kernel;
}

#define KEF_INSTANTIATE_SMOOTHING(T)                                                              \
  template void kefImageAlgorithms::oneDConvolution<T>(const T*, T*, const int*,                \
                                                       const std::vector<float>&, int, kefBorder); \
  template int kefImageAlgorithms::gaussianSmoothImage<T>(const kefSimpleImage<T>*,             \
                                                          kefSimpleImage<T>*, const float*,      \
                                                          float*, int, float, kefBorder);        \
  template std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::gaussianSmoothImage<T>(       \
      const kefSimpleImage<T>*, const float*, float*, int, float, kefBorder);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_SMOOTHING)
#undef KEF_INSTANTIATE_SMOOTHING

template int kefImageAlgorithms::gradientImage<float>(const kefSimpleImage<float>*,
                                                      kefSimpleImage<float>*, const float*, float*,
                                                      int, float);
