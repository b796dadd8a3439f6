// The joint histogram's hot paths, for bench/compare beside numpy
// (bench/kefJointHistogram_numpy.py): a fill of 171^3 pairs with direct
// binning (64 bins) and with interpolated binning at scale 10 (values
// 0..639 on 64 bins), and NMI on 64^2 and 1024^2 bins.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/kefHistogramBenchInputs.h"
#include "registration/kefJointHistogram.h"

namespace {

using kefHistogramBench::kSide;
using kefHistogramBench::kVoxels;

const int kDims[3] = {kSide, kSide, kSide};
// Inclusive index ranges, 0 to 170 on each axis, covering all 5,000,211 pairs.
const int kBounds[6] = {0, kSide - 1, 0, kSide - 1, 0, kSide - 1};

void fillBenchmark(benchmark::State& state, int bins, int scale) {
  // The level count has to match the histogram set up below: values run from 0 to at most bins *
  // scale - 1. With 64 bins, scale 1 makes a value its own bin index, while scale 10 spreads 640
  // levels so that ten of them share the width of one bin.
  const std::vector<short> a = kefHistogramBench::imageA(bins * scale), b = kefHistogramBench::imageB(bins * scale);
  kefJointHistogram h("bench_histogram");
  h.initialize(bins, bins, scale);
  for (auto _ : state) {
    h.fillHistogram(a.data(), b.data(), 1, 1, kDims, kBounds);
    benchmark::DoNotOptimize(h.getnumsamples());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_HistogramFillDirect(benchmark::State& state) { fillBenchmark(state, 64, 1); }
void BM_HistogramFillInterpolated(benchmark::State& state) { fillBenchmark(state, 64, 10); }

void nmiBenchmark(benchmark::State& state, int bins) {
  const std::vector<short> a = kefHistogramBench::imageA(bins), b = kefHistogramBench::imageB(bins);
  kefJointHistogram h("bench_histogram");
  h.initialize(bins, bins, 1);
  // Filled once, outside the timed loop; the iterations then evaluate the same counts. The voxel
  // count plays no part in the loop, so no item rate is reported.
  h.fillHistogram(a.data(), b.data(), 1, 1, kDims, kBounds);
  for (auto _ : state) benchmark::DoNotOptimize(h.computeNMI());
}

void BM_HistogramNMI64(benchmark::State& state) { nmiBenchmark(state, 64); }
void BM_HistogramNMI1024(benchmark::State& state) { nmiBenchmark(state, 1024); }

}  // namespace

BENCHMARK(BM_HistogramFillDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramFillInterpolated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramNMI64)->Unit(benchmark::kMicrosecond);
// 1024^2 bins are 256 times as many as 64^2, hence milliseconds here and microseconds above.
BENCHMARK(BM_HistogramNMI1024)->Unit(benchmark::kMillisecond);
