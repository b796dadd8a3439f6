// Edge weight image for the slice bias field.
#include <cmath>
#include <iostream>

#include "core/kefUtil.h"
#include "imaging/kefBiasFieldAlgorithms.h"
#include "imaging/kefImageAlgorithms.h"

// Works on the first volume of the input only, the first nx * ny * nz elements, so later frames
// and components have no influence. The result has the input's three spatial extents with one
// frame and one component. Null comes back for an image without voxels and when the smoothing
// yields nothing, so callers have to test for it.
template <class T>
std::unique_ptr<kefSimpleImage<float>> kefBiasFieldAlgorithms::createWeightImage(
    const kefSimpleImage<T>* image) {
  const int* dims = image->getDimensions();
  const int64_t nx = dims[0], ny = dims[1], nz = dims[2];
  const int64_t volume = image->getVolumeSize();
  if (!holdsVoxels(image, 3)) {
    std::cerr << "Can not compute weight image, image has no voxels" << std::endl;
    return nullptr;
  }

  const int outDims[5] = {dims[0], dims[1], dims[2], 1, 1};
  auto weights = std::make_unique<kefSimpleImage<float>>("simpleimage");
  weights->allocate(outDims, image->getSpacing());
  float* w = weights->getData();
  const T* in = image->getData();
  // The result buffer doubles as the float input of the smoothing, which saves a second volume.
  for (int64_t v = 0; v < volume; v++) w[v] = static_cast<float>(in[v]);

  const float sigma[3] = {1.0f, 1.0f, 1.0f};
  float usedSigma[3];
  std::unique_ptr<kefSimpleImage<float>> smoothed =
      kefImageAlgorithms::gaussianSmoothImage<float>(weights.get(), sigma, usedSigma, 0, 1.5f,
                                                     kefBorder::clampToEdge);
  if (!smoothed) return nullptr;
  const float* s = smoothed->getData();

  // Clearing has to wait until the smoothing has read w. An axis with fewer than three voxels has
  // no inner voxels, so the magnitudes then all stay 0.
  for (int64_t v = 0; v < volume; v++) w[v] = 0.0f;
  // Second-difference magnitude of the inner voxels; the faces keep 0.
  const int64_t slice = nx * ny;
  for (int64_t k = 1; k + 1 < nz; k++)
    for (int64_t j = 1; j + 1 < ny; j++) {
      const int64_t row = nx * (j + ny * k);
      for (int64_t i = 1; i + 1 < nx; i++) {
        const int64_t c = row + i;
        // A linear ramp cancels: 10, 12, 14 gives 24 - 10 - 14 = 0, while a peak 10, 16, 10 gives
        // 12.
        const float dxx = (2.0f * s[c] - s[c - 1]) - s[c + 1];
        const float dyy = (2.0f * s[c] - s[c - nx]) - s[c + nx];
        const float dzz = (2.0f * s[c] - s[c - slice]) - s[c + slice];
        w[c] = std::sqrt((dxx * dxx + dyy * dyy) + dzz * dzz);
      }
    }

  // Near a NaN or infinite voxel the differences are not numbers; they get
  // no weight and take no part in the scale of the others.
  double largest = w[0];
  // w[0] is a corner and therefore 0, which gives the search a finite start.
  for (int64_t v = 1; v < volume; v++)
    if (w[v] > largest && std::isfinite(w[v])) largest = w[v];
  // A tenth of the largest magnitude, squared: 50 gives c2 = 25.
  const double c2 = (0.1 * largest) * (0.1 * largest);
  for (int64_t v = 0; v < volume; v++)
    w[v] = static_cast<float>(1000.0 * (1.0 - kefUtil::valley2(w[v], c2)));
  return weights;
}

#define KEF_INSTANTIATE_WEIGHTS(T)                                              \
  template std::unique_ptr<kefSimpleImage<float>>                              \
  kefBiasFieldAlgorithms::createWeightImage<T>(const kefSimpleImage<T>*);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_WEIGHTS)
