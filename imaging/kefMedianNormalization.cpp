// Median normalization: (v - median) / IQR with the quartiles of the first
// volume, into a float image.
//
// The quartiles are the values a full ascending sort of the first volume's
// numbers (as floats) would put at ranks M/4, M/2 and 3M/4. They are found
// without sorting: one pass counts the values per coarse bin (the top bits
// of an order-preserving key), which names the bin of each rank; a second
// pass copies only the values of those (at most three) bins into the
// output's buffer, and a partial selection (nth_element) among them gives
// the values. The output is overwritten by the normalization afterwards.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <type_traits>
#include <vector>

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

namespace {

// 2^16 bins: fine enough that the bins of the ranks hold few of the values
// of most images, so that gathering them is cheap.
constexpr int kBinShift = 16;
constexpr uint32_t kBins = uint32_t(1) << (32 - kBinShift);
constexpr uint32_t kNaNBin = kBins;  // NaN takes no part in the ranking

// Bins in the order of the floats (−0 just below +0); NaN in a bin of its own.
inline uint32_t binOf(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  const uint32_t key = (u & 0x80000000u) ? ~u : (u | 0x80000000u);
  return v != v ? kNaNBin : key >> kBinShift;
}

struct Quartiles {
  int64_t count = 0;  // the numbers ranked
  int64_t ranks[3] = {0, 0, 0};
  float values[3] = {0, 0, 0};
};

template <class T>
Quartiles firstVolumeQuartiles(const T* volume, int64_t size, float* work) {
  std::vector<int64_t> histogram(kBins + 1, 0);
  for (int64_t i = 0; i < size; i++) histogram[binOf(static_cast<float>(volume[i]))]++;

  Quartiles q;
  q.count = size - histogram[kNaNBin];
  q.ranks[0] = q.count / 4;
  q.ranks[1] = q.count / 2;
  q.ranks[2] = q.count / 4 * 3 + q.count % 4 * 3 / 4;  // (3 * count) / 4, never overflowing
  if (q.count == 0) {
    std::fill_n(q.values, 3, std::numeric_limits<float>::quiet_NaN());
    return q;
  }

  // The bin of each rank, and the numbers in the bins below it.
  uint32_t bins[3];
  int64_t below[3];
  int64_t sum = 0;
  int k = 0;
  for (uint32_t b = 0; b < kBins && k < 3; sum += histogram[b], b++)
    while (k < 3 && q.ranks[k] < sum + histogram[b]) {
      bins[k] = b;
      below[k++] = sum;
    }

  int64_t gathered = 0;
  for (int64_t i = 0; i < size; i++) {
    const float v = static_cast<float>(volume[i]);
    const uint32_t b = binOf(v);
    if (b == bins[0] || b == bins[1] || b == bins[2]) work[gathered++] = v;
  }

  // Ranks among the gathered values: bins are ascending, so below bin k lie
  // the gathered values of the distinct lower bins.
  int64_t local[3];
  for (int j = 0; j < 3; j++) {
    local[j] = q.ranks[j] - below[j];
    for (int m = 0; m < j; m++)
      if (bins[m] < bins[j] && (m == 0 || bins[m] != bins[m - 1])) local[j] += histogram[bins[m]];
  }

  // The median first: everything before it is then no greater and
  // everything after it no smaller, so each outer quartile is selected
  // within its side.
  float* mid = work + local[1];
  std::nth_element(work, mid, work + gathered);
  q.values[0] = q.values[1] = q.values[2] = *mid;
  if (local[0] < local[1]) {
    std::nth_element(work, work + local[0], mid);
    q.values[0] = work[local[0]];
  }
  if (local[2] > local[1]) {
    std::nth_element(mid + 1, work + local[2], work + gathered);
    q.values[2] = work[local[2]];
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

  const T* in = input->getData();
  const Quartiles q = firstVolumeQuartiles(in, kefImageDetail::volumeSize(input), out);
  if (debug) {
    std::cout << "Image Size = " << q.count << " indices=" << q.ranks[0] << ":" << q.ranks[1] << ":"
              << q.ranks[2] << std::endl;
    std::cout << "Image Values = " << q.values[0] << ":" << q.values[1] << ":" << q.values[2] << std::endl;
  }

  // A first volume without numbers leaves median and IQR NaN, and so every
  // voxel; a NaN voxel stays NaN.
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
