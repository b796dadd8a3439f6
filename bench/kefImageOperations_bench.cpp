// The library's operations that bench/compare sets against scipy.ndimage and
// ITK: resample, Gaussian smoothing with sigma 1 and 3 voxels, thresholding
// into a mask, robust normalization, the copy that bounds a three-pass
// filter from below, the work of a reslice of a tiny image, median
// normalization and shift-and-scale (float into unsigned char).
// Reslicing, sigma-2 smoothing and the gradient are timed by
// kefImageAlgorithms_bench.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/kefBenchImage.h"
#include "core/kefMatrixTransformation.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefThreshold.h"

namespace {

using kefBench::kSide;
using kefBench::kVoxels;

std::unique_ptr<kefSimpleImage<float>> imageLike(const kefSimpleImage<float>& input, int frames) {
  auto out = std::make_unique<kefSimpleImage<float>>("bench_output");
  int dims[5];
  for (int i = 0; i < 5; i++) dims[i] = input.getDimensions()[i];
  dims[3] = frames;
  out->allocate(dims, input.getSpacing());
  std::memset(out->getData(), 0, static_cast<size_t>(out->getLength()) * sizeof(float));
  return out;
}

// Three whole-image copies through the same buffers a three-pass smoothing
// uses (input -> output -> temporary -> output): the memory traffic floor.
void BM_CopyImageThreeTimes(benchmark::State& state) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  auto output = imageLike(input, 1);
  auto temporary = imageLike(input, 1);
  const size_t bytes = static_cast<size_t>(kVoxels) * sizeof(float);
  for (auto _ : state) {
    std::memcpy(output->getData(), input.getData(), bytes);
    std::memcpy(temporary->getData(), output->getData(), bytes);
    std::memcpy(output->getData(), temporary->getData(), bytes);
    benchmark::DoNotOptimize(output->getData());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void smooth(benchmark::State& state, float sigma) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  auto output = imageLike(input, 1);
  const float sigmas[3] = {sigma, sigma, sigma};
  float used[3];
  for (auto _ : state) {
    kefImageAlgorithms::gaussianSmoothImage(&input, output.get(), sigmas, used, 0,
                                            kefBench::kRadiusFactor, kefBorder::clampToEdge);
    benchmark::DoNotOptimize(output->getData());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
  state.SetLabel("radius " + std::to_string(kefBench::kernelRadius(sigma)));
}

void BM_GaussianSmoothSigma1(benchmark::State& state) { smooth(state, 1.0f); }
void BM_GaussianSmoothSigma3(benchmark::State& state) { smooth(state, 3.0f); }

// Resampling to 1.5 voxel units (171^3), linear; the result is allocated
// by every call, as the library does for a caller.
void BM_ResampleLinear(benchmark::State& state) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  const float spacing[3] = {kefBench::kResampleSpacing, kefBench::kResampleSpacing,
                            kefBench::kResampleSpacing};
  int64_t outVoxels = 0;
  for (auto _ : state) {
    auto result = kefImageAlgorithms::resampleImage(&input, spacing, kefInterpolationMode::linear, 0.0);
    outVoxels = result->getLength();
    benchmark::DoNotOptimize(result->getData());
  }
  state.SetItemsProcessed(state.iterations() * outVoxels);
}

// Band [low, high] to a byte mask of 1 inside and 0 outside.
void BM_ThresholdToMask(benchmark::State& state) {
  kefSimpleImage<float>& input = kefBench::inputImage();
  const float thresholds[2] = {kefBench::kThresholdLow, kefBench::kThresholdHigh};
  const int replace[2] = {1, 1};
  const unsigned char values[2] = {0, 1};
  for (auto _ : state) {
    auto mask = kefThreshold::thresholdImage<float, unsigned char>(&input, thresholds, replace, values);
    benchmark::DoNotOptimize(mask->getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

// Robust range at 1% and 99% from the 256-bin histogram, mapped to 0..1024.
void BM_Normalize(benchmark::State& state) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  double range[2];
  for (auto _ : state) {
    auto normalized = kefImageAlgorithms::imageNormalize(&input, kefBench::kNormalizeLow,
                                                         kefBench::kNormalizeHigh,
                                                         kefBench::kNormalizeMax, range, "normalized");
    benchmark::DoNotOptimize(normalized->getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

// Quartiles of the volume at ranks V/4, V/2, 3V/4, then (x - median) / IQR
// into a new float image.
void BM_MedianNormalize(benchmark::State& state) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  for (auto _ : state) {
    auto normalized = kefImageAlgorithms::medianNormalizeImage(&input, 0);
    benchmark::DoNotOptimize(normalized->getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_ShiftScaleFloatToUchar(benchmark::State& state) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  for (auto _ : state) {
    auto scaled = kefImageAlgorithms::shiftScaleImage<float, unsigned char>(&input, kefBench::kShiftScaleShift,
                                                                             kefBench::kShiftScaleScale);
    benchmark::DoNotOptimize(scaled->getData());
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

// The work of one exported reslice of a tiny image without the export frame
// (kefExports_bench times the exported call).
constexpr int kTiny = 8;

void BM_ResliceTinyDirect(benchmark::State& state) {
  kefSimpleImage<float> input("tiny_input"), output("tiny_output");
  const int dims[5] = {kTiny, kTiny, kTiny, 1, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  input.allocate(dims, spacing);
  output.allocate(dims, spacing);
  kefBench::fillInput(input.getData(), kTiny);
  float m[4][4];
  kefBench::affineMatrix(m, kTiny);
  kefMatrixTransformation transformation("tiny_affine");
  transformation.setMatrix(m);
  for (auto _ : state) {
    int bounds[6] = {0, kTiny - 1, 0, kTiny - 1, 0, kTiny - 1};
    kefImageAlgorithms::resliceImageWithBounds(&input, &output, &transformation, bounds, kefInterpolationMode::linear, 0.0);
    benchmark::DoNotOptimize(output.getData());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}


}  // namespace

BENCHMARK(BM_CopyImageThreeTimes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussianSmoothSigma1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussianSmoothSigma3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThresholdToMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResliceTinyDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MedianNormalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftScaleFloatToUchar)->Unit(benchmark::kMillisecond);
