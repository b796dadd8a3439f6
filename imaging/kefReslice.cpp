/*
 * Instantiates the two reslicers and the resampler for each listed voxel type; the run loops and
 * other templates they call are instantiated along with them and need no entry here.
 */
#include "imaging/kefReslice.h"

// Each parameter list must match its template's declaration exactly, or the instantiation does not
// compile.
#define KEF_INSTANTIATE_RESLICE(T)                                                              \
  template int kefImageAlgorithms::resliceImageWithBounds<T>(                                 \
      const kefSimpleImage<T>*, kefSimpleImage<T>*, kefAbstractTransformation*, int*,         \
      kefInterpolationMode, double);                                                          \
  template int kefImageAlgorithms::resliceImageWithBounds2D<T>(                               \
      const kefSimpleImage<T>*, kefSimpleImage<T>*, kefAbstractTransformation*, int*,         \
      kefInterpolationMode, double);                                                          \
  template std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::resampleImage<T>(           \
      const kefSimpleImage<T>*, const float*, kefInterpolationMode, double,                   \
      kefAbstractTransformation*);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_RESLICE)
#undef KEF_INSTANTIATE_RESLICE
