// Views of a volume along one of its axes, and the way back: maximum
// intensity and shaded surface projection (the surface found by a threshold
// or given by a mask), back-projection of a 2-D picture onto the surface,
// and the grid overlay of a display volume.
//
// All members are static. The ray walk they share (axis set-up, row order,
// surface search, window, shading) lives in kefProjectionRays.h; the
// families are instantiated once for the eight voxel types in the .cpp
// files of this folder. Every projection prints its progress on standard
// output, whatever a caller's debug flag.
#ifndef KEF_ADVANCED_IMAGE_ALGORITHMS_H
#define KEF_ADVANCED_IMAGE_ALGORITHMS_H

#include <cstdint>
#include <memory>

#include "core/kefSimpleImage.h"
#include "core/kefVoxelTypes.h"

class kefAdvancedImageAlgorithms {
 public:
  kefAdvancedImageAlgorithms() = delete;

  // Resolves `axis` (outside 0..2: the axis of the smallest of x, y, z,
  // ties to the lower axis) and sets the in-plane axes, which become the
  // view's x and y, with the index step along each and along the axis.
  static void processInfo(const int* dimensions, int& axis, int64_t& incr, int64_t* offsets,
                          int* axes);

  // Dimming of a surface pixel by the angle between the intensity gradient
  // (three consecutive volumes of volsize voxels, null for none) and the
  // viewing direction: between 0.1 and 1, and 1 where the gradient has no
  // usable direction (zero or not a finite length).
  static float compute_shading(const float* gradient, int axis, int flip, int64_t index,
                               int64_t volsize);

  // One view (D1, D2, 1, frames, components) named "simpleimage", either
  // the maximum along every ray of the smoothed image (domip) or the shaded
  // mean of a window at the first voxel above the threshold. sigma and
  // gradsigma are in x voxels. Null, with one line on standard error, when
  // a sigma per axis comes out not finite (a zero spacing).
  template <class T>
  static std::unique_ptr<kefSimpleImage<T>> projectImage(const kefSimpleImage<T>* input, int domip,
                                                         int axis, int flip, int lps, float sigma,
                                                         float threshold, float gradsigma,
                                                         int window);

  // The surface projection with the surface where the mask's first volume
  // rises above 0.5, averaging the raw input, shaded by the mask's
  // gradient; allocates and fills the float output. Returns 0, leaving the
  // output untouched, when the mask's x, y, z differ from the input's, the
  // mask has no volume, or the gradient sigma is not finite.
  template <class T>
  static int projectImageWithMask(const kefSimpleImage<T>* input, const kefSimpleImage<T>* mask,
                                  kefSimpleImage<float>* output, int axis, int flip, int lps,
                                  float gradsigma, int window);

  // Paints the 2-D picture's value of every ray into the window at the
  // ray's surface (first voxel of the volume's first frame above the
  // threshold); 0 elsewhere, one output volume per 2-D volume. The result
  // "simpleimage" has no block when the picture does not fit the volume,
  // the volume has no frame, or the picture no slice.
  template <class T>
  static std::unique_ptr<kefSimpleImage<T>> backProjectImage(const kefSimpleImage<T>* volume,
                                                             const kefSimpleImage<T>* image2d,
                                                             int axis, int flip, int flipy,
                                                             float threshold, int window);

  // An 8-bit display copy of the first volume, "grid_result": 255 on every
  // plane whose x, y or z index is a multiple of the gap (clamped to 4..16),
  // elsewhere the intensity scaled so the image's range maps onto
  // 0 .. 255 / (value + 1) (value clamped to 0.25 .. 4).
  template <class T>
  static std::unique_ptr<kefSimpleImage<unsigned char>> addGridToImage(
      const kefSimpleImage<T>* image, int gap, float value);
};

#define KEF_DECLARE_PROJECTIONS(T)                                                             \
  extern template std::unique_ptr<kefSimpleImage<T>>                                           \
  kefAdvancedImageAlgorithms::projectImage<T>(const kefSimpleImage<T>*, int, int, int, int,    \
                                              float, float, float, int);                       \
  extern template int kefAdvancedImageAlgorithms::projectImageWithMask<T>(                     \
      const kefSimpleImage<T>*, const kefSimpleImage<T>*, kefSimpleImage<float>*, int, int, int, \
      float, int);                                                                             \
  extern template std::unique_ptr<kefSimpleImage<unsigned char>>                               \
  kefAdvancedImageAlgorithms::addGridToImage<T>(const kefSimpleImage<T>*, int, float);
KEF_FOR_EACH_VOXEL_TYPE(KEF_DECLARE_PROJECTIONS)
#undef KEF_DECLARE_PROJECTIONS

extern template std::unique_ptr<kefSimpleImage<float>>
kefAdvancedImageAlgorithms::backProjectImage<float>(const kefSimpleImage<float>*,
                                                    const kefSimpleImage<float>*, int, int, int,
                                                    float, int);

#endif
