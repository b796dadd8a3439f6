// Slice-wise bias-field estimation and correction.
//
// A bias field is a float image of one volume in percent: 100 leaves a
// voxel unchanged, 200 halves it. The field along one axis models every
// slice as a straight line of the middle slice's intensities, chained from
// fits between neighbouring slices; edges are kept out of the fits by an
// edge weight image.
//
// All members are static templates over the voxel type, instantiated once
// for the eight voxel types. An image without voxels gives an empty result
// and one line on standard error.
#ifndef KEF_BIAS_FIELD_ALGORITHMS_H
#define KEF_BIAS_FIELD_ALGORITHMS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/kefSimpleImage.h"

class kefBiasFieldAlgorithms {
 public:
  kefBiasFieldAlgorithms() = delete;

  // Edge weights of the first volume: 1000 where the lightly smoothed image
  // is flat, falling towards 0 where its second differences are large.
  // Dimensions (X, Y, Z, 1, 1) with all five spacings of the input.
  template <class T>
  static std::unique_ptr<kefSimpleImage<float>> createWeightImage(const kefSimpleImage<T>* image);

  // Fits y = a + b x over the voxels above `threshold` in both slices whose
  // weights both exceed 750; returns how many voxels were above the
  // threshold in both. Too few samples (at most n / 20) give a = 0, b = 1.
  // The returned intercept is that of a second fit after removing the
  // first one's, so it is zero up to rounding. xs and ys are scratch copies.
  template <class T>
  static int64_t computeWeightedImageRatio(const T* x, const T* y, const float* wx, const float* wy,
                                           int64_t n, float threshold, std::vector<float> xs,
                                           std::vector<float> ys, float& a, float& b);

  // Field along one axis (0 x, 1 y, 2 z; clamped) over the first volume.
  // `threshold` places the intensity threshold between the minimum (0) and
  // the maximum (1) of all finite elements; NaN and infinite voxels take no
  // part in the fits and get the field value 100. Prints its progress on
  // standard output.
  template <class T>
  static std::unique_ptr<kefSimpleImage<float>> computeSliceBiasField(const kefSimpleImage<T>* image,
                                                                      int axis, float threshold);

  // The image, every frame and component, divided by bias / 100 into a new
  // float image; 0 where the field is not positive. Empty when the x, y or z
  // dimensions of the two differ.
  template <class T>
  static std::unique_ptr<kefSimpleImage<float>> biasFieldCorrection(const kefSimpleImage<T>* image,
                                                                    const kefSimpleImage<float>* bias);

  // Fields along x, then y on the x-corrected image, then z on the twice
  // corrected one, combined into one field of the first volume.
  template <class T>
  static std::unique_ptr<kefSimpleImage<float>> computeTripleSliceBiasField(
      const kefSimpleImage<T>* image, float threshold);

 private:
  // True when the first `axes` dimensions are positive and the image holds
  // every element they span.
  template <class T>
  static bool holdsVoxels(const kefSimpleImage<T>* image, int axes) {
    int64_t counts[5];
    for (int i = 0; i < axes; i++) {
      if (image->getDimensions()[i] <= 0) return false;
      counts[i] = image->getDimensions()[i];
    }
    const int64_t n = kefBlock::checkedProduct(counts, axes);
    return n > 0 && image->getData() != nullptr && image->getLength() >= n;
  }
};

#endif
