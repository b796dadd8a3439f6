// The fMRI benchmarks' input: a 64 x 64 x 32 series of 200 frames whose
// values are 1000 + (7x + 13y + 29z + 11t) mod 251, and a design of 8
// regressors (a constant, Legendre drifts of order 1 to 3, four boxcars of
// periods 20, 30, 40 and 50 frames). bench/fmri_numpy.py builds the same
// numbers.
#ifndef KEF_BENCH_FMRI_INPUTS_H
#define KEF_BENCH_FMRI_INPUTS_H

#include <cstdint>
#include <memory>

#include "analysis/keffMRIAlgorithms.h"
#include "core/kefSimpleImage.h"

namespace kefBenchfMRI {

constexpr int kX = 64, kY = 64, kZ = 32, kFrames = 200, kRegressors = 8;
constexpr int64_t kVoxels = int64_t(kX) * kY * kZ;

inline std::unique_ptr<kefSimpleImage<float>> seriesImage() {
  auto image = std::make_unique<kefSimpleImage<float>>("bench_series");
  const int dims[5] = {kX, kY, kZ, kFrames, 1};
  const float spacing[5] = {3, 3, 3, 2, 1};
  image->allocate(dims, spacing);
  float* d = image->getData();
  for (int64_t t = 0; t < kFrames; t++)
    for (int64_t z = 0; z < kZ; z++)
      for (int64_t y = 0; y < kY; y++)
        for (int64_t x = 0; x < kX; x++)
          d[x + kX * (y + kY * z) + kVoxels * t] = static_cast<float>(1000 + (7 * x + 13 * y + 29 * z + 11 * t) % 251);
  return image;
}

inline Eigen::MatrixXf design() {
  Eigen::MatrixXf x(kFrames, kRegressors);
  const Eigen::MatrixXf drift = keffMRIAlgorithms::createDriftRegressor(kFrames, 3);
  for (int t = 0; t < kFrames; t++) {
    for (int j = 0; j < 4; j++) x(t, j) = drift(t, j);
    for (int j = 0; j < 4; j++) x(t, 4 + j) = static_cast<float>((t / (10 + 5 * j)) % 2);
  }
  return x;
}

}  // namespace kefBenchfMRI

#endif
