// Definitions behind kefThreshold.h; included only by the units that
// instantiate the type pairs.
#ifndef KEF_THRESHOLD_IMPL_H
#define KEF_THRESHOLD_IMPL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <type_traits>

#include "core/kefConvert.h"
#include "imaging/kefThreshold.h"

namespace kefThresholdDetail {

// |result - input| in the common arithmetic type of U and T, widened to
// double. Integer pairs: an unsigned 32-bit difference wraps as unsigned
// arithmetic does and is taken as it is; a signed one is formed in 64 bits,
// where it cannot overflow.
template <class T, class U>
inline double absoluteDifference(U result, T input) {
  if constexpr (std::is_same_v<T, double> || std::is_same_v<U, double>) {
    return std::fabs(static_cast<double>(result) - static_cast<double>(input));
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<U, float>) {
    return static_cast<double>(std::fabs(static_cast<float>(result) - static_cast<float>(input)));
  } else if constexpr (std::is_same_v<T, unsigned int> || std::is_same_v<U, unsigned int>) {
    return static_cast<double>(static_cast<uint32_t>(result) - static_cast<uint32_t>(input));
  } else {
    return static_cast<double>(std::llabs(static_cast<int64_t>(result) - static_cast<int64_t>(input)));
  }
}

template <class T, class U>
void printConversionReport(const T* input, const U* result, int64_t count) {
  double sum = 0.0;
  for (int64_t i = 0; i < count; i++) {
    if (i < 10)
      std::cout << "Values (WASM) " << i << ":" << input[i] << " vs " << result[i] << std::endl;
    sum += absoluteDifference(result[i], input[i]);
  }
  std::cout << "Difference post threshold=" << sum << std::endl;
}

}  // namespace kefThresholdDetail

template <class T, class U>
std::unique_ptr<kefSimpleImage<U>> kefThreshold::thresholdImage(kefSimpleImage<T>* input,
                                                                const float* thresholds,
                                                                const int* replace,
                                                                const U* values) {
  auto result = std::make_unique<kefSimpleImage<U>>("threshold_result");
  result->allocate(input->getDimensions(), input->getSpacing());

  const int64_t numVoxels = result->getLength();
  const int64_t count = std::min(input->getLength(), numVoxels);
  const T* in = input->getData();
  U* out = result->getData();
  const U outValue = values[0];
  const U inValue = values[1];
  const bool replaceOut = replace[0] != 0;
  const bool replaceIn = replace[1] != 0;

  // Voxels the input does not hold keep the out value.
  std::fill(out + count, out + numVoxels, outValue);

  // Exact band test: every voxel type but float is held exactly by double,
  // and a float voxel against float thresholds decides the same way.
  using Compare = std::conditional_t<std::is_same_v<T, float>, float, double>;
  const Compare low = static_cast<Compare>(thresholds[0]);
  const Compare high = static_cast<Compare>(thresholds[1]);
  if (replaceIn && replaceOut) {
    // A mask: no voxel keeps its value, so none is converted, and the loop
    // is a branch-free select the compiler vectorizes.
    for (int64_t i = 0; i < count; i++) {
      const Compare v = static_cast<Compare>(in[i]);
      out[i] = (low <= v && v <= high) ? inValue : outValue;
    }
  } else {
    for (int64_t i = 0; i < count; i++) {
      const Compare v = static_cast<Compare>(in[i]);
      const U kept = kefConvert::value<U>(in[i]);
      if (low <= v && v <= high)
        out[i] = replaceIn ? inValue : kept;
      else
        out[i] = replaceOut ? outValue : kept;
    }
  }

  if (!replaceOut && !replaceIn) kefThresholdDetail::printConversionReport(in, out, count);
  return result;
}

#define KEF_INSTANTIATE_THRESHOLD(T, U)                                                  \
  template std::unique_ptr<kefSimpleImage<U>> kefThreshold::thresholdImage<T, U>(        \
      kefSimpleImage<T>*, const float*, const int*, const U*);

#endif
