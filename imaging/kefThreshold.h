// Band thresholding from any voxel type T into any voxel type U, with
// optional replacement of the voxels inside and outside the band.
#ifndef KEF_THRESHOLD_H
#define KEF_THRESHOLD_H

#include <memory>

#include "core/kefSimpleImage.h"
#include "core/kefVoxelTypes.h"

class kefJSONParameterList;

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

// The settings layer: links the caller's image block (voxel type T) in place,
// reads "low", "high", "replaceout", "replacein", "outvalue" and "invalue"
// from the parsed list, thresholds into type U and returns the result's
// block, registered without an owner; null when the block is not an image.
// A non-zero debug prints the settings in use. The two pointers only choose
// the pair.
template <class T, class U>
unsigned char* thresholdImageTemplate(unsigned char* block, kefJSONParameterList* parameters,
                                      int debug, T*, U*);

// The 64 pairs are compiled once, in the kefThreshold_*.cpp units.

#endif
