// Median normalization and shift-and-scale (float into unsigned char) of
// the bench input, for bench/compare beside numpy's np.partition at the
// three ranks and astype.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/kefBenchInputs.h"
#include "imaging/kefImageAlgorithms.h"

namespace {

using kefBench::kSide;
using kefBench::kVoxels;

const kefSimpleImage<float>& inputImage() {
  static std::unique_ptr<kefSimpleImage<float>> image = [] {
    auto img = std::make_unique<kefSimpleImage<float>>("bench_input");
    const int dims[5] = {kSide, kSide, kSide, 1, 1};
    const float spacing[5] = {1, 1, 1, 1, 1};
    img->allocate(dims, spacing);
    kefBench::fillInput(img->getData(), kSide);
    return img;
  }();
  return *image;
}

// The result is allocated by every call, as the library does for a caller.
void BM_MedianNormalize(benchmark::State& state) {
  const kefSimpleImage<float>& input = inputImage();
  for (auto _ : state) {
    auto normalized = kefImageAlgorithms::medianNormalizeImage(&input, 0);
    benchmark::DoNotOptimize(normalized->getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_ShiftScaleFloatToUchar(benchmark::State& state) {
  const kefSimpleImage<float>& input = inputImage();
  for (auto _ : state) {
    auto scaled = kefImageAlgorithms::shiftScaleImage<float, unsigned char>(
        &input, kefBench::kShiftScaleShift, kefBench::kShiftScaleScale);
    benchmark::DoNotOptimize(scaled->getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

}  // namespace

BENCHMARK(BM_MedianNormalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftScaleFloatToUchar)->Unit(benchmark::kMillisecond);
