// Cluster numbering (6- and 26-connected), cluster-size filtering and the
// mask morphology at 256^3, on the input bench/clusters_scipy.py times
// scipy.ndimage on (bench/kefClusterBenchInputs.h).
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <vector>

#include "bench/kefClusterBenchInputs.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefSimpleImageSegmentationAlgorithms.h"

namespace {

using kefClusterBench::field;
using kefClusterBench::kVoxels;

// The algorithms print their progress; the benchmark's output stays clean.
class QuietOutput {
 public:
  // Redirects std::cout for the lifetime of the object, so one declared at the top of a loop body
  // silences that iteration and restores the stream at its end, also when an exception unwinds.
  QuietOutput() : previous(std::cout.rdbuf(sink.rdbuf())) {}
  ~QuietOutput() { std::cout.rdbuf(previous); }

 private:
  // Must stay declared before `previous`: members are initialised in this order, and the
  // initialiser of `previous` already uses the sink's buffer.
  std::ostringstream sink;
  std::streambuf* previous;
};

void number(benchmark::State& state, int oneConnected) {
  // The first call anywhere in the program builds the shared input. Fetching it before the loop
  // keeps that cost out of the timing.
  const auto& f = field();
  // Lives outside the loop, so every iteration writes to the same label image, while `sizes`
  // starts empty each time.
  kefSimpleImage<short> labels("bench_labels");
  int64_t clusters = 0;
  for (auto _ : state) {
    QuietOutput quiet;
    std::vector<int64_t> sizes;
    kefImageAlgorithms::createClusterNumberImage<float>(f.smoothed.get(), f.threshold, oneConnected, 0, &labels,
                                                        sizes, 0, 0);
    // The first entry of `sizes` is not counted as a cluster. The label shows the count from the
    // last iteration.
    clusters = static_cast<int64_t>(sizes.size()) - 1;
    benchmark::DoNotOptimize(labels.getData());
  }
  // Lets the library report voxels per second next to the time.
  state.SetItemsProcessed(state.iterations() * kVoxels);
  state.SetLabel(std::to_string(clusters) + " clusters");
}

void BM_ClusterNumber6(benchmark::State& state) { number(state, 1); }
void BM_ClusterNumber26(benchmark::State& state) { number(state, 0); }

void BM_ClusterFilter(benchmark::State& state) {
  const auto& f = field();
  for (auto _ : state) {
    QuietOutput quiet;
    auto out = kefImageAlgorithms::clusterFilter<float>(f.smoothed.get(), 10, f.threshold, 1, 0, 0);
    benchmark::DoNotOptimize(out->getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

// The callers below pass mode 0 to erode, 1 to dilate and 2 for the median.
void morphology(benchmark::State& state, int mode, int radius) {
  const auto& f = field();
  for (auto _ : state) {
    QuietOutput quiet;
    auto out = kefSimpleImageSegmentationAlgorithms::doBinaryMorphology(f.mask.get(), mode, radius, 1);
    benchmark::DoNotOptimize(out->getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_Dilate1(benchmark::State& state) { morphology(state, 1, 1); }
void BM_Dilate5(benchmark::State& state) { morphology(state, 1, 5); }
void BM_Erode1(benchmark::State& state) { morphology(state, 0, 1); }
void BM_Median1(benchmark::State& state) { morphology(state, 2, 1); }

void BM_SeedConnectivity26(benchmark::State& state) {
  const auto& f = field();
  // The first foreground voxel seeds the region.
  int seed[3] = {0, 0, 0};
  const unsigned char* m = f.mask->getData();
  for (int64_t i = 0; i < kVoxels; i++)
    if (m[i]) {
      // Undoes the index x + 256 * (y + 256 * z): voxel 131845 gives x = 5, y = 3 and z = 2. These
      // divisors assume a side of 256, so they must change along with kSide.
      seed[0] = static_cast<int>(i % 256);
      seed[1] = static_cast<int>(i / 256 % 256);
      seed[2] = static_cast<int>(i / 65536);
      break;
    }
  for (auto _ : state) {
    auto out = kefSimpleImageSegmentationAlgorithms::seedConnectivityAlgorithm(f.mask.get(), seed, 0);
    benchmark::DoNotOptimize(out->getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

}  // namespace

BENCHMARK(BM_ClusterNumber6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterNumber26)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dilate1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dilate5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Erode1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Median1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeedConnectivity26)->Unit(benchmark::kMillisecond);
