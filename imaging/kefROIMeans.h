// Per-label mean time courses of an image under a label image, with the
// voxel count and centroid of every label on request.
#ifndef KEF_ROI_MEANS_H
#define KEF_ROI_MEANS_H

#include <Eigen/Dense>

#include "core/kefSimpleImage.h"
#include "core/kefVoxelTypes.h"

class kefROIMeans {
 public:
  // Column c belongs to label c + 1 (labels 1 .. L, L the largest label),
  // row f to frame f of the first component; with storeCentroids five rows
  // follow: -1, the voxel count and the mean x, y, z voxel index. Labels
  // must lie in -3 .. 999; those below 1 belong to no region. Returns 0,
  // leaving output untouched, when the grids differ or a label is out of
  // range; 1 otherwise (zero columns when no label is positive).
  template <class T>
  static int computeROIMean(kefSimpleImage<T>* image, kefSimpleImage<short>* labels,
                            Eigen::MatrixXf& output, int storeCentroids);
};

#define KEF_DECLARE_ROI_MEAN(T)                                                            \
  extern template int kefROIMeans::computeROIMean<T>(kefSimpleImage<T>*, kefSimpleImage<short>*, \
                                                     Eigen::MatrixXf&, int);
KEF_FOR_EACH_VOXEL_TYPE(KEF_DECLARE_ROI_MEAN)
#undef KEF_DECLARE_ROI_MEAN

#endif
