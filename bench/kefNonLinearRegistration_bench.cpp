// One gradient of the grid registration at the finest level of a
// 128 x 128 x 96 pair of 1 mm (85 x 85 x 64 level voxels, cps 20: 6 x 6 x 5
// control points), beside one whole-image evaluation: the gradient's goal
// is at most 0.2 times six whole-image evaluations per control point.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include "registration/kefNonLinearImageRegistration.h"

namespace {

// A textured ellipsoid; the target the same texture shifted by 1.5 mm.
std::shared_ptr<kefSimpleImage<float>> textured(float shift) {
  const int dims[5] = {128, 128, 96, 1, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  auto image = std::make_shared<kefSimpleImage<float>>("bench_image");
  image->allocate(dims, spacing);
  float* v = image->getData();
  for (int k = 0; k < 96; k++)
    for (int j = 0; j < 128; j++)
      for (int i = 0; i < 128; i++) {
        const float x = i - 63.5f - shift, y = j - 63.5f, z = k - 47.5f;
        const float r2 = x * x / 2500.0f + y * y / 1800.0f + z * z / 1300.0f;
        const float texture = std::sin(0.31f * x) * std::cos(0.23f * y + 0.17f * z) + 0.5f * std::sin(0.11f * (x + z));
        *v++ = r2 <= 1.0f ? 100.0f + 25.0f * texture : 0.0f;
      }
  return image;
}

struct Level {
  std::unique_ptr<kefNonLinearImageRegistration> registration;
  std::vector<float> params, gradient;
};

Level& level() {
  static Level l = [] {
    Level out;
    out.registration = std::make_unique<kefNonLinearImageRegistration>("bench_grid_registration");
    out.registration->setReferenceImage(textured(0.0f));
    out.registration->setTargetImage(textured(1.5f));
    kefNonLinearRegistrationParameters p;
    p.debug = 0;
    out.registration->checkInputParameters(p);
    std::cout.setstate(std::ios::failbit);  // the level preparation's lines
    out.registration->prepareLevel(1, 1);
    std::cout.clear();
    const int64_t n = out.registration->getCurrentGrid()->getNumberOfDOF();
    for (int64_t i = 0; i < n; i++) out.params.push_back(0.4f * std::sin(0.7f * static_cast<float>(i)));
    out.gradient.assign(out.params.size(), 0.0f);
    out.registration->setCurrentStepSize(1.5f);
    return out;
  }();
  return l;
}

void BM_GridRegistrationGradient(benchmark::State& state) {
  Level& l = level();
  l.registration->computeValue(l.params);
  for (auto _ : state) benchmark::DoNotOptimize(l.registration->computeGradient(l.params, l.gradient));
  state.counters["control_points"] = static_cast<double>(l.registration->getCurrentGrid()->getNumberOfControlPoints());
}

void BM_GridRegistrationWholeImageEvaluation(benchmark::State& state) {
  Level& l = level();
  for (auto _ : state) benchmark::DoNotOptimize(l.registration->computeValue(l.params));
  state.SetItemsProcessed(state.iterations() * l.registration->getLevelReferenceImage()->getLength());
}

}  // namespace

BENCHMARK(BM_GridRegistrationGradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridRegistrationWholeImageEvaluation)->Unit(benchmark::kMillisecond);
