// One cost evaluation of the linear registration at the finest level of a
// 256^3 pair (171^3 level voxels at 1.5 voxel units): the reslice of the
// 16-bit level target through the matrix, the histogram fill and NMI;
// beside it the reslice of that level image alone, the floor an evaluation
// cannot go below.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/kefBenchImage.h"
#include "core/kefMatrixTransformation.h"
#include "imaging/kefImageAlgorithms.h"
#include "registration/kefLinearImageRegistration.h"

namespace {

struct Level {
  std::unique_ptr<kefLinearImageRegistration> registration;
  std::vector<float> params;
};

// The registration prepared at level 1 (defaults), the target the input
// moved by the bench's affine map, and a rigid parameter vector near it.
Level& level() {
  static Level l = [] {
    Level out;
    kefSimpleImage<float>& input = kefBench::inputImage();
    auto reference = std::shared_ptr<kefSimpleImage<float>>(&input, [](kefSimpleImage<float>*) {});
    float m[4][4];
    kefBench::affineMatrix(m);
    kefMatrixTransformation map("bench_map");
    map.setMatrix(m);
    auto target = std::make_shared<kefSimpleImage<float>>("bench_target");
    target->allocate(input.getDimensions(), input.getSpacing());
    int bounds[6] = {0, kefBench::kSide - 1, 0, kefBench::kSide - 1, 0, kefBench::kSide - 1};
    kefImageAlgorithms::resliceImageWithBounds<float>(&input, target.get(), &map, bounds,
                                                      kefInterpolationMode::linear, 0.0);
    out.registration = std::make_unique<kefLinearImageRegistration>("bench_registration");
    out.registration->setReferenceImage(reference);
    out.registration->setTargetImage(target);
    kefLinearRegistrationParameters p;
    p.debug = 0;
    out.registration->checkInputParameters(p);
    out.registration->initializeLevel(1, nullptr);
    out.params = {1.0f, -2.0f, 0.5f, 4.0f, 1.0f, 9.0f};
    return out;
  }();
  return l;
}

void BM_RegistrationCostEvaluation(benchmark::State& state) {
  Level& l = level();
  for (auto _ : state) benchmark::DoNotOptimize(l.registration->computeValue(l.params));
  state.SetItemsProcessed(state.iterations() * l.registration->getLevelReferenceImage()->getLength());
}

void BM_RegistrationLevelReslice(benchmark::State& state) {
  Level& l = level();
  l.registration->computeValue(l.params);  // leaves the transformation at params
  const kefSimpleImage<short>* target = l.registration->getLevelTargetImage();
  kefSimpleImage<short> out("bench_resliced");
  const kefSimpleImage<short>* grid = l.registration->getLevelReferenceImage();
  out.allocate(grid->getDimensions(), grid->getSpacing());
  float m[4][4];
  l.registration->getInternalTransformation()->getMatrix(m);
  kefMatrixTransformation matrix("bench_matrix");
  matrix.setMatrix(m);
  const int* d = grid->getDimensions();
  for (auto _ : state) {
    int bounds[6] = {0, d[0] - 1, 0, d[1] - 1, 0, d[2] - 1};
    kefImageAlgorithms::resliceImageWithBounds<short>(target, &out, &matrix, bounds, kefInterpolationMode::linear,
                                                      0.0);
    benchmark::DoNotOptimize(out.getData());
  }
  state.SetItemsProcessed(state.iterations() * grid->getLength());
}

}  // namespace

KEF_BENCHMARK_BEST_OF_FIVE(BM_RegistrationCostEvaluation);
KEF_BENCHMARK_BEST_OF_FIVE(BM_RegistrationLevelReslice);
