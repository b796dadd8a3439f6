// The time series of an image: voxel v at time t is value v + t * voxels.
#ifndef KEF_FMRI_SERIES_H
#define KEF_FMRI_SERIES_H

#include <cstdint>

namespace keffMRISeries {

// True when `length` values hold `frames` time points of `voxels` voxels.
// An image with a zero dimension (no components, say) holds none, however
// large the product of its other dimensions.
inline bool holdsSeries(int64_t length, int64_t voxels, int64_t frames) {
  return frames <= 0 || voxels <= 0 || voxels <= length / frames;
}

}  // namespace keffMRISeries

#endif
