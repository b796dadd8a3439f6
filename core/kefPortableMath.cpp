#include "core/kefPortableMath.h"

#include <cstdint>
#include <cstring>
#include <limits>

// A fused multiply-add would change the rounding of the polynomial from one
// build to the next; the ISO C++ mode already keeps GCC from fusing.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace {

// ln 2 split so that k * kLn2High is exact for every binary exponent k of a
// double (the low 21 bits of its significand are zero).
constexpr double kLn2High = 0x1.62e42fee00000p-1;
constexpr double kLn2Low = 0x1.a39ef35793c76p-33;
constexpr double kSqrt2 = 0x1.6a09e667f3bcdp+0;

uint64_t bitsOf(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double fromBits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

}  // namespace

double kefPortableMath::log(double x) {
  if (x != x || x < 0) return std::numeric_limits<double>::quiet_NaN();
  if (x == 0) return -std::numeric_limits<double>::infinity();
  if (x == std::numeric_limits<double>::infinity()) return x;

  // x = 2^k * m with m in [sqrt(2)/2, sqrt(2)).
  int k = 0;
  if (x < std::numeric_limits<double>::min()) {
    x *= 0x1p54;  // a subnormal becomes normal, exactly
    k = -54;
  }
  const uint64_t bits = bitsOf(x);
  k += static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  double m = fromBits((bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL);
  if (m >= kSqrt2) {
    m *= 0.5;
    k += 1;
  }

  // log(1 + f) = 2 atanh(s) = 2s + 2s * T(s^2), s = f / (2 + f), |s| < 0.1716,
  // T(z) = z/3 + z^2/5 + ... ; the terms after z^10/21 lie below 2^-60.
  // With 2s = f - s*f the exact f carries the result and only the small
  // correction s * (f - 2T) is rounded.
  const double f = m - 1.0;  // exact (Sterbenz)
  const double s = f / (2.0 + f);
  const double z = s * s;
  double t = 1.0 / 21;
  t = t * z + 1.0 / 19;
  t = t * z + 1.0 / 17;
  t = t * z + 1.0 / 15;
  t = t * z + 1.0 / 13;
  t = t * z + 1.0 / 11;
  t = t * z + 1.0 / 9;
  t = t * z + 1.0 / 7;
  t = t * z + 1.0 / 5;
  t = t * z + 1.0 / 3;
  t = t * z;
  const double log1pf = f - s * (f - 2.0 * t);
  const double dk = static_cast<double>(k);
  return dk * kLn2High + (log1pf + dk * kLn2Low);
}
