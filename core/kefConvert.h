// The library's one rule for turning a number into an element type: every
// store into an integer voxel, every element conversion goes through here.
#ifndef KEF_CONVERT_H
#define KEF_CONVERT_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kefConvert {

// Floating point to integer saturates: NaN gives 0, a value beyond the
// target's range its nearest limit (so a bright voxel whose single-precision
// sum reaches 2^31 stays the brightest, not the darkest), anything else
// truncates toward zero. Integer to integer keeps the low bits, the plain
// numeric conversion that hosts rely on for reinterpreting types; doubles
// round to float.
template <class Out, class In>
inline Out value(In v) {
  if constexpr (std::is_floating_point_v<In> && std::is_integral_v<Out>) {
    using Limits = std::numeric_limits<Out>;
    const double d = static_cast<double>(v);
    if (!(d == d)) return Out(0);
    // Both limits are exact doubles for every voxel type (and 2^63 for the
    // 64-bit maximum, which is still a safe bound).
    if (d <= static_cast<double>(Limits::min())) return Limits::min();
    if (d >= static_cast<double>(Limits::max())) return Limits::max();
    return static_cast<Out>(d);  // truncates toward zero, now in range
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
