// Whether two images, of any voxel types, lie on one voxel grid so that an
// algorithm may walk both with a single voxel index.
#ifndef KEF_IMAGE_GEOMETRY_H
#define KEF_IMAGE_GEOMETRY_H

#include "core/kefSimpleImage.h"

class kefImageGeometry {
 public:
  // 1 when the dimensions agree exactly and the summed absolute spacing
  // difference is at most 0.01; otherwise 0 after one line on standard error.
  // fullComparison 0 looks at x, y, z only, so a time series passes against
  // a single-volume mask; any other value compares all five entries.
  template <class T, class S>
  static int doImagesHaveSameSize(const kefSimpleImage<T>* first, const kefSimpleImage<S>* second,
                                  int fullComparison) {
    if (first == nullptr || second == nullptr) return compareGeometry(nullptr, nullptr, nullptr, nullptr, 0);
    return compareGeometry(first->getDimensions(), first->getSpacing(), second->getDimensions(),
                           second->getSpacing(), fullComparison);
  }

  // The type-free core; null arrays mean a missing image.
  static int compareGeometry(const int* dims1, const float* spacing1, const int* dims2,
                             const float* spacing2, int fullComparison);
};

#endif
