// One internal iteration (two checkerboard half-sweeps) of the MRF
// relabelling on the 256^3 float bench input with three classes, and of the
// objectmap regularization on the same grid with labels up to 999 (and
// up to 32767). Labels:
// min(2, value / 84) for the MRF (classes 42 +- 28, 125 +- 28, 209 +- 28,
// smoothness 2, noise variance 25); for the objectmap
// (7(x/8) + 131(y/8) + 1031(z/8)) mod 1000 against itself as reference. The peer
// (bench/kefSegmentation_numpy.py) runs a vectorised ICM step with the same
// cost and checkerboard. Single-threaded, as the library is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "bench/kefBenchImage.h"
#include "segmentation/kefImageSegmentationAlgorithms.h"

namespace {

using kefBench::kSide;
using kefBench::kVoxels;

class QuietOutput {
 public:
  QuietOutput() : saved(std::cout.rdbuf(sink.rdbuf())) {}
  ~QuietOutput() { std::cout.rdbuf(saved); }

 private:
  std::ostringstream sink;
  std::streambuf* saved;
};

std::unique_ptr<kefSimpleImage<short>> shortImage(short (*label)(int64_t, int64_t, int64_t, float)) {
  const int dims[5] = {kSide, kSide, kSide, 1, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  auto image = std::make_unique<kefSimpleImage<short>>("bench_labels");
  image->allocate(dims, spacing);
  const float* x = kefBench::inputImage().getData();
  short* out = image->getData();
  for (int64_t z = 0; z < kSide; z++)
    for (int64_t y = 0; y < kSide; y++)
      for (int64_t i = 0; i < kSide; i++) {
        const int64_t v = i + kSide * (y + kSide * z);
        out[v] = label(i, y, z, x[v]);
      }
  return image;
}

short classOf(int64_t, int64_t, int64_t, float value) { return static_cast<short>(std::min(2, static_cast<int>(value) / 84)); }
int regionCount = 1000;
short regionOf(int64_t x, int64_t y, int64_t z, float) {
  return static_cast<short>((7 * (x / 8) + 131 * (y / 8) + 1031 * (z / 8)) % regionCount);
}

void BM_MRFInternalIteration(benchmark::State& state) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  const std::vector<float> means = {42, 125, 209}, variances = {784, 784, 784};
  auto labels = shortImage(classOf);
  std::srand(1);
  for (auto _ : state) {
    QuietOutput quiet;
    kefImageSegmentationAlgorithms::doMaximizationStep<float>(labels.get(), &input, 25.0f, means, variances, -1.0f,
                                                              2.0f, 1, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

// The label count is the argument: the time per voxel must not grow with it.
void BM_ObjectmapInternalIteration(benchmark::State& state) {
  regionCount = static_cast<int>(state.range(0));
  auto reference = shortImage(regionOf);
  auto labels = shortImage(regionOf);
  const std::vector<float> classes(regionCount, 0.0f);
  std::srand(1);
  for (auto _ : state) {
    QuietOutput quiet;
    kefImageSegmentationAlgorithms::doMaximizationStep<short>(labels.get(), reference.get(), 0.0f, classes, classes,
                                                              -1.0f, 2.0f, 1, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

}  // namespace

KEF_BENCHMARK_BEST_OF_FIVE(BM_MRFInternalIteration);
KEF_BENCHMARK_BEST_OF_FIVE(BM_ObjectmapInternalIteration)->Arg(1000)->Arg(32768);
