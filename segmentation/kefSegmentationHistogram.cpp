// The histogram the mixture fit runs on, and the starting class parameters.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "core/kefUtil.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"
#include "segmentation/kefImageSegmentationAlgorithms.h"

namespace {

constexpr int kMinBins = 4;
constexpr int kMaxBins = 1024;

// Minimum and maximum of the finite elements, scanned from element 0;
// -1 and -2 when there is none.
template <class T>
void plainRange(const T* data, int64_t n, double& low, double& high) {
  bool any = false;
  low = -1.0;
  high = -2.0;
  for (int64_t i = 0; i < n; i++) {
    if (!kefImageDetail::isFiniteVoxel(data[i])) continue;
    const double x = static_cast<double>(data[i]);
    if (!any) {
      low = high = x;
      any = true;
    } else if (x > high) {
      high = x;
    } else if (x < low) {
      low = x;
    }
  }
}

// The whole-number width of the range in float, truncated; as a double so
// that no range, however wide, overflows it.
double rangeWidth(float origin, float high) {
  const float w = high - origin + 1.0f;
  if (std::isnan(w)) return 0.0;
  if (std::isinf(w)) return w > 0 ? 1e30 : -1e30;
  return std::trunc(static_cast<double>(w));
}

// The smallest whole s >= 2 with s * cap >= width when the requested count
// does not cover the range, else 1: the closed form of stepping s up one at
// a time, whose length would grow with the range.
double binSpacing(double width, double cap) {
  if (!(width > cap) || !(cap > 0)) return 1.0;
  double s = std::ceil(width / cap);
  // The quotient may land one off the whole-number answer; beyond 2^52 a
  // double has no neighbouring whole numbers left to correct to.
  if (s < 4503599627370496.0) {
    if (s > 2.0 && (s - 1.0) * cap >= width) s -= 1.0;
    if (s * cap < width) s += 1.0;
  }
  return std::max(2.0, s);
}

}  // namespace

template <class T>
std::vector<float> kefImageSegmentationAlgorithms::createHistogram(const kefSimpleImage<T>* image,
                                                                   int numbins, int robust, int smooth,
                                                                   float& origin, float& spacing) {
  robust = kefUtil::irange(robust, 0, 1);
  smooth = kefUtil::irange(smooth, 0, 1);
  const int requested = numbins;
  // Below 1 the spacing rule has no answer; one bin is the nearest request.
  if (numbins < 1) numbins = 1;

  const int64_t n = kefImageDetail::elementCount(image);
  const T* data = n > 0 ? image->getData() : nullptr;
  double low = -1.0, high = -2.0;
  if (robust == 1) {
    double range[2] = {0.0, 0.0};
    if (n > 0 && kefImageAlgorithms::imageRobustRange<T>(image, 0.002f, 0.998f, range)) {
      low = range[0];
      high = range[1];
    }
  } else {
    plainRange(data, n, low, high);
  }

  origin = static_cast<float>(low);
  float top = static_cast<float>(high);
  if (std::fabs(static_cast<double>(top) - static_cast<double>(origin)) < 1e-6) top += 1.0f;

  const double width = rangeWidth(origin, top);
  const double cap = std::min(static_cast<double>(numbins), width);
  spacing = static_cast<float>(binSpacing(width, cap));
  const double bins = static_cast<double>(static_cast<float>(width) / spacing) + 0.5;
  const int nb = !(bins >= kMinBins) ? kMinBins : (bins >= kMaxBins ? kMaxBins : static_cast<int>(bins));

  std::cout << "Computing Histogram" << std::endl;
  std::cout << "\t Input Range = " << low << "," << high << " (robust=" << robust << ")" << std::endl;
  std::cout << "\t Numbins " << nb << "(from " << requested << ") origin=" << origin
            << ", spacing=" << spacing << std::endl;
  std::cout << "\t Smoothing histogram = " << smooth << std::endl;

  std::vector<int64_t> counts(nb, 0);
  const double o = origin, s = spacing;
  for (int64_t i = 0; i < n; i++) {
    const double b = (static_cast<double>(data[i]) - o) / s + 0.5;
    // Not a number and everything below the range land in bin 0, everything
    // above it (an infinity included) in the last bin.
    int bin = 0;
    if (b >= static_cast<double>(nb))
      bin = nb - 1;
    else if (b >= 1.0)
      bin = static_cast<int>(b);
    counts[bin]++;
  }

  std::vector<float> histogram(nb);
  if (smooth == 1) {
    static const float kernel[5] = {0.05f, 0.25f, 0.4f, 0.25f, 0.05f};
    for (int i = 0; i < nb; i++) {
      float sum = 0.0f;
      for (int k = -2; k <= 2; k++)
        sum += kernel[k + 2] * static_cast<float>(counts[kefUtil::irange(i + k, 0, nb - 1)]);
      histogram[i] = sum;
    }
  } else {
    for (int i = 0; i < nb; i++) histogram[i] = static_cast<float>(counts[i]);
  }
  return histogram;
}

int kefImageSegmentationAlgorithms::initializeParameters(int numbins, float origin, float spacing,
                                                         int numclasses, std::vector<float>& means,
                                                         std::vector<float>& variances) {
  const float range = static_cast<float>(numbins - 1) * spacing;
  const float top = origin + range;
  std::cout << "Beginning range=" << static_cast<double>(origin) << ":" << static_cast<double>(top)
            << std::endl;
  if (numclasses <= 0) return 1;
  const float classWidth = range / static_cast<float>(numclasses);
  for (int c = 0; c < numclasses; c++) {
    means[c] = static_cast<float>(static_cast<double>(origin) +
                                  (c + 0.5) * static_cast<double>(range) / numclasses);
    variances[c] = classWidth * classWidth;
  }
  return 1;
}

#define KEF_INSTANTIATE_SEGMENTATION_HISTOGRAM(T)                                          \
  template std::vector<float> kefImageSegmentationAlgorithms::createHistogram<T>(          \
      const kefSimpleImage<T>*, int, int, int, float&, float&);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_SEGMENTATION_HISTOGRAM)
