// The fMRI algorithms that bench/compare sets against numpy and
// scipy.signal: the voxel-wise GLM of a 64 x 64 x 32 x 200 series on 8
// regressors, and the Butterworth filter of every voxel's series.
#include <benchmark/benchmark.h>

#include "bench/kefBenchfMRIInputs.h"
#include "support/kefEigenUtil.h"

namespace {

using namespace kefBenchfMRI;

kefSimpleImage<float>& series() {
  static std::unique_ptr<kefSimpleImage<float>> image = seriesImage();
  return *image;
}

// Every beta of every voxel (numtasks = all 8 columns), the result image
// allocated by the call.
void BM_GLM(benchmark::State& state) {
  auto regressors = kefEigenUtil::createSimpleMatrix(design(), "bench_design");
  for (auto _ : state) {
    auto betas = keffMRIAlgorithms::computeGLM(&series(), nullptr, regressors.get(), kRegressors);
    benchmark::DoNotOptimize(betas->getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

// Every voxel's series, low-pass at the export's default settings.
void BM_ButterworthImage(benchmark::State& state) {
  kefSimpleImage<float>& image = series();
  kefSimpleImage<float> output("bench_filtered");
  output.allocate(image.getDimensions(), image.getSpacing());
  for (auto _ : state) {
    keffMRIAlgorithms::butterworthFilterImage(&image, &output, "low", 0.15f, 1.0f);
    benchmark::DoNotOptimize(output.getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

}  // namespace

BENCHMARK(BM_GLM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ButterworthImage)->Unit(benchmark::kMillisecond);
