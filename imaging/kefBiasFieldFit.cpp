// Straight-line fit between two slices for the slice bias field.
#include "imaging/kefBiasFieldAlgorithms.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

namespace {

// Least squares y = a + b x, accumulated in single precision in sample order.
void fitLine(const float* xs, const float* ys, int64_t k, float& a, float& b) {
  float sx = 0.0f, sy = 0.0f, sxx = 0.0f, sxy = 0.0f;
  for (int64_t i = 0; i < k; i++) {
    sx += xs[i];
    sy += ys[i];
    sxx += xs[i] * xs[i];
    sxy += xs[i] * ys[i];
  }
  const float count = static_cast<float>(k);
  const float d = sxx * count - sx * sx;
  a = (sy * sxx - sxy * sx) / d;
  b = (sxy * count - sy * sx) / d;
}

}  // namespace

template <class T>
int64_t kefBiasFieldAlgorithms::computeWeightedImageRatio(const T* x, const T* y, const float* wx,
                                                          const float* wy, int64_t n,
                                                          float threshold, std::vector<float> xs,
                                                          std::vector<float> ys, float& a,
                                                          float& b) {
  if (n < 0) n = 0;
  // The scratch copies are ours; never let a short one be overrun.
  if (static_cast<int64_t>(xs.size()) < n) xs.resize(static_cast<size_t>(n));
  if (static_cast<int64_t>(ys.size()) < n) ys.resize(static_cast<size_t>(n));

  // Widening to double is exact for every voxel type, so the test compares
  // the stored value itself with the threshold.
  const double limit = threshold;
  int64_t count = 0, k = 0;
  for (int64_t l = 0; l < n; l++) {
    if (static_cast<double>(x[l]) > limit && static_cast<double>(y[l]) > limit &&
        kefImageDetail::isFiniteVoxel(x[l]) && kefImageDetail::isFiniteVoxel(y[l])) {
      count++;
      if (wx[l] > 750.0f && wy[l] > 750.0f) {
        xs[k] = static_cast<float>(x[l]);
        ys[k] = static_cast<float>(y[l]);
        k++;
      }
    }
  }
  if (k <= n / 20) {
    a = 0.0f;
    b = 1.0f;
    return count;
  }
  fitLine(xs.data(), ys.data(), k, a, b);
  // Refit after removing the intercept: the slope is what the field uses.
  for (int64_t i = 0; i < k; i++) ys[i] -= a;
  fitLine(xs.data(), ys.data(), k, a, b);
  return count;
}

#define KEF_INSTANTIATE_RATIO(T)                                                              \
  template int64_t kefBiasFieldAlgorithms::computeWeightedImageRatio<T>(                      \
      const T*, const T*, const float*, const float*, int64_t, float, std::vector<float>,     \
      std::vector<float>, float&, float&);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_RATIO)
