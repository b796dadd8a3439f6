// addGridToImage<T>: an 8-bit display volume crossed by bright grid planes.
#include <cmath>
#include <limits>

#include "core/kefUtil.h"
#include "imaging/kefImageDetail.h"
#include "projection/kefAdvancedImageAlgorithms.h"

namespace {

// The display scale maps the finite range onto 0 .. 255 / (value + 1); a
// flat image (or one without finite elements) has no range to map and
// shows 0 off the grid.
template <class T>
float displayScale(const T* data, int64_t count, float value, double& minimum) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (int64_t i = 0; i < count; i++) {
    const double v = static_cast<double>(data[i]);
    if (!std::isfinite(v)) continue;
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  minimum = hi >= lo ? lo : 0.0;
  if (!(hi > lo)) return 0.0f;
  return static_cast<float>(255.0 / ((static_cast<double>(value) + 1.0) * (hi - lo)));
}

// Off-grid value: clamped to the byte range before it is stored, and 0
// where the scaled value is not a number.
inline unsigned char displayValue(double x) {
  if (!(x > 0.0)) return 0;
  if (x >= 255.0) return 255;
  return static_cast<unsigned char>(x);
}

}  // namespace

template <class T>
std::unique_ptr<kefSimpleImage<unsigned char>> kefAdvancedImageAlgorithms::addGridToImage(
    const kefSimpleImage<T>* image, int gap, float value) {
  const int* d = image->getDimensions();
  const float* s = image->getSpacing();
  const int64_t count = kefImageDetail::elementCount(image);
  const int g = kefUtil::irange(gap, 4, 16);
  const float v = kefUtil::frange(value, 0.25f, 4.0f);
  const T* data = image->getData();
  double minimum = 0.0;
  const double scale = displayScale(data, count, v, minimum);

  const int dims[5] = {d[0], d[1], d[2], 1, 1};
  const float spacing[5] = {s[0], s[1], s[2], 1.0f, 1.0f};
  auto output = std::make_unique<kefSimpleImage<unsigned char>>("grid_result");
  output->allocate(dims, spacing);
  // An output without voxels has nothing to draw, however long its other
  // sides are.
  if (output->getLength() == 0) return output;
  unsigned char* out = output->getData();
  const int64_t X = d[0], Y = d[1], Z = d[2];
  int64_t e = 0;
  for (int64_t k = 0; k < Z; k++) {
    for (int64_t j = 0; j < Y; j++) {
      const bool gridLine = k % g == 0 || j % g == 0;
      for (int64_t i = 0; i < X; i++, e++) {
        if (gridLine || i % g == 0)
          out[e] = 255;
        else
          out[e] = count > 0 ? displayValue((static_cast<double>(data[e]) - minimum) * scale) : 0;
      }
    }
  }
  return output;
}

#define KEF_INSTANTIATE_GRID_OVERLAY(T)                                   \
  template std::unique_ptr<kefSimpleImage<unsigned char>>                 \
  kefAdvancedImageAlgorithms::addGridToImage<T>(const kefSimpleImage<T>*, int, float);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_GRID_OVERLAY)
#undef KEF_INSTANTIATE_GRID_OVERLAY
