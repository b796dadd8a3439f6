// The weighted sums every convolution pass is made of: out[i] = the sum
// over the taps t of weight[t] * src[t][i], over whole contiguous runs.
// Portable form for every voxel type; for float an SSE2 form and a
// four-lane AVX form chosen at run time, and a WebAssembly SIMD form in the
// module; all give the same bits (the single-precision products widened and
// added in tap order in double).
#ifndef KEF_WEIGHTED_SUMS_H
#define KEF_WEIGHTED_SUMS_H

#include <algorithm>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A four-lane copy of the float sums for processors with AVX, chosen at run
// time. Not on Windows: GCC there cannot keep 32-byte values on the stack
// aligned.
#if defined(__SSE2__) && defined(__x86_64__) && !defined(_WIN32) && \
    (defined(__GNUC__) || defined(__clang__))
#define KEF_SMOOTHING_AVX 1
#include <immintrin.h>
#endif

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "imaging/kefImageDetail.h"

namespace kefSmoothingDetail {

constexpr int kChunk = 512;

// The product of a weight and an element: single precision, except that a
// double element meets the widened weight in double.
template <class T>
inline double product(float w, T v) {
  if constexpr (std::is_same_v<T, double>)
    return static_cast<double>(w) * v;
  else
    return static_cast<double>(w * static_cast<float>(v));
}

#if defined(__SSE2__)
// The float case with eight sums held in registers across the taps: the
// same single-precision products, widened and added in tap order in double,
// as the portable loop below. Elements before `start` are left alone.
inline void weightedSumFloat(const float* const* src, const float* weight, int taps, int64_t count,
                             float* out, double divisor, int64_t start = 0) {
  int64_t i = start;
  for (; i + 8 <= count; i += 8) {
    __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(),
            a3 = _mm_setzero_pd();
    for (int t = 0; t < taps; t++) {
      const __m128 w = _mm_set1_ps(weight[t]);
      const __m128 p0 = _mm_mul_ps(_mm_loadu_ps(src[t] + i), w);
      const __m128 p1 = _mm_mul_ps(_mm_loadu_ps(src[t] + i + 4), w);
      a0 = _mm_add_pd(a0, _mm_cvtps_pd(p0));
      a1 = _mm_add_pd(a1, _mm_cvtps_pd(_mm_movehl_ps(p0, p0)));
      a2 = _mm_add_pd(a2, _mm_cvtps_pd(p1));
      a3 = _mm_add_pd(a3, _mm_cvtps_pd(_mm_movehl_ps(p1, p1)));
    }
    if (divisor > 0.0) {
      const __m128d d = _mm_set1_pd(divisor);
      a0 = _mm_div_pd(a0, d);
      a1 = _mm_div_pd(a1, d);
      a2 = _mm_div_pd(a2, d);
      a3 = _mm_div_pd(a3, d);
    }
    _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(a0), _mm_cvtpd_ps(a1)));
    _mm_storeu_ps(out + i + 4, _mm_movelh_ps(_mm_cvtpd_ps(a2), _mm_cvtpd_ps(a3)));
  }
  for (; i < count; i++) {
    double acc = 0.0;
    for (int t = 0; t < taps; t++) acc += static_cast<double>(weight[t] * src[t][i]);
    if (divisor > 0.0) acc /= divisor;
    out[i] = static_cast<float>(acc);
  }
}
#endif

#if defined(KEF_SMOOTHING_AVX)
// The same sums sixteen elements at a time in four-lane registers: every
// element sees the very operations of weightedSumFloat (AVX has no fused
// multiply-add), so the results are identical. The rest goes through it.
__attribute__((target("avx"))) inline void weightedSumFloatAvx(const float* const* src,
                                                                const float* weight, int taps,
                                                                int64_t count, float* out,
                                                                double divisor) {
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(),
            a3 = _mm256_setzero_pd();
    for (int t = 0; t < taps; t++) {
      const __m256 w = _mm256_set1_ps(weight[t]);
      const __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(src[t] + i), w);
      const __m256 p1 = _mm256_mul_ps(_mm256_loadu_ps(src[t] + i + 8), w);
      a0 = _mm256_add_pd(a0, _mm256_cvtps_pd(_mm256_castps256_ps128(p0)));
      a1 = _mm256_add_pd(a1, _mm256_cvtps_pd(_mm256_extractf128_ps(p0, 1)));
      a2 = _mm256_add_pd(a2, _mm256_cvtps_pd(_mm256_castps256_ps128(p1)));
      a3 = _mm256_add_pd(a3, _mm256_cvtps_pd(_mm256_extractf128_ps(p1, 1)));
    }
    if (divisor > 0.0) {
      const __m256d d = _mm256_set1_pd(divisor);
      a0 = _mm256_div_pd(a0, d);
      a1 = _mm256_div_pd(a1, d);
      a2 = _mm256_div_pd(a2, d);
      a3 = _mm256_div_pd(a3, d);
    }
    _mm256_storeu_ps(out + i, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(a0)),
                                                   _mm256_cvtpd_ps(a1), 1));
    _mm256_storeu_ps(out + i + 8, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(a2)),
                                                       _mm256_cvtpd_ps(a3), 1));
  }
  _mm256_zeroupper();
  weightedSumFloat(src, weight, taps, count, out, divisor, i);
}

inline bool processorHasAvx() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}
#endif

#if defined(__wasm_simd128__)
// The WebAssembly form of weightedSumFloat: the same single-precision
// products, widened and added in tap order in double, two lanes to a
// register (the 128-bit instructions have no fused multiply-add either).
inline void weightedSumFloatWasm(const float* const* src, const float* weight, int taps,
                                 int64_t count, float* out, double divisor) {
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    v128_t a0 = wasm_f64x2_splat(0.0), a1 = a0, a2 = a0, a3 = a0;
    for (int t = 0; t < taps; t++) {
      const v128_t w = wasm_f32x4_splat(weight[t]);
      const v128_t p0 = wasm_f32x4_mul(wasm_v128_load(src[t] + i), w);
      const v128_t p1 = wasm_f32x4_mul(wasm_v128_load(src[t] + i + 4), w);
      a0 = wasm_f64x2_add(a0, wasm_f64x2_promote_low_f32x4(p0));
      a1 = wasm_f64x2_add(a1, wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(p0, p0, 2, 3, 2, 3)));
      a2 = wasm_f64x2_add(a2, wasm_f64x2_promote_low_f32x4(p1));
      a3 = wasm_f64x2_add(a3, wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(p1, p1, 2, 3, 2, 3)));
    }
    if (divisor > 0.0) {
      const v128_t d = wasm_f64x2_splat(divisor);
      a0 = wasm_f64x2_div(a0, d);
      a1 = wasm_f64x2_div(a1, d);
      a2 = wasm_f64x2_div(a2, d);
      a3 = wasm_f64x2_div(a3, d);
    }
    wasm_v128_store(out + i, wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(a0),
                                                wasm_f32x4_demote_f64x2_zero(a1), 0, 1, 4, 5));
    wasm_v128_store(out + i + 4, wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(a2),
                                                    wasm_f32x4_demote_f64x2_zero(a3), 0, 1, 4, 5));
  }
  for (; i < count; i++) {
    double acc = 0.0;
    for (int t = 0; t < taps; t++) acc += static_cast<double>(weight[t] * src[t][i]);
    if (divisor > 0.0) acc /= divisor;
    out[i] = static_cast<float>(acc);
  }
}
#endif

// out[i] = sum over t of weight[t] * src[t][i] for i < count, sums in double
// in tap order; divided by `divisor` when it is above 0.
template <class T>
void weightedSum(const T* const* src, const float* weight, int taps, int64_t count, T* out,
                 double divisor) {
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, float>) {
#if defined(KEF_SMOOTHING_AVX)
    if (processorHasAvx()) {
      weightedSumFloatAvx(src, weight, taps, count, out, divisor);
      return;
    }
#endif
    weightedSumFloat(src, weight, taps, count, out, divisor);
    return;
  }
#elif defined(__wasm_simd128__)
  if constexpr (std::is_same_v<T, float>) {
    weightedSumFloatWasm(src, weight, taps, count, out, divisor);
    return;
  }
#endif
  double acc[kChunk];
  for (int64_t start = 0; start < count; start += kChunk) {
    const int len = static_cast<int>(std::min<int64_t>(kChunk, count - start));
    for (int i = 0; i < len; i++) acc[i] = 0.0;
    for (int t = 0; t < taps; t++) {
      const T* s = src[t] + start;
      const float w = weight[t];
      for (int i = 0; i < len; i++) acc[i] += product(w, s[i]);
    }
    T* o = out + start;
    if (divisor > 0.0) {
      for (int i = 0; i < len; i++) o[i] = kefImageDetail::truncated<T>(acc[i] / divisor);
    } else {
      for (int i = 0; i < len; i++) o[i] = kefImageDetail::truncated<T>(acc[i]);
    }
  }
}

}  // namespace kefSmoothingDetail

#endif
