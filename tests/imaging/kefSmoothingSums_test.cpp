// The vector forms of the smoothing's weighted sums against the rule they
// implement: each single-precision product widened and added in tap order to
// a double sum from 0, divided by the weight sum when one is given, then
// rounded to float. The forms must agree bit for bit, whatever the run length
// (the vector blocks and the tails) and the tap count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "imaging/kefWeightedSums.h"

namespace {

std::vector<float> reference(const std::vector<const float*>& src, const std::vector<float>& weight,
                             int64_t count, double divisor) {
  std::vector<float> out(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; i++) {
    double acc = 0.0;
    for (size_t t = 0; t < src.size(); t++) acc += static_cast<double>(weight[t] * src[t][i]);
    if (divisor > 0.0) acc /= divisor;
    out[i] = static_cast<float>(acc);
  }
  return out;
}

struct Case {
  int taps;
  int64_t count;
  double divisor;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.taps << " taps, " << c.count << " elements, divisor " << c.divisor;
}

class SmoothingSums : public ::testing::TestWithParam<Case> {};

TEST_P(SmoothingSums, EveryFormFollowsTheRuleBitForBit) {
  const Case c = GetParam();
  std::mt19937 rng(1234 + c.taps * 7 + static_cast<int>(c.count));
  // Magnitudes from 1e-3 to 1e6 and both signs: sums whose float and double
  // roundings differ, so a reordered or fused sum would show.
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-3, 6);
  std::vector<std::vector<float>> lines(c.taps, std::vector<float>(static_cast<size_t>(c.count) + 1));
  std::vector<const float*> src;
  std::vector<float> weight;
  for (int t = 0; t < c.taps; t++) {
    for (float& v : lines[t]) v = mantissa(rng) * std::pow(10.0f, static_cast<float>(exponent(rng)));
    src.push_back(lines[t].data());
    weight.push_back(mantissa(rng));
  }
  const std::vector<float> expected = reference(src, weight, c.count, c.divisor);
  auto same = [&](const std::vector<float>& got) {
    return expected.empty() ||
           std::memcmp(got.data(), expected.data(), expected.size() * sizeof(float)) == 0;
  };

  std::vector<float> got(static_cast<size_t>(c.count));
  kefSmoothingDetail::weightedSum<float>(src.data(), weight.data(), c.taps, c.count, got.data(),
                                         c.divisor);
  EXPECT_TRUE(same(got)) << "weightedSum as dispatched";
#if defined(__SSE2__)
  std::fill(got.begin(), got.end(), 0.0f);
  kefSmoothingDetail::weightedSumFloat(src.data(), weight.data(), c.taps, c.count, got.data(),
                                       c.divisor);
  EXPECT_TRUE(same(got)) << "two-lane form";
#endif
#if defined(KEF_SMOOTHING_AVX)
  if (kefSmoothingDetail::processorHasAvx()) {
    std::fill(got.begin(), got.end(), 0.0f);
    kefSmoothingDetail::weightedSumFloatAvx(src.data(), weight.data(), c.taps, c.count, got.data(),
                                            c.divisor);
    EXPECT_TRUE(same(got)) << "four-lane form";
  }
#endif
#if defined(__wasm_simd128__)
  std::fill(got.begin(), got.end(), 0.0f);
  kefSmoothingDetail::weightedSumFloatWasm(src.data(), weight.data(), c.taps, c.count, got.data(),
                                           c.divisor);
  EXPECT_TRUE(same(got)) << "WebAssembly SIMD form";
#endif
}

// The module is built for engines with WebAssembly SIMD; a build that lost
// the flag would quietly run every loop scalar.
TEST(SmoothingSumsBuild, TheWebAssemblyBuildHasItsVectorForm) {
#if defined(__EMSCRIPTEN__) && !defined(__wasm_simd128__)
  FAIL() << "the WebAssembly build is compiled without -msimd128";
#endif
}

INSTANTIATE_TEST_SUITE_P(Runs, SmoothingSums,
                         ::testing::Values(Case{1, 0, 0.0}, Case{1, 1, 0.0}, Case{3, 7, 0.0},
                                           Case{3, 8, 0.0}, Case{7, 15, 0.0}, Case{7, 16, 0.0},
                                           Case{7, 17, 0.0}, Case{9, 250, 0.0}, Case{9, 250, 0.73},
                                           Case{33, 1000, 0.0}, Case{5, 31, 1.9}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "taps" + std::to_string(info.param.taps) + "_count" +
                                  std::to_string(info.param.count) +
                                  (info.param.divisor > 0.0 ? "_divided" : "");
                         });

}  // namespace
