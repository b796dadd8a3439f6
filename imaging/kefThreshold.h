// Band thresholding from any voxel type T into any voxel type U, with
// optional replacement of the voxels inside and outside the band.
#ifndef KEF_THRESHOLD_H
#define KEF_THRESHOLD_H

#include <memory>

#include "core/kefSimpleImage.h"
#include "core/kefVoxelTypes.h"

class kefThreshold {
 public:
  // thresholds: low, high (the band [low, high], both ends included, tested
  // exactly against the voxel value); replace and values: index 0 for the
  // voxels outside the band, index 1 for those inside. A voxel that is not
  // replaced is converted to U. With neither switch set the conversion
  // report is printed on standard output. Never returns an empty pointer;
  // a failed allocation throws kefAllocationError.
  template <class T, class U>
  static std::unique_ptr<kefSimpleImage<U>> thresholdImage(kefSimpleImage<T>* input,
                                                           const float* thresholds,
                                                           const int* replace, const U* values);
};

// The 64 pairs are compiled once, in the kefThreshold_*.cpp units.

#endif
