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

#include "core/kefMatrixTransformation.h"
#include "imaging/kefImageAlgorithms.h"

namespace {

constexpr int kSide = 256;
constexpr int64_t kVoxels = int64_t(kSide) * kSide * kSide;

// The same formula as the scipy script, so both time the same input.
const kefSimpleImage<float>& inputImage() {
  static std::unique_ptr<kefSimpleImage<float>> image = [] {
    auto img = std::make_unique<kefSimpleImage<float>>("bench_input");
    const int dims[5] = {kSide, kSide, kSide, 1, 1};
    const float spacing[5] = {1, 1, 1, 1, 1};
    img->allocate(dims, spacing);
    float* d = img->getData();
    for (int64_t z = 0; z < kSide; z++)
      for (int64_t y = 0; y < kSide; y++)
        for (int64_t x = 0; x < kSide; x++)
          d[x + kSide * (y + kSide * z)] = static_cast<float>((x * 7 + y * 13 + z * 29) % 251);
    return img;
  }();
  return *image;
}

// Rotation of 10 degrees about z and 5 about x, scale 1.02, about the centre.
// Printed by the scipy script from the same numbers.
std::unique_ptr<kefMatrixTransformation> affine() {
  const double pi = 3.14159265358979323846;
  const double a = 10.0 * pi / 180.0, b = 5.0 * pi / 180.0, s = 1.02, c = 127.5;
  const double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
  float m[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
  for (int r = 0; r < 3; r++) {
    double t = c;
    for (int k = 0; k < 3; k++) {
      double v = 0;
      for (int j = 0; j < 3; j++) v += rz[r][j] * rx[j][k];
      m[r][k] = static_cast<float>(s * v);
      t -= s * v * c;
    }
    m[r][3] = static_cast<float>(t);
  }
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
                                               interpolation, 0.0);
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
    kefImageAlgorithms::gaussianSmoothImage(&input, &output, sigmas, outsigmas, 0, 1.5f, 0);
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
