/*
 * Prints an image's grid and value range for the debug transcript, and instantiates the three
 * preparation templates for each listed voxel type. With debug on, those templates reach
 * print_image through printSummary after extraction, smoothing, resampling or reslicing, and
 * normalization; it ends no line, so the caller can append to it.
 */
#include "imaging/kefRegistrationPreparation.h"

#include <iostream>

void kefImageAlgorithms::print_image(const int* dims, const float* spacing, const double* range) {
  std::cout.precision(3);
  std::cout << " dim=(" << dims[0] << "," << dims[1] << "," << dims[2] << ") spa=(";
  // Fixed notation and the precision of 3 stay set on std::cout after the return, so later floats
  // in the transcript follow them: 0.01 then prints as 0.010.
  std::cout << std::fixed;
  std::cout << spacing[0] << "," << spacing[1] << "," << spacing[2] << ")";
  std::cout << " rng=(" << range[0] << ":" << range[1] << ") ";
}

#define KEF_INSTANTIATE_PREPARATION(T)                                                            \
  template std::unique_ptr<kefSimpleImage<short>>                                                 \
  kefImageAlgorithms::prepareImageForRegistration<T>(const kefSimpleImage<T>*, int, int, float,   \
                                                     float, int, int, std::string, int);          \
  template std::unique_ptr<kefSimpleImage<T>>                                                     \
  kefImageAlgorithms::prepareImageForRegistrationExtractFrameAndSmooth<T>(                        \
      const kefSimpleImage<T>*, const float*, int, std::string, int);                             \
  template std::unique_ptr<kefSimpleImage<short>>                                                 \
  kefImageAlgorithms::prepareAndResliceImageForRegistration<T>(                                   \
      const kefSimpleImage<T>*, kefAbstractTransformation*, const int*, const float*, int, int,   \
      float, int, int, std::string, int);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_PREPARATION)
#undef KEF_INSTANTIATE_PREPARATION
