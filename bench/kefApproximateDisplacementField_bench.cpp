// The forward fit of a 128^3 field of 1 mm (three Gaussian bumps) on the
// 10 mm grid that approximateDisplacementFieldWASM2 builds (13^3 control
// points, origin -1), with the fitter's defaults. For information beside
// bench/fieldFitting_scipy.py, which solves the same least-squares problem
// with scipy's lsqr on the full field.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "registration/kefApproximateDisplacementField.h"

namespace {

constexpr int kN = 128;

// Centre and sigma are in voxels, which equal millimetres at the field's unit spacing; amplitude
// is the peak displacement along x, y and z.
struct Bump {
  double centre[3], sigma, amplitude[3];
};
const Bump kBumps[] = {{{40, 50, 60}, 15, {2.0, -1.0, 0.5}},
                       {{90, 70, 50}, 12, {-1.5, 1.0, 1.0}},
                       {{60, 100, 80}, 18, {0.5, 1.5, -1.2}}};

std::unique_ptr<kefSimpleImage<float>> bumpField() {
  auto f = std::make_unique<kefSimpleImage<float>>("bench_field");
  const int dims[5] = {kN, kN, kN, 3, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  f->allocate(dims, spacing);
  // The three components are stored as whole volumes one after another, so this is the step from
  // one component of a voxel to the next.
  const int64_t volume = f->getVolumeSize();
  float* d = f->getData();
  for (int k = 0; k < kN; k++)
    for (int j = 0; j < kN; j++)
      for (int i = 0; i < kN; i++) {
        const int64_t v = (int64_t(k) * kN + j) * kN + i;
        double sum[3] = {0, 0, 0};
        for (const Bump& b : kBumps) {
          const double r2 = (i - b.centre[0]) * (i - b.centre[0]) + (j - b.centre[1]) * (j - b.centre[1]) +
                            (k - b.centre[2]) * (k - b.centre[2]);
          // The weight is 1 at the centre and exp(-0.5), about 0.607, one sigma away: 15 voxels
          // from the first bump's centre its x part is about 1.21 instead of 2.
          const double g = std::exp(-r2 / (2 * b.sigma * b.sigma));
          for (int c = 0; c < 3; c++) sum[c] += b.amplitude[c] * g;
        }
        for (int c = 0; c < 3; c++) d[v + c * volume] = static_cast<float>(sum[c]);
      }
  return f;
}

void BM_ForwardFit128(benchmark::State& state) {
  // Built before the loop, so making the field is not timed. Grid setup, fit, evaluation and
  // residual all are.
  auto field = bumpField();
  float residual = 0;
  for (auto _ : state) {
    const int n[3] = {13, 13, 13};
    const float spacing[3] = {10, 10, 10}, origin[3] = {-1, -1, -1};
    // A new grid for each iteration keeps a fit from starting at the result of the previous one.
    kefGridTransformation grid("bench_grid");
    grid.initializeGrid(n, spacing, origin, 1);
    kefApproximateDisplacementField fitter("approx");
    std::ostringstream quiet;
    std::streambuf* old = std::cout.rdbuf(quiet.rdbuf());
    fitter.run(field.get(), &grid, kefApproximateDisplacementFieldSettings());
    // The old buffer must be back before `quiet` is destroyed at the end of the iteration, or
    // std::cout would write to a dead buffer.
    std::cout.rdbuf(old);
    const int dims[3] = {kN, kN, kN};
    auto fitted = grid.computeDisplacementField(dims, field->getSpacing());
    int bounds[6] = {0, kN - 1, 0, kN - 1, 0, kN - 1};
    residual = kefAbstractTransformation::computeDisplacementFieldSSD(fitted.get(), field.get(), bounds, 0);
  }
  state.counters["residual_mm"] = residual;
}
// A fixed count of one stops the library from repeating this long fit to reach its minimum time.
BENCHMARK(BM_ForwardFit128)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
