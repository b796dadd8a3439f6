// The library's one rule for turning a number into an element type: every
// store into an integer voxel, every element conversion goes through here.
#ifndef KEF_CONVERT_H
#define KEF_CONVERT_H

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace kefConvert {

// Floating point to integer: NaN gives 0; otherwise truncate toward zero,
// saturate to the signed 64-bit range and keep the low bits of the target,
// as integer-to-integer conversion does. Everything else is a plain C++
// conversion (integers wrap to the low bits, doubles round to float).
template <class Out, class In>
inline Out value(In v) {
  if constexpr (std::is_floating_point_v<In> && std::is_integral_v<Out>) {
    double d = static_cast<double>(v);
    if (!(d == d)) return Out(0);
    int64_t i;
    if (d >= 9223372036854775807.0) i = INT64_MAX;
    else if (d <= -9223372036854775808.0) i = INT64_MIN;
    else i = static_cast<int64_t>(d);  // truncates toward zero
    return static_cast<Out>(static_cast<uint64_t>(i));
  } else {
    return static_cast<Out>(v);
  }
}

// Interpolated values stored into integer types round to nearest with
// halves away from zero, so negative images survive an identity reslice.
template <class Out>
inline Out rounded(double v) {
  if constexpr (std::is_integral_v<Out>) {
    return value<Out>(v >= 0.0 ? v + 0.5 : v - 0.5);
  } else {
    return static_cast<Out>(v);
  }
}

}  // namespace kefConvert

#endif
