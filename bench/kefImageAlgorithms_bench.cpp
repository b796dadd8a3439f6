// The image algorithms' hot loops on a 256^3 float image: reslice through an
// affine matrix (nearest, linear, cubic), Gaussian smoothing with sigma 2
// voxels and the gradient. Each reports voxels per second (items).
// bench/kefImageAlgorithms_scipy.py times scipy.ndimage on the same input
// and, given this program's path, runs both side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/kefBenchInputs.h"
#include "core/kefMatrixTransformation.h"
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

std::unique_ptr<kefMatrixTransformation> affine() {
  float m[4][4];
  kefBench::affineMatrix(m);
  auto transformation = std::make_unique<kefMatrixTransformation>("bench_affine");
  transformation->setMatrix(m);
  return transformation;
}

void reslice(benchmark::State& state, int interpolation) {
  const kefSimpleImage<float>& input = inputImage();
  auto transformation = affine();
  kefSimpleImage<float> output("bench_output");
  output.allocate(input.getDimensions(), input.getSpacing());
  for (auto _ : state) {
    int bounds[6] = {0, kSide - 1, 0, kSide - 1, 0, kSide - 1};
    kefImageAlgorithms::resliceImageWithBounds(&input, &output, transformation.get(), bounds,
                                               kefInterpolationFromCode(interpolation), 0.0);
    benchmark::DoNotOptimize(output.getData());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_ResliceNearest(benchmark::State& state) { reslice(state, 0); }
void BM_ResliceLinear(benchmark::State& state) { reslice(state, 1); }
void BM_ResliceCubic(benchmark::State& state) { reslice(state, 3); }

void BM_GaussianSmoothSigma2(benchmark::State& state) {
  const kefSimpleImage<float>& input = inputImage();
  kefSimpleImage<float> output("bench_output");
  output.allocate(input.getDimensions(), input.getSpacing());
  const float sigmas[3] = {2, 2, 2};
  float outsigmas[3];
  for (auto _ : state) {
    kefImageAlgorithms::gaussianSmoothImage(&input, &output, sigmas, outsigmas, 0, 1.5f, kefBorder::clampToEdge);
    benchmark::DoNotOptimize(output.getData());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_GradientSigma2(benchmark::State& state) {
  const kefSimpleImage<float>& input = inputImage();
  kefSimpleImage<float> output("bench_output");
  const int dims[5] = {kSide, kSide, kSide, 3, 1};
  output.allocate(dims, input.getSpacing());
  const float sigmas[3] = {2, 2, 2};
  float outsigmas[3];
  for (auto _ : state) {
    kefImageAlgorithms::gradientImage(&input, &output, sigmas, outsigmas, 0, 1.5f);
    benchmark::DoNotOptimize(output.getData());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

}  // namespace

// The machine is shared: each figure is the best of five repetitions, as
// the scipy script takes the best of its runs.
#define KEF_IMAGE_BENCHMARK(name)                                                             \
  BENCHMARK(name)                                                                             \
      ->Unit(benchmark::kMillisecond)                                                         \
      ->MinTime(1.0)                                                                          \
      ->Repetitions(5)                                                                        \
      ->ComputeStatistics("min",                                                              \
                          [](const std::vector<double>& v) {                                  \
                            return *std::min_element(v.begin(), v.end());                     \
                          })                                                                  \
      ->ReportAggregatesOnly(true)

KEF_IMAGE_BENCHMARK(BM_ResliceNearest);
KEF_IMAGE_BENCHMARK(BM_ResliceLinear);
KEF_IMAGE_BENCHMARK(BM_ResliceCubic);
KEF_IMAGE_BENCHMARK(BM_GaussianSmoothSigma2);
KEF_IMAGE_BENCHMARK(BM_GradientSigma2);
