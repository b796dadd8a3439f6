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

#include "bench/kefBenchImage.h"
#include "core/kefMatrixTransformation.h"
#include "imaging/kefImageAlgorithms.h"

namespace {

using kefBench::kSide;
using kefBench::kVoxels;

std::unique_ptr<kefMatrixTransformation> affine() {
  float m[4][4];
  kefBench::affineMatrix(m);
  auto transformation = std::make_unique<kefMatrixTransformation>("bench_affine");
  transformation->setMatrix(m);
  return transformation;
}

// Shared body of the three reslice benchmarks, which differ only in the interpolation code. The
// input, the matrix and the output grid are prepared ahead of the loop, so their cost stays out of
// the time.
void reslice(benchmark::State& state, int interpolation) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  auto transformation = affine();
  kefSimpleImage<float> output("bench_output");
  output.allocate(input.getDimensions(), input.getSpacing());
  for (auto _ : state) {
    // Both ends are voxel indices, the upper one the last voxel of its axis. The array is set anew
    // in each pass, so every call is given the whole image whatever the previous one did with it.
    int bounds[6] = {0, kSide - 1, 0, kSide - 1, 0, kSide - 1};
    kefImageAlgorithms::resliceImageWithBounds(&input, &output, transformation.get(), bounds,
                                               kefInterpolationFromCode(interpolation), 0.0);
    // The two calls work as a pair: the first lets the output pointer escape, the second makes the
    // compiler assume that the memory behind it is read. Without them the writes could be dropped
    // as unused.
    benchmark::DoNotOptimize(output.getData());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_ResliceNearest(benchmark::State& state) { reslice(state, 0); }
void BM_ResliceLinear(benchmark::State& state) { reslice(state, 1); }
// The codes are not consecutive: cubic is 3, after 0 for nearest and 1 for linear.
void BM_ResliceCubic(benchmark::State& state) { reslice(state, 3); }

void BM_GaussianSmoothSigma2(benchmark::State& state) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  kefSimpleImage<float> output("bench_output");
  output.allocate(input.getDimensions(), input.getSpacing());
  const float sigmas[3] = {2, 2, 2};
  // Filled for the caller by the smoothing call; the benchmark itself does not read it.
  float outsigmas[3];
  for (auto _ : state) {
    kefImageAlgorithms::gaussianSmoothImage(&input, &output, sigmas, outsigmas, 0, 1.5f, kefBorder::clampToEdge);
    benchmark::DoNotOptimize(output.getData());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_GradientSigma2(benchmark::State& state) {
  const kefSimpleImage<float>& input = kefBench::inputImage();
  kefSimpleImage<float> output("bench_output");
  // Three frames in the fourth dimension, so the output holds three times as many values as the
  // input.
  const int dims[5] = {kSide, kSide, kSide, 3, 1};
  output.allocate(dims, input.getSpacing());
  const float sigmas[3] = {2, 2, 2};
  float outsigmas[3];
  for (auto _ : state) {
    kefImageAlgorithms::gradientImage(&input, &output, sigmas, outsigmas, 0, 1.5f);
    benchmark::DoNotOptimize(output.getData());
    benchmark::ClobberMemory();
  }
  // Counts input voxels, not the three output values for each, so the rate can be set directly
  // beside that of the smoothing.
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

}  // namespace

KEF_BENCHMARK_BEST_OF_FIVE(BM_ResliceNearest);
KEF_BENCHMARK_BEST_OF_FIVE(BM_ResliceLinear);
KEF_BENCHMARK_BEST_OF_FIVE(BM_ResliceCubic);
KEF_BENCHMARK_BEST_OF_FIVE(BM_GaussianSmoothSigma2);
KEF_BENCHMARK_BEST_OF_FIVE(BM_GradientSigma2);
