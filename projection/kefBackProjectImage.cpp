// backProjectImage: paints a 2-D picture laid out like a view of a volume
// back onto the surface of that volume, ray by ray.
#include <cmath>
#include <iostream>

#include "imaging/kefImageDetail.h"
#include "projection/kefProjectionRays.h"

namespace {

// The picture fits when its x and y are the view's columns and rows and
// its x and y spacing the in-plane spacing within 0.01 mm. Both axes are
// checked (and reported) before the verdict.
template <class T>
bool pictureFits(const kefSimpleImage<T>* volume, const kefSimpleImage<T>* picture,
                 const kefProjectionRays::Rays& rays) {
  const int* dims = volume->getDimensions();
  const float* spacing = volume->getSpacing();
  const int* pictureDims = picture->getDimensions();
  const float* pictureSpacing = picture->getSpacing();
  bool fits = true;
  for (int m = 0; m < 2; m++) {
    const int a = rays.axes[m];
    if (dims[a] != pictureDims[m]) {
      std::cout << "Odim[" << m << "]=" << dims[a] << " vs" << pictureDims[m] << "\n";
      fits = false;
    } else if (static_cast<double>(std::fabs(spacing[a] - pictureSpacing[m])) > 0.01) {
      std::cout << "ospa[" << m << "]=" << pictureSpacing[m] << " vs" << spacing[a] << "\n";
      fits = false;
    }
  }
  return fits;
}

}  // namespace

template <class T>
std::unique_ptr<kefSimpleImage<T>> kefAdvancedImageAlgorithms::backProjectImage(
    const kefSimpleImage<T>* volume, const kefSimpleImage<T>* image2d, int axis, int flip, int flipy,
    float threshold, int window) {
  namespace rays_ = kefProjectionRays;
  auto output = std::make_unique<kefSimpleImage<T>>("simpleimage");
  const int* dims = volume->getDimensions();
  const int* pictureDims = image2d->getDimensions();
  if (kefImageDetail::volumeCount(volume) == 0) {
    std::cerr << "backProjectImage: the volume has no frame to search for the surface" << std::endl;
    return output;
  }
  if (pictureDims[2] <= 0) {
    std::cerr << "backProjectImage: the 2-D image has no slice to paint from" << std::endl;
    return output;
  }
  const rays_::Rays rays = rays_::setUp(dims, axis);
  if (!pictureFits(volume, image2d, rays)) {
    std::cerr << "\n\n\n Mismatched dimensions" << std::endl;
    return output;
  }

  const float* spacing = volume->getSpacing();
  const float* pictureSpacing = image2d->getSpacing();
  const int outDims[5] = {dims[0], dims[1], dims[2], pictureDims[3], pictureDims[4]};
  const float outSpacing[5] = {spacing[0], spacing[1], spacing[2], pictureSpacing[3], pictureSpacing[4]};
  output->allocate(outDims, outSpacing);
  T* out = output->getData();
  std::fill(out, out + output->getLength(), T(0));

  const int64_t volumeSize = kefImageDetail::volumeSize(volume);
  const int64_t pictures = kefImageDetail::volumeCount(image2d);
  const int64_t sliceSize = image2d->getVolumeSize();
  const int64_t radius = rays_::windowRadius(window);
  rays_::printOriginal(dims, rays);
  rays_::printRayLines(rays);
  std::cout << "  Winradius= " << radius << std::endl;
  std::cout << "  NumFrameComp= " << pictures << " Volume=" << volumeSize << " Slice=" << sliceSize
            << std::endl;

  // Without an output voxel there is nothing to paint (a volume of no
  // voxels along one axis may still claim a great many rays).
  if (output->getLength() == 0) return output;
  const T* surfaceField = volume->getData();
  const T* picture = image2d->getData();
  for (int64_t j = 0; j < rays.rows; j++) {
    const int64_t line = rays_::volumeLine(j, rays.rows, flipy != 0);
    for (int64_t i = 0; i < rays.columns; i++) {
      const int64_t b = rays.base(i, line);
      const int64_t f = rays_::findSurface(
          rays.length, flip, [&](int64_t k) { return surfaceField[b + k * rays.incr] > threshold; });
      if (f < 0) continue;
      const rays_::Window w = rays_::windowAt(f, radius, rays.length, flip);
      const int64_t p = j * rays.columns + i;
      for (int64_t n = 0; n < pictures; n++) {
        const T value = picture[n * sliceSize + p];
        T* ray = out + n * volumeSize + b;
        for (int64_t k = w.first; k <= w.last; k++) ray[k * rays.incr] = value;
      }
    }
  }
  return output;
}

template std::unique_ptr<kefSimpleImage<float>> kefAdvancedImageAlgorithms::backProjectImage<float>(
    const kefSimpleImage<float>*, const kefSimpleImage<float>*, int, int, int, float, int);
