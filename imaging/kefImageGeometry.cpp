/*
 * Checks two grids for null arrays, then dimensions, then spacing; the first failure prints one
 * line and returns 0.
 */
#include "imaging/kefImageGeometry.h"

#include <cmath>
#include <iostream>

int kefImageGeometry::compareGeometry(const int* dims1, const float* spacing1, const int* dims2,
                                      const float* spacing2, int fullComparison) {
  // A null image reaches this test as four null arrays from doImagesHaveSameSize, so it must
  // precede every read.
  if (dims1 == nullptr || spacing1 == nullptr || dims2 == nullptr || spacing2 == nullptr) {
    std::cerr << "null images in checkimages" << std::endl;
    return 0;
  }
  const int n = fullComparison ? 5 : 3;
  for (int i = 0; i < n; i++) {
    if (dims1[i] != dims2[i]) {
      std::cerr << "Cannot process images that have different dimensions " << std::endl;
      return 0;
    }
  }
  // The tolerance is on the sum, so small differences on several axes add up.
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += static_cast<double>(std::fabs(spacing1[i] - spacing2[i]));
  // Differences of 0.004 on three axes sum to 0.012 and fail, though each alone would pass.
  if (sum > 0.01) {
    std::cerr << "Cannot process images that have different spacing " << std::endl;
    return 0;
  }
  return 1;
}
