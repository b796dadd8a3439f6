// The input of the cluster and morphology benchmarks, built the same way by
// bench/clusters_scipy.py: an integer hash of the voxel index scaled to
// [0, 1], smoothed with sigma 1.5 (radius 4, clamped border) and
// thresholded at its mean plus one standard deviation, which leaves about
// 16 % foreground in some ten thousand clusters at 256^3.
#ifndef KEF_CLUSTER_BENCH_INPUTS_H
#define KEF_CLUSTER_BENCH_INPUTS_H

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/kefSimpleImage.h"
#include "imaging/kefImageAlgorithms.h"

namespace kefClusterBench {

constexpr int kSide = 256;
constexpr int64_t kVoxels = int64_t(kSide) * kSide * kSide;

inline uint32_t hashIndex(uint32_t i) {
  uint32_t h = i * 2654435761u;
  h ^= h >> 16;
  h *= 0x45d9f3bu;
  h ^= h >> 16;
  return h;
}

struct Field {
  std::unique_ptr<kefSimpleImage<float>> smoothed;
  std::unique_ptr<kefSimpleImage<unsigned char>> mask;
  float threshold = 0;
};

inline const Field& field() {
  static const Field f = [] {
    Field out;
    const int dims[5] = {kSide, kSide, kSide, 1, 1};
    const float spacing[5] = {1, 1, 1, 1, 1};
    kefSimpleImage<float> raw("bench_hash");
    raw.allocate(dims, spacing);
    for (int64_t i = 0; i < kVoxels; i++)
      raw.getData()[i] = static_cast<float>(hashIndex(static_cast<uint32_t>(i)) & 0xffff) / 65535.0f;
    out.smoothed = std::make_unique<kefSimpleImage<float>>("bench_field");
    out.smoothed->allocate(dims, spacing);
    const float sigmas[3] = {1.5f, 1.5f, 1.5f};
    float used[3];
    // radius trunc(1.5 * 3) = 4, as scipy's truncate=2.5 gives.
    kefImageAlgorithms::gaussianSmoothImage(&raw, out.smoothed.get(), sigmas, used, 0, 3.0f, kefBorder::clampToEdge);
    double sum = 0, squares = 0;
    const float* v = out.smoothed->getData();
    for (int64_t i = 0; i < kVoxels; i++) {
      sum += v[i];
      squares += static_cast<double>(v[i]) * v[i];
    }
    const double mean = sum / kVoxels;
    out.threshold = static_cast<float>(mean + std::sqrt(squares / kVoxels - mean * mean));
    out.mask = std::make_unique<kefSimpleImage<unsigned char>>("bench_mask");
    out.mask->allocate(dims, spacing);
    for (int64_t i = 0; i < kVoxels; i++) out.mask->getData()[i] = v[i] >= out.threshold;
    return out;
  }();
  return f;
}

}  // namespace kefClusterBench

#endif
