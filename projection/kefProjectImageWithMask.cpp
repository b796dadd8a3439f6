// projectImageWithMask<T>: the shaded surface projection with the surface
// given by a mask instead of a threshold, averaging the raw input.
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "imaging/kefImageDetail.h"
#include "projection/kefProjectionRays.h"

// The mask plays two parts here: its first volume marks the surface and, as floats, is the field
// whose gradient shades it, while the input gives only the values averaged. Returns 1 once the
// view is filled. Returns 0 for a mask or sigma that does not fit, before output is allocated, so
// the caller's image stays as it was.
template <class T>
int kefAdvancedImageAlgorithms::projectImageWithMask(const kefSimpleImage<T>* input,
                                                     const kefSimpleImage<T>* mask,
                                                     kefSimpleImage<float>* output, int axis,
                                                     int flip, int lps, float gradsigma, int window) {
  namespace rays_ = kefProjectionRays;
  const int* dims = input->getDimensions();
  const int* maskDims = mask->getDimensions();
  int64_t difference = 0;
  // Absolute differences are summed so that opposite ones cannot cancel: 10*12 against 12*10 gives
  // 4, not 0. Frames and components are not compared, as one mask volume serves every input
  // volume.
  for (int a = 0; a < 3; a++) difference += std::llabs(static_cast<int64_t>(dims[a]) - maskDims[a]);
  // The search and the gradient read the mask's first volume: a mask
  // without one fits no input.
  if (difference != 0 || kefImageDetail::volumeCount(mask) == 0) {
    std::cerr << "Bad Image Mask vs Input Dimensions " << std::endl;
    return 0;
  }
  const bool shaded = gradsigma > rays_::kNoGradient;
  float gradSigmas[3];
  // The call comes first in the condition because it also fills gradSigmas. A sigma that is not
  // finite matters only when shading is on; otherwise nothing uses it.
  if (!rays_::sigmasPerAxis(gradsigma, input->getSpacing(), gradSigmas) && shaded) {
    std::cerr << "projectImageWithMask: gradsigma " << gradsigma
              << " gives no finite sigma on the input's spacing" << std::endl;
    return 0;
  }

  const rays_::Rays rays = rays_::setUp(dims, axis);
  rays_::allocateView(output, input, rays);
  const bool reversed = rays_::rowsReversed(rays, lps);
  if (reversed) std::cout << "IN LPS MODE" << std::endl;

  const int64_t volumeSize = kefImageDetail::volumeSize(input);
  const int64_t volumes = kefImageDetail::volumeCount(input);
  const T* marks = mask->getData();
  std::unique_ptr<kefSimpleImage<float>> gradient;
  if (shaded) {
    rays_::printGradientLines(gradSigmas, maskDims);
    if (volumeSize > 0) {
      const int fieldDims[5] = {maskDims[0], maskDims[1], maskDims[2], 1, 1};
      auto field = std::make_unique<kefSimpleImage<float>>("mean_smoothed");
      field->allocate(fieldDims, mask->getSpacing());
      float* f = field->getData();
      // The input's volumeSize is a valid bound for the mask, since the x, y and z dimensions were
      // found equal above.
      for (int64_t v = 0; v < volumeSize; v++) f[v] = static_cast<float>(marks[v]);
      gradient = rays_::surfaceGradient(field.get(), gradSigmas);
    }
  }
  const int64_t radius = rays_::windowRadius(window);
  rays_::printOriginal(dims, rays);
  rays_::printRayLines(rays);
  rays_::printWindowLines(radius, volumes);

  // An input of 4*5*0 voxels seen along z has no ray to search but still a view of 4*5 pixels,
  // which the other branch sets to 0.
  if (volumeSize > 0)
    rays_::projectSurfaces(
        rays, reversed, flip, radius, input->getData(), volumeSize, volumes,
        gradient ? gradient->getData() : nullptr, output->getData(),
        [&](int64_t e) { return static_cast<double>(marks[e]) > 0.5; },
        [&](int64_t e) { return static_cast<double>(marks[e]); });
  else
    std::fill(output->getData(), output->getData() + output->getLength(), 0.0f);
  return 1;
}

#define KEF_INSTANTIATE_PROJECT_WITH_MASK(T)                                \
  template int kefAdvancedImageAlgorithms::projectImageWithMask<T>(        \
      const kefSimpleImage<T>*, const kefSimpleImage<T>*, kefSimpleImage<float>*, int, int, int, \
      float, int);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_PROJECT_WITH_MASK)
#undef KEF_INSTANTIATE_PROJECT_WITH_MASK
