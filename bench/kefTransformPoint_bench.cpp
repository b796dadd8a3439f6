// Cost of mapping one output voxel, the inner step of reslicing: one call
// of transformPointToVoxel through the base-class pointer.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/kefGridTransformation.h"
#include "core/kefMatrixTransformation.h"

namespace {

std::unique_ptr<kefAbstractTransformation> make(int kind) {
  if (kind == 0) {
    auto m = std::make_unique<kefMatrixTransformation>("m");
    float a[4][4] = {{0.9f, 0.1f, 0, 3}, {-0.1f, 0.9f, 0, 1}, {0, 0, 1.1f, -2}, {0, 0, 0, 1}};
    m->setMatrix(a);
    return m;
  }
  auto g = std::make_unique<kefGridTransformation>("g");
  const int dims[3] = {12, 12, 12};
  const float spacing[3] = {10, 10, 10}, origin[3] = {-5, -5, -5};
  g->initializeGrid(dims, spacing, origin, kind == 1 ? 1 : 0);
  for (int64_t i = 0; i < g->getNumberOfDOF(); i++) g->getData()[i] = 0.01f * float(i % 97);
  return g;
}

void timePoints(benchmark::State& state, int kind) {
  auto t = make(kind);
  const float spacing[3] = {1, 1, 1};
  float in[3] = {0, 0, 0}, out[3];
  for (auto _ : state) {
    in[0] += 0.37f;
    if (in[0] > 100) {
      in[0] = 0;
      in[1] += 1.3f;
    }
    if (in[1] > 100) {
      in[1] = 0;
      in[2] += 0.7f;
    }
    t->transformPointToVoxel(in, out, spacing);
    benchmark::DoNotOptimize(out);
  }
}

// One name a transformation, so that bench/compare can tell them apart.
void BM_TransformPointMatrix(benchmark::State& state) { timePoints(state, 0); }
void BM_TransformPointBSplineGrid(benchmark::State& state) { timePoints(state, 1); }
void BM_TransformPointLinearGrid(benchmark::State& state) { timePoints(state, 2); }

}  // namespace

BENCHMARK(BM_TransformPointMatrix);
BENCHMARK(BM_TransformPointBSplineGrid);
BENCHMARK(BM_TransformPointLinearGrid);
