// Objectmap regularization: the M-step in objectmap mode against a
// reference map that follows the labels between master iterations.
#include <algorithm>
#include <cstring>
#include <iostream>

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"
#include "segmentation/kefImageSegmentationAlgorithms.h"

std::unique_ptr<kefSimpleImage<short>> kefImageSegmentationAlgorithms::doObjectMapRegularization(
    const kefSimpleImage<short>* objectmap, float smoothness, float convergence, int iterations,
    int internaliterations) {
  auto reference = kefImageAlgorithms::imageExtractFrame<short>(objectmap, 0, 0);
  auto result = std::make_unique<kefSimpleImage<short>>("simpleimage");
  double low = -1.0, high = -2.0;
  int64_t N = 0;
  if (reference) {
    result->allocate(reference->getDimensions(), reference->getSpacing());
    N = reference->getVolumeSize();
    std::memcpy(result->getData(), reference->getData(), static_cast<size_t>(N) * sizeof(short));
    const auto range = std::minmax_element(reference->getData(), reference->getData() + N);
    low = *range.first;
    high = *range.second;
  } else {
    // Without voxels: a result without voxels of the objectmap's geometry.
    int dims[5];
    std::copy_n(objectmap->getDimensions(), 5, dims);
    if (objectmap->getVolumeSize() > 0) dims[3] = dims[4] = 0;
    else dims[3] = dims[4] = 1;
    for (int& d : dims) d = std::max(d, 0);
    result->allocate(dims, objectmap->getSpacing());
  }
  std::cout << "Input Range=" << low << ":" << high << std::endl;

  const int n = std::max(1, static_cast<int>(high)) + 1;
  // Only their length counts in objectmap mode: it names the labels 0 .. n-1.
  const std::vector<float> means(n, 0.0f), variances(n, 0.0f);
  std::cout << std::endl << "___________________________" << std::endl;
  std::cout << "----- Beginning Objectmap Regularization: " << n << ", " << "smoothnes=" << smoothness
            << ", conv=" << convergence << std::endl
            << std::endl;

  for (int i = 1; reference && i <= iterations; i++) {
    std::cout << std::endl << "___ M a s t e r  I t e r a t i o n :" << i << "/" << iterations << std::endl;
    const float p = doMaximizationStep<short>(result.get(), reference.get(), 0.0f, means, variances, convergence,
                                              smoothness, internaliterations, 1);
    if (convergence > p) break;
    // Deliberately i + 1 < iterations: the last master iteration still
    // measures departures from the labels of the one before the previous.
    if (i + 1 < iterations)
      std::memcpy(reference->getData(), result->getData(), static_cast<size_t>(N) * sizeof(short));
  }
  std::cout << std::endl;
  return result;
}
