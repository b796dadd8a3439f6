// The bench input (kefBenchInputs.h) as an image object, made once per
// program, and the registration every 256^3 benchmark uses: the best of
// five repetitions, as the peers take the best of their runs, since the
// machine may be shared.
#ifndef KEF_BENCH_IMAGE_H
#define KEF_BENCH_IMAGE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/kefBenchInputs.h"
#include "core/kefSimpleImage.h"

namespace kefBench {

inline kefSimpleImage<float>& inputImage() {
  static std::unique_ptr<kefSimpleImage<float>> image = [] {
    auto img = std::make_unique<kefSimpleImage<float>>("bench_input");
    const int dims[5] = {kSide, kSide, kSide, 1, 1};
    const float spacing[5] = {1, 1, 1, 1, 1};
    img->allocate(dims, spacing);
    fillInput(img->getData(), kSide);
    return img;
  }();
  return *image;
}

}  // namespace kefBench

#define KEF_BENCHMARK_BEST_OF_FIVE(name)                                                      \
  BENCHMARK(name)                                                                             \
      ->Unit(benchmark::kMillisecond)                                                         \
      ->MinTime(1.0)                                                                          \
      ->Repetitions(5)                                                                        \
      ->ComputeStatistics("min",                                                              \
                          [](const std::vector<double>& v) {                                  \
                            return *std::min_element(v.begin(), v.end());                     \
                          })                                                                  \
      ->ReportAggregatesOnly(true)

#endif
