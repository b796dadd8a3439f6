// The projections on the 256^3 float bench input: the surface projection
// with the export's defaults (along y, sigma 1, threshold 0.05, gradsigma 1,
// window 5) and the maximum intensity projection with sigma 1. The peers
// (bench/peers_scipy.py, "project_surface" and "project_mip") run the same
// steps with scipy.ndimage and numpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "bench/kefBenchImage.h"
#include "projection/kefAdvancedImageAlgorithms.h"

namespace {

using kefBench::kVoxels;

// The projections print their progress on standard output, where the
// benchmark writes its JSON: keep the lines out of it.
class QuietOutput {
 public:
  QuietOutput() : saved(std::cout.rdbuf(sink.rdbuf())) {}
  ~QuietOutput() { std::cout.rdbuf(saved); }

 private:
  std::ostringstream sink;
  std::streambuf* saved;
};

void project(benchmark::State& state, int domip) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  for (auto _ : state) {
    QuietOutput quiet;
    auto view = kefAdvancedImageAlgorithms::projectImage<float>(&input, domip, 1, 0, 0, 1.0f, 0.05f, 1.0f, 5);
    benchmark::DoNotOptimize(view->getData());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_ProjectSurfaceDefaults(benchmark::State& state) { project(state, 0); }
void BM_ProjectMipSigma1(benchmark::State& state) { project(state, 1); }

}  // namespace

KEF_BENCHMARK_BEST_OF_FIVE(BM_ProjectSurfaceDefaults);
KEF_BENCHMARK_BEST_OF_FIVE(BM_ProjectMipSigma1);
