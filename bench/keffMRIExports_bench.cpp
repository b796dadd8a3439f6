// The fMRI exports of bench/compare's goals, through the C interface: the
// GLM of every voxel on all 8 regressors and the Butterworth filter of every
// voxel (the export's defaults), on the 64 x 64 x 32 x 200 series; the
// result block is allocated by the call and freed.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/kefBenchfMRIInputs.h"
#include "interface/quorvex.h"
#include "support/kefEigenUtil.h"

namespace {

using namespace kefBenchfMRI;

// A host's copy of an object's block, from allocate_js_array.
unsigned char* hostBlock(kefDataObject& object) {
  unsigned char* own = object.serialize();
  const int64_t n = object.getRawSize();
  unsigned char* block = allocate_js_array(static_cast<int>(n));
  std::copy(own, own + n, block);
  kefMemoryManagement::release_memory(own, "bench");
  return block;
}

unsigned char* seriesBlock() {
  static unsigned char* block = [] {
    auto image = seriesImage();
    return hostBlock(*image);
  }();
  return block;
}

unsigned char* designBlock() {
  static unsigned char* block = [] {
    auto design_ = kefEigenUtil::createSimpleMatrix(design(), "bench_design");
    return hostBlock(*design_);
  }();
  return block;
}

template <class Call>
void timeCall(benchmark::State& state, Call call) {
  for (auto _ : state) {
    unsigned char* result = call();
    if (result == nullptr) {
      state.SkipWithError("the export returned null");
      break;
    }
    jsdel_array(result);
  }
  state.SetItemsProcessed(state.iterations() * kVoxels);
}

void BM_Export_GLM(benchmark::State& state) {
  timeCall(state, [] { return computeGLMWASM(seriesBlock(), nullptr, designBlock(), "{\"numtasks\": 8}", 0); });
}

void BM_Export_ButterworthImage(benchmark::State& state) {
  timeCall(state, [] { return butterworthFilterImageWASM(seriesBlock(), "{}", 0); });
}

}  // namespace

BENCHMARK(BM_Export_GLM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_ButterworthImage)->Unit(benchmark::kMillisecond);
