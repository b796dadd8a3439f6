// Definition of kefImageAlgorithms::shiftScaleImage; included only by the
// units that instantiate the 64 type pairs (kefShiftScale_*.cpp).
#ifndef KEF_SHIFT_SCALE_IMPL_H
#define KEF_SHIFT_SCALE_IMPL_H

#include <algorithm>
#include <cstdint>

#include "core/kefConvert.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

template <class T, class U>
std::unique_ptr<kefSimpleImage<U>> kefImageAlgorithms::shiftScaleImage(const kefSimpleImage<T>* input,
                                                                       double shift, double scale) {
  auto result = std::make_unique<kefSimpleImage<U>>("threshold_result");
  result->allocate(input->getDimensions(), input->getSpacing());
  U* out = result->getData();
  // 0 for data that fall short of the dimensions: nothing is read then.
  const int64_t count = kefImageDetail::elementCount(input);
  if (count < result->getLength()) std::fill_n(out, result->getLength(), U(0));
  const T* in = input->getData();
  for (int64_t i = 0; i < count; i++)
    out[i] = kefConvert::value<U>((static_cast<double>(in[i]) + shift) * scale);
  return result;
}

#define KEF_INSTANTIATE_SHIFT_SCALE(T, U)                                                 \
  template std::unique_ptr<kefSimpleImage<U>> kefImageAlgorithms::shiftScaleImage<T, U>( \
      const kefSimpleImage<T>*, double, double);

#endif
