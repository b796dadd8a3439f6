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

void BM_TransformPointToVoxel(benchmark::State& state) {
  auto t = make(static_cast<int>(state.range(0)));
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

}  // namespace

// 0 matrix, 1 B-spline grid, 2 trilinear grid.
BENCHMARK(BM_TransformPointToVoxel)->Arg(0)->Arg(1)->Arg(2);
