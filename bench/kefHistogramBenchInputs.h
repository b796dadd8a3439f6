// The image pairs of the joint-histogram benchmarks: 171^3 voxels (the size
// of a registration level of the shared 256^3 input at 1.5 voxel units),
// each value a shell index of the squared distance from a centre, so that
// both images are smooth with long runs of equal values as level images
// are. a from centre (85, 85, 85), b from (80, 90, 88); levels 0 .. L-1.
// bench/kefJointHistogram_numpy.py builds the very same numbers.
#ifndef KEF_HISTOGRAM_BENCH_INPUTS_H
#define KEF_HISTOGRAM_BENCH_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kefHistogramBench {

constexpr int kSide = 171;
constexpr int64_t kVoxels = int64_t(kSide) * kSide * kSide;

inline std::vector<short> shellImage(int cx, int cy, int cz, int levels) {
  auto far = [](int c) { return c > kSide - 1 - c ? c : kSide - 1 - c; };
  const int64_t maxD2 = int64_t(far(cx)) * far(cx) + int64_t(far(cy)) * far(cy) + int64_t(far(cz)) * far(cz);
  std::vector<short> v(static_cast<size_t>(kVoxels));
  size_t k = 0;
  for (int64_t z = 0; z < kSide; z++)
    for (int64_t y = 0; y < kSide; y++)
      for (int64_t x = 0; x < kSide; x++) {
        const int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
        v[k++] = static_cast<short>(d2 * levels / (maxD2 + 1));
      }
  return v;
}

inline std::vector<short> imageA(int levels) { return shellImage(85, 85, 85, levels); }
inline std::vector<short> imageB(int levels) { return shellImage(80, 90, 88, levels); }

}  // namespace kefHistogramBench

#endif
