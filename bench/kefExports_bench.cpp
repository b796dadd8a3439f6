// The exported operations as a host calls them, through the C interface
// only: blocks in, a JSON text of settings, a result block out and freed.
// bench/wasm/exports_node.js times the same calls on the WebAssembly module
// from Node, so bench/compare can put each beside its native time; the
// tiny-image reslice is the cost of the export frame itself (compare with
// BM_ResliceTinyDirect of kefImageOperations_bench).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/kefBenchInputs.h"
#include "interface/quorvex.h"

namespace {

// A registered float image block of side^3 voxels (the bench input).
unsigned char* imageBlock(int side) {
  const int64_t n = int64_t(side) * side * side;
  unsigned char* block = allocate_js_array(static_cast<int>(56 + 4 * n));
  const int32_t head[4] = {getImageMagicCode(), 16, 40, static_cast<int32_t>(4 * n)};
  const int32_t dims[5] = {side, side, side, 1, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  std::memcpy(block, head, sizeof head);
  std::memcpy(block + 16, dims, sizeof dims);
  std::memcpy(block + 36, spacing, sizeof spacing);
  std::vector<float> voxels(static_cast<size_t>(n));
  kefBench::fillInput(voxels.data(), side);
  std::memcpy(block + 56, voxels.data(), static_cast<size_t>(4 * n));
  return block;
}

// The bench's affine for an image of `side` voxels, as a 4x4 matrix block.
unsigned char* matrixBlock(int side) {
  unsigned char* block = allocate_js_array(88);
  const int32_t head[6] = {getMatrixMagicCode(), 16, 8, 64, 4, 4};
  float m[4][4];
  kefBench::affineMatrix(m, side);
  std::memcpy(block, head, sizeof head);
  std::memcpy(block + 24, m, sizeof m);
  return block;
}

struct Blocks {
  unsigned char* image;
  unsigned char* matrix;
};

const Blocks& bigBlocks() {
  static const Blocks blocks{imageBlock(kefBench::kSide), matrixBlock(kefBench::kSide)};
  return blocks;
}

template <class Call>
void timeCall(benchmark::State& state, Call call, int64_t voxels) {
  for (auto _ : state) {
    unsigned char* result = call();
    if (result == nullptr) {
      state.SkipWithError("the exported call returned null");
      break;
    }
    jsdel_array(result);
  }
  state.SetItemsProcessed(state.iterations() * voxels);
}

void reslice(benchmark::State& state, const char* json) {
  const Blocks& b = bigBlocks();
  timeCall(state, [&] { return resliceImageWASM(b.image, b.matrix, json, 0); }, kefBench::kVoxels);
}

void BM_Export_ResliceNearest(benchmark::State& state) { reslice(state, "{\"interpolation\": 0}"); }
void BM_Export_ResliceLinear(benchmark::State& state) { reslice(state, "{\"interpolation\": 1}"); }
void BM_Export_ResliceCubic(benchmark::State& state) { reslice(state, "{\"interpolation\": 3}"); }

void BM_Export_ResampleLinear(benchmark::State& state) {
  const Blocks& b = bigBlocks();
  timeCall(state, [&] { return resampleImageWASM(b.image, "{\"spacing\": 1.5, \"interpolation\": 1}", 0); },
           kefBench::kVoxels);
}

void smooth(benchmark::State& state, int sigma) {
  const Blocks& b = bigBlocks();
  const std::string json = "{\"sigma\": " + std::to_string(sigma) + "}";
  timeCall(state, [&] { return gaussianSmoothImageWASM(b.image, json.c_str(), 0); }, kefBench::kVoxels);
}

void BM_Export_SmoothSigma1(benchmark::State& state) { smooth(state, 1); }
void BM_Export_SmoothSigma2(benchmark::State& state) { smooth(state, 2); }
void BM_Export_SmoothSigma3(benchmark::State& state) { smooth(state, 3); }

void BM_Export_GradientSigma2(benchmark::State& state) {
  const Blocks& b = bigBlocks();
  timeCall(state, [&] { return gradientImageWASM(b.image, "{\"sigmas\": 2}", 0); }, kefBench::kVoxels);
}

void BM_Export_Normalize(benchmark::State& state) {
  const Blocks& b = bigBlocks();
  timeCall(state,
           [&] {
             return normalizeImageWASM(b.image, "{\"perlow\": 0.01, \"perhigh\": 0.99, \"outmaxvalue\": 1024}", 0);
           },
           kefBench::kVoxels);
}

void BM_Export_MedianNormalize(benchmark::State& state) {
  const Blocks& b = bigBlocks();
  timeCall(state, [&] { return medianNormalizeImageWASM(b.image, 0); }, kefBench::kVoxels);
}

// Float into unsigned char: (x + 2.5) * 0.75, as BM_ShiftScaleFloatToUchar.
void BM_Export_ShiftScaleToUchar(benchmark::State& state) {
  const Blocks& b = bigBlocks();
  timeCall(state,
           [&] { return shiftScaleImageWASM(b.image, "{\"shift\": 2.5, \"scale\": 0.75, \"datatype\": \"uchar\"}", 0); },
           kefBench::kVoxels);
}

// The projections report progress on standard output, where the benchmark
// writes its JSON: keep the lines out of it while they run.
class QuietOutput {
 public:
  QuietOutput() : saved(std::cout.rdbuf(sink.rdbuf())) {}
  ~QuietOutput() { std::cout.rdbuf(saved); }

 private:
  std::ostringstream sink;
  std::streambuf* saved;
};

// The projections with the export's defaults (along y, sigma 1), surface and
// maximum intensity.
void BM_Export_ProjectSurface(benchmark::State& state) {
  const Blocks& b = bigBlocks();
  QuietOutput quiet;
  timeCall(state, [&] { return projectImageWASM(b.image, nullptr, "{}", 0); }, kefBench::kVoxels);
}

void BM_Export_ProjectMip(benchmark::State& state) {
  const Blocks& b = bigBlocks();
  QuietOutput quiet;
  timeCall(state, [&] { return projectImageWASM(b.image, nullptr, "{\"domip\": true}", 0); }, kefBench::kVoxels);
}

void BM_ResliceExportTiny(benchmark::State& state) {
  unsigned char* image = imageBlock(8);
  unsigned char* matrix = matrixBlock(8);
  timeCall(state, [&] { return resliceImageWASM(image, matrix, "{\"interpolation\": 1}", 0); }, 1);
  jsdel_array(image);
  jsdel_array(matrix);
}

}  // namespace

BENCHMARK(BM_Export_ResliceNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_ResliceLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_ResliceCubic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_ResampleLinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_SmoothSigma1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_SmoothSigma2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_SmoothSigma3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_GradientSigma2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_Normalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_MedianNormalize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_ShiftScaleToUchar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_ProjectSurface)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export_ProjectMip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResliceExportTiny)->Unit(benchmark::kMicrosecond);
