// Individualized parcellation (Varlen et al. 2019): a group parcellation of
// K labels adapted to one subject's fMRI time series. Every group parcel
// gets one exemplar voxel, the member whose normalized time series lies
// closest (in total squared distance) to the other members; the exemplars
// then grow competing regions over all parcellated voxels, one face
// neighbour at a time, the next voxel claimed always being the one closest
// to the exemplar whose region reached it.
//
// Time series are centred by the mean over voxels at each frame and scaled
// to unit length; a series that is constant across voxels stays zero.
#ifndef KEF_INDIVIDUALIZED_PARCELLATION_H
#define KEF_INDIVIDUALIZED_PARCELLATION_H

#include <cstdint>
#include <vector>

#include "core/kefSimpleImage.h"

class kefIndividualizedParcellation {
 public:
  kefIndividualizedParcellation() = delete;

  // fmri: frames 0..T-1 of component 0 are read. group: labels in its first
  // volume (parcel k is label k + 1; 0 and below are not parcellated), on
  // the fMRI grid; its largest value over all elements must be K. output:
  // on the same grid; frame 0 receives the individual labels (0 where no
  // region reached a parcellated voxel), and an output of more frames the
  // exemplars: frame 1 their label, frames 2, 3, 4 (as far as present)
  // their x, y, z. Only component 0 is written, after the whole output has
  // been cleared.
  //
  // Returns 1, or 0 after one line on standard error: other x, y or z, a
  // largest label other than K, no frames, a negative K, no label 1..K in
  // the first volume (K > 0), a non-finite value in the series of a
  // parcellated voxel. A label 1..K that no voxel carries is skipped with
  // one line. Memory that cannot be had throws std::bad_alloc.
  // Progress lines go to standard output.
  static int runIndividualizedParcellation(kefSimpleImage<float>* fmri, kefSimpleImage<short>* group,
                                           kefSimpleImage<short>* output, int numExemplars);

  // The same exemplars; the growth runs in single precision, and the fMRI
  // image's voxels are released once copied: it is left a one-voxel image.
  static int runIndividualizedParcellationFloat(kefSimpleImage<float>* fmri,
                                                kefSimpleImage<short>* group,
                                                kefSimpleImage<short>* output, int numExemplars);

  // x, y, z of a voxel index, for dimensions X = dims[0], Y = dims[1].
  static int computeXYZ(int64_t index, const int* dims, int* xyz);
  // Face-neighbour index offsets -XY, -X, -1, +1, +X, +XY, in this order.
  static int computeMRFIncrements(const int* dims, int64_t* increments);
  static bool ismember(std::vector<int> values, int value);
  // True when some element is false; false for an empty vector.
  static bool isAnyFalse(std::vector<bool>& values);
};

#endif
