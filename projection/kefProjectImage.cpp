// projectImage<T>: maximum intensity projection of the smoothed image, or
// the shaded surface projection at the first voxel above a threshold.
#include <cmath>
#include <iostream>
#include <type_traits>

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"
#include "projection/kefProjectionRays.h"

namespace {

using kefProjectionRays::Rays;

// The running maximum starts at 0 (a ray of negative values shows 0), and
// an element replaces it only when it is greater, so a NaN never does.
template <class T>
void maximumIntensity(const Rays& rays, bool reversed, const T* smoothed, int64_t volumeSize,
                      int64_t volumes, T* output) {
  const int64_t pixels = rays.columns * rays.rows;
  for (int64_t n = 0; n < volumes; n++) {
    for (int64_t row = 0; row < rays.rows; row++) {
      const int64_t j = kefProjectionRays::volumeLine(row, rays.rows, reversed);
      const T* line = smoothed + n * volumeSize + rays.base(0, j);
      T* out = output + n * pixels + row * rays.columns;
      if (rays.incr == 1) {
        // Along x each ray is contiguous.
        for (int64_t i = 0; i < rays.columns; i++) {
          const T* ray = line + i * rays.offsets[0];
          T v = T(0);
          for (int64_t k = 0; k < rays.length; k++) v = ray[k] > v ? ray[k] : v;
          out[i] = v;
        }
      } else {
        // Along y or z the rays of one output row sit side by side: sweep
        // them together, one contiguous run of x per step along the ray.
        for (int64_t i = 0; i < rays.columns; i++) out[i] = T(0);
        for (int64_t k = 0; k < rays.length; k++) {
          const T* run = line + k * rays.incr;
          for (int64_t i = 0; i < rays.columns; i++) out[i] = run[i] > out[i] ? run[i] : out[i];
        }
      }
    }
  }
}

// Mean of the frame-component volumes, summed in order in float.
template <class T>
std::unique_ptr<kefSimpleImage<float>> frameMean(const kefSimpleImage<T>* smoothed, int64_t volumeSize,
                                                 int64_t volumes) {
  const int* d = smoothed->getDimensions();
  const int dims[5] = {d[0], d[1], d[2], 1, 1};
  auto mean = std::make_unique<kefSimpleImage<float>>("mean_smoothed");
  mean->allocate(dims, smoothed->getSpacing());
  const T* s = smoothed->getData();
  float* m = mean->getData();
  const float divisor = static_cast<float>(volumes);
  for (int64_t v = 0; v < volumeSize; v++) {
    float sum = 0.0f;
    for (int64_t n = 0; n < volumes; n++) kefProjectionRays::accumulate(sum, s[v + n * volumeSize]);
    m[v] = sum / divisor;
  }
  return mean;
}

}  // namespace

template <class T>
std::unique_ptr<kefSimpleImage<T>> kefAdvancedImageAlgorithms::projectImage(
    const kefSimpleImage<T>* input, int domip, int axis, int flip, int lps, float sigma,
    float threshold, float gradsigma, int window) {
  namespace rays_ = kefProjectionRays;
  const int* dims = input->getDimensions();
  const float* spacing = input->getSpacing();

  // The threshold is an absolute intensity, kept inside the image's range
  // (a maximum intensity projection has no use for it).
  float t = threshold;
  if (domip == 0) {
    double range[2];
    kefImageAlgorithms::imageValueRange(input, range);
    if (range[0] > t) t = static_cast<float>(range[0]);
    if (t > 0.9 * range[1]) t = static_cast<float>(0.9 * range[1]);
  }

  if (static_cast<double>(sigma) < 0.01) sigma = 0.01f;
  if (sigma > 5.0f) sigma = 0.0f;
  const bool shaded = domip == 0 && gradsigma > rays_::kNoGradient;
  float sigmas[3], gradSigmas[3];
  const bool smoothingFinite = rays_::sigmasPerAxis(sigma, spacing, sigmas);
  const bool gradientFinite = rays_::sigmasPerAxis(gradsigma, spacing, gradSigmas);
  if (!smoothingFinite || (shaded && !gradientFinite)) {
    std::cerr << "projectImage: sigma " << sigma << " and gradsigma " << gradsigma
              << " give no finite sigma on spacing " << spacing[0] << "," << spacing[1] << ","
              << spacing[2] << std::endl;
    return nullptr;
  }

  const int64_t volumeSize = kefImageDetail::volumeSize(input);
  const int64_t volumes = kefImageDetail::volumeCount(input);
  const bool hasVoxels = kefImageDetail::elementCount(input) > 0;
  std::unique_ptr<kefSimpleImage<T>> smoothed;
  if (hasVoxels) {
    float used[3];
    smoothed = kefImageAlgorithms::gaussianSmoothImage<T>(input, sigmas, used, 0, 2.0f,
                                                             kefBorder::clampToEdge);
  }

  const Rays rays = rays_::setUp(dims, axis);
  auto output = std::make_unique<kefSimpleImage<T>>("simpleimage");
  rays_::allocateView(output.get(), input, rays);
  T* out = output->getData();
  if (!hasVoxels) std::fill(out, out + output->getLength(), T(0));
  const bool reversed = rays_::rowsReversed(rays, lps);
  if (reversed) std::cout << "IN LPS MODE" << std::endl;

  if (domip) {
    std::cout << "In MIP " << std::endl;
    std::cout << "Original " << dims[0] << "*" << dims[1] << "," << dims[2] << ", axis=" << rays.axis
              << std::endl;
    rays_::printRayLines(rays);
    if (hasVoxels) maximumIntensity(rays, reversed, smoothed->getData(), volumeSize, volumes, out);
    return output;
  }

  std::cout << "Smooothed created " << dims[0] << "," << dims[1] << "," << dims[2]
            << " volsize=" << volumeSize << std::endl;
  std::cout << (volumes > 0 ? "Computing mean image" : "Copying mean image") << std::endl;
  // The mean of a single float volume is that volume: no copy of it.
  std::unique_ptr<kefSimpleImage<float>> meanCopy;
  const kefSimpleImage<float>* mean = nullptr;
  if constexpr (std::is_same_v<T, float>) {
    if (hasVoxels && volumes == 1) mean = smoothed.get();
  }
  if (hasVoxels && mean == nullptr) {
    meanCopy = frameMean(smoothed.get(), volumeSize, volumes);
    mean = meanCopy.get();
  }
  std::unique_ptr<kefSimpleImage<float>> gradient;
  if (shaded) {
    rays_::printGradientLines(gradSigmas, dims);
    if (hasVoxels) gradient = rays_::surfaceGradient(mean, gradSigmas);
  }
  const int64_t radius = rays_::windowRadius(window);
  rays_::printOriginal(dims, rays);
  rays_::printRayLines(rays);
  rays_::printWindowLines(radius, volumes);

  if (hasVoxels) {
    const float* m = mean->getData();
    rays_::projectSurfaces(
        rays, reversed, flip, radius, smoothed->getData(), volumeSize, volumes,
        gradient ? gradient->getData() : nullptr, out, [&](int64_t e) { return m[e] > t; },
        [&](int64_t e) { return static_cast<double>(m[e]); });
  } else if (volumeSize > 0) {
    // No volume to project: only the central ray's trace is left, on a
    // mean image of zeros where every voxel passes the threshold or none
    // does (without flip index 0 is not searched).
    const int64_t f = !(0.0f > t) ? -1 : flip ? 0 : rays.length >= 2 ? rays.length - 1 : -1;
    if (f >= 0) rays_::printTrace(rays, rays_::windowAt(f, radius, rays.length, flip), 0.0);
  }
  return output;
}

#define KEF_INSTANTIATE_PROJECT_IMAGE(T)                                                   \
  template std::unique_ptr<kefSimpleImage<T>> kefAdvancedImageAlgorithms::projectImage<T>( \
      const kefSimpleImage<T>*, int, int, int, int, float, float, float, int);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_PROJECT_IMAGE)
#undef KEF_INSTANTIATE_PROJECT_IMAGE
