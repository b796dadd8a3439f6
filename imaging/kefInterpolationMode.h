// The interpolation an algorithm samples with. Hosts give it as a number
// ("interpolation": 0 nearest, 3 cubic, anything else linear); the export
// turns that number into this enum once, and the algorithms only ever see
// the enum.
#ifndef KEF_INTERPOLATION_MODE_H
#define KEF_INTERPOLATION_MODE_H

enum class kefInterpolationMode { nearest, linear, cubic };

// 0 nearest, 3 cubic, every other code linear.
constexpr kefInterpolationMode kefInterpolationFromCode(int code) {
  return code == 0 ? kefInterpolationMode::nearest
                   : (code == 3 ? kefInterpolationMode::cubic : kefInterpolationMode::linear);
}

// The code hosts see in debug lines: 0, 1 or 3.
constexpr int kefInterpolationCode(kefInterpolationMode mode) {
  return mode == kefInterpolationMode::nearest ? 0 : (mode == kefInterpolationMode::cubic ? 3 : 1);
}

#endif
