/*
 * Instantiates the extraction, range and normalization templates for every voxel type in the
 * shared list, so that code which sees only their declarations can link against them.
 */
#include "imaging/kefExtraction.h"

// The signatures repeat those of the header's definitions, so a parameter changed there must be
// changed here too, or the instantiation no longer compiles.
#define KEF_INSTANTIATE_EXTRACTION(T)                                                             \
  template std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::imageExtractFrame<T>(         \
      const kefSimpleImage<T>*, int, int);                                                       \
  template int kefImageAlgorithms::imageExtractSlice<T>(const kefSimpleImage<T>*,               \
                                                        kefSimpleImage<T>*, int, int, int, int); \
  template int kefImageAlgorithms::imageRobustRange<T>(const kefSimpleImage<T>*, float, float,  \
                                                       double*);                                 \
  template std::unique_ptr<kefSimpleImage<short>> kefImageAlgorithms::imageNormalize<T>(        \
      const kefSimpleImage<T>*, float, float, short, double*, const std::string&);              \
  template void kefImageAlgorithms::imageValueRange<T>(const kefSimpleImage<T>*, double*);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_EXTRACTION)
#undef KEF_INSTANTIATE_EXTRACTION
