// Median normalization: (v - median) / IQR with the quartiles of the first
// volume, into a float image.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <type_traits>

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

namespace {

struct Quartiles {
  int64_t count = 0;  // values ranked
  int64_t ranks[3] = {0, 0, 0};
  float values[3] = {0, 0, 0};
};

// The values of ranks count/4, count/2 and 3*count/4 of work[0 .. count),
// which it reorders. After the median's selection everything before it is
// no greater and everything after it no smaller, so the outer quartiles
// are selected within their half: the same values as three selections over
// the whole range, for half the work.
Quartiles selectQuartiles(float* work, int64_t count) {
  Quartiles q;
  q.count = count;
  q.ranks[0] = count / 4;
  q.ranks[1] = count / 2;
  q.ranks[2] = 3 * count / 4;
  if (count == 0) {
    std::fill_n(q.values, 3, std::numeric_limits<float>::quiet_NaN());
    return q;
  }
  float* mid = work + q.ranks[1];
  std::nth_element(work, mid, work + count);
  q.values[1] = *mid;
  q.values[0] = q.values[2] = q.values[1];
  if (q.ranks[0] < q.ranks[1]) {
    std::nth_element(work, work + q.ranks[0], mid);
    q.values[0] = work[q.ranks[0]];
  }
  if (q.ranks[2] > q.ranks[1]) {
    std::nth_element(mid + 1, work + q.ranks[2], work + count);
    q.values[2] = work[q.ranks[2]];
  }
  return q;
}

}  // namespace

template <class T>
std::unique_ptr<kefSimpleImage<float>> kefImageAlgorithms::medianNormalizeImage(const kefSimpleImage<T>* input,
                                                                                int debug) {
  auto result = std::make_unique<kefSimpleImage<float>>("normalized_image");
  result->allocate(input->getDimensions(), input->getSpacing());
  float* out = result->getData();
  const int64_t count = kefImageDetail::elementCount(input);
  if (count == 0) {
    std::fill_n(out, result->getLength(), 0.0f);
    return result;
  }

  // The working copy lives in the output, which the last step overwrites.
  // NaN takes no part in the ranking: its order is undefined, and one NaN
  // would otherwise decide which values end up at the ranks.
  const T* in = input->getData();
  const int64_t volume = kefImageDetail::volumeSize(input);
  int64_t numbers = 0;
  for (int64_t i = 0; i < volume; i++) {
    if constexpr (std::is_floating_point_v<T>) {
      if (in[i] != in[i]) continue;
    }
    out[numbers++] = static_cast<float>(in[i]);
  }
  const Quartiles q = selectQuartiles(out, numbers);
  if (debug) {
    std::cout << "Image Size = " << q.count << " indices=" << q.ranks[0] << ":" << q.ranks[1] << ":"
              << q.ranks[2] << std::endl;
    std::cout << "Image Values = " << q.values[0] << ":" << q.values[1] << ":" << q.values[2] << std::endl;
  }

  const float median = q.values[1];
  float iqr = q.values[2] - q.values[0];
  if (static_cast<double>(iqr) < 0.001) iqr = 0.001f;
  if constexpr (std::is_same_v<T, double>) {
    // Double voxels keep their precision until the quotient.
    const double m = median, r = iqr;
    for (int64_t i = 0; i < count; i++) out[i] = static_cast<float>((in[i] - m) / r);
  } else {
    for (int64_t i = 0; i < count; i++) out[i] = (static_cast<float>(in[i]) - median) / iqr;
  }
  return result;
}

#define KEF_INSTANTIATE_MEDIAN_NORMALIZATION(T)                                                  \
  template std::unique_ptr<kefSimpleImage<float>> kefImageAlgorithms::medianNormalizeImage<T>( \
      const kefSimpleImage<T>*, int);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_MEDIAN_NORMALIZATION)
#undef KEF_INSTANTIATE_MEDIAN_NORMALIZATION
