// The diffusion-tensor pipeline that bench/compare sets against dipy's OLS
// TensorModel fit (which includes the eigen decomposition): the tensor fit
// followed by the eigen system on 96 x 96 x 60 voxels with 30 gradient
// directions, b = 1000. bench/peers_dipy.py builds the same input.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "analysis/kefDTIAlgorithms.h"

namespace {

// One volume is 552,960 voxels, so the series holds 16,588,800 samples: 30 volumes, one per
// direction.
constexpr int kX = 96, kY = 96, kZ = 60, kDirections = 30;
constexpr float kBValue = 1000.0f;

// Directions on a Fibonacci spiral over the upper hemisphere.
Eigen::MatrixXf directions() {
  Eigen::MatrixXf g(kDirections, 3);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int j = 0; j < kDirections; j++) {
    // The half step keeps z strictly between 0 and 1, from 0.983 at j = 0 down to 0.017 at j = 29.
    // Equal steps in z cut the hemisphere into bands of equal area, and r makes each row a unit
    // vector.
    const double z = 1.0 - (j + 0.5) / kDirections;
    const double r = std::sqrt(1.0 - z * z);
    g(j, 0) = static_cast<float>(r * std::cos(j * golden));
    g(j, 1) = static_cast<float>(r * std::sin(j * golden));
    g(j, 2) = static_cast<float>(z);
  }
  return g;
}

// A diagonally dominant (so positive-definite) tensor that varies over the
// volume, in mm^2/s.
void tensorAt(int x, int y, int z, double d[6]) {
  // The array holds the upper triangle row by row. Diagonal entries are at least 0.5e-3 and the
  // two off-diagonal entries of a row add up to at most 0.2e-3 in size, so the eigenvalues stay
  // between 0.3e-3 and 1.3e-3.
  d[0] = (0.5 + 0.1 * (x % 7)) * 1e-3;         // xx
  d[1] = 0.1 * ((x + y) % 3 - 1) * 1e-3;       // xy
  d[2] = 0.1 * ((x + z) % 3 - 1) * 1e-3;       // xz
  d[3] = (0.5 + 0.1 * (y % 5)) * 1e-3;         // yy
  d[4] = 0.1 * ((y + z) % 3 - 1) * 1e-3;       // yz
  d[5] = (0.5 + 0.1 * (z % 3)) * 1e-3;         // zz
}

struct Inputs {
  kefSimpleImage<short> series{"bench_dwi"};
  kefSimpleImage<short> baseline{"bench_t2"};
  // Initialized before the constructor body, which reads g to compute the signals; the benchmarks
  // pass this same matrix to the fit.
  Eigen::MatrixXf g = directions();
  Inputs() {
    const int dims[5] = {kX, kY, kZ, kDirections, 1};
    const int dims1[5] = {kX, kY, kZ, 1, 1};
    const float spacing[5] = {2, 2, 2, 1, 1};
    series.allocate(dims, spacing);
    baseline.allocate(dims1, spacing);
    const int64_t vol = int64_t(kX) * kY * kZ;
    int64_t i = 0;
    for (int z = 0; z < kZ; z++)
      for (int y = 0; y < kY; y++)
        for (int x = 0; x < kX; x++, i++) {
          const double t2 = 1000 + (x + 2 * y + 3 * z) % 200;
          baseline.getData()[i] = static_cast<short>(t2);
          double d[6];
          tensorAt(x, y, z, d);
          for (int j = 0; j < kDirections; j++) {
            const double gx = g(j, 0), gy = g(j, 1), gz = g(j, 2);
            // The quadratic form of the tensor along g; off-diagonal entries count twice because
            // the symmetric tensor stores them once.
            const double q = d[0] * gx * gx + 2 * d[1] * gx * gy + 2 * d[2] * gx * gz +
                             d[3] * gy * gy + 2 * d[4] * gy * gz + d[5] * gz * gz;
            // Volume j starts at j * vol, with x running fastest inside it. A t2 of 1000 and a q
            // of 0.5e-3 give 1000 * exp(-0.5) = 606.5, stored as 607. Over the tensor's range the
            // signals stay between about 270 and 890, so they fit a short and have a finite
            // logarithm.
            series.getData()[i + j * vol] = static_cast<short>(std::lround(t2 * std::exp(-kBValue * q)));
          }
        }
  }
};

Inputs& inputs() {
  // Built on the first call and then shared; the benchmarks call this ahead of their loops, so the
  // build is not timed.
  static Inputs in;
  return in;
}

// The routines print a "dim=" line per call; keep it out of the JSON report.
struct QuietOutput {
  std::ostringstream sink;
  // sink has to be declared before old, whose initializer takes its buffer. The destructor puts
  // the old buffer back while sink still exists.
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
  ~QuietOutput() { std::cout.rdbuf(old); }
};

void BM_TensorFitEigenSystem(benchmark::State& state) {
  Inputs& in = inputs();
  kefSimpleImage<float> tensor("bench_tensor"), eigen("bench_eigen");
  QuietOutput quiet;
  for (auto _ : state) {
    kefDTIAlgorithms::computeTensorFit(&in.series, &in.baseline, nullptr, in.g, kBValue, &tensor);
#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
    kefDTIAlgorithms::computeTensorEigenSystem(&tensor, nullptr, &eigen);
#endif
    benchmark::DoNotOptimize(eigen.getData());
    // Empties the captured text so that it does not grow with the number of iterations.
    quiet.sink.str("");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kX) * kY * kZ);
}
BENCHMARK(BM_TensorFitEigenSystem)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_TensorFit(benchmark::State& state) {
  Inputs& in = inputs();
  kefSimpleImage<float> tensor("bench_tensor");
  QuietOutput quiet;
  for (auto _ : state) {
    kefDTIAlgorithms::computeTensorFit(&in.series, &in.baseline, nullptr, in.g, kBValue, &tensor);
    benchmark::DoNotOptimize(tensor.getData());
    quiet.sink.str("");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kX) * kY * kZ);
}
BENCHMARK(BM_TensorFit)->Unit(benchmark::kMillisecond);

#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
void BM_TensorEigenSystem(benchmark::State& state) {
  Inputs& in = inputs();
  kefSimpleImage<float> tensor("bench_tensor"), eigen("bench_eigen");
  // Has to exist before the fit below, which prints too. That fit runs once, untimed, and only
  // supplies the tensor the loop reads.
  QuietOutput quiet;
  kefDTIAlgorithms::computeTensorFit(&in.series, &in.baseline, nullptr, in.g, kBValue, &tensor);
  for (auto _ : state) {
    kefDTIAlgorithms::computeTensorEigenSystem(&tensor, nullptr, &eigen);
    benchmark::DoNotOptimize(eigen.getData());
    quiet.sink.str("");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kX) * kY * kZ);
}
BENCHMARK(BM_TensorEigenSystem)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
