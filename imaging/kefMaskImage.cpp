// A mask made by thresholding an image at an intensity or at a fraction of
// its range, for the operations that need one when the host gave none.
#include <cmath>
#include <cstdint>

#include "core/kefUtil.h"
#include "imaging/kefImageAlgorithms.h"

template <class T>
std::unique_ptr<kefSimpleImage<unsigned char>> kefImageAlgorithms::createMaskImage(
    const kefSimpleImage<T>* image, float threshold, int absolute, int large) {
  auto mask = std::make_unique<kefSimpleImage<unsigned char>>("mask");
  mask->allocate(image->getDimensions(), image->getSpacing());
  const T* in = image->getData();
  unsigned char* out = mask->getData();
  const int64_t n = image->getLength();

  double t = threshold;
  if (!absolute) {
    // The range of the finite numbers: a NaN first element must not make
    // the whole range NaN, nor one infinite element the threshold infinite
    // (either empties the mask).
    bool found = false;
    double lo = 0.0, hi = 0.0;
    for (int64_t i = 0; i < n; i++) {
      const double v = in[i];
      if (!std::isfinite(v)) continue;
      if (!found) {
        lo = hi = v;
        found = true;
      } else if (v < lo) {
        lo = v;
      } else if (v > hi) {
        hi = v;
      }
    }
    const double f = kefUtil::frange(threshold, 0.0f, 1.0f);
    t = lo + f * (hi - lo);
  }
  const unsigned char on = large ? 100 : 1;
  for (int64_t i = 0; i < n; i++) out[i] = static_cast<double>(in[i]) >= t ? on : 0;
  return mask;
}

template std::unique_ptr<kefSimpleImage<unsigned char>> kefImageAlgorithms::createMaskImage<float>(
    const kefSimpleImage<float>*, float, int, int);
