// Frame and slice extraction, robust intensity range and normalization.
// Instantiated for the voxel types in kefExtraction.cpp.
#ifndef KEF_EXTRACTION_H
#define KEF_EXTRACTION_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/kefUtil.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

// Copies one volume. Null or empty input gives null, while a frame or component out of range is
// limited to the valid ones instead of failing.
template <class T>
std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::imageExtractFrame(
    const kefSimpleImage<T>* input, int frame, int component) {
  if (input == nullptr || kefImageDetail::elementCount(input) == 0) return nullptr;
  const int* d = input->getDimensions();
  const float* spacing = input->getSpacing();
  frame = kefUtil::irange(frame, 0, d[3] - 1);
  component = kefUtil::irange(component, 0, d[4] - 1);
  int dims[5] = {d[0], d[1], d[2], 1, 1};
  float spc[5];
  for (int i = 0; i < 5; i++) spc[i] = spacing[i];
  auto result = std::make_unique<kefSimpleImage<T>>("extract_frame");
  result->allocate(dims, spc);
  const int64_t V = kefImageDetail::volumeSize(input);
  // Frames vary faster than components: with 5 frames, component 1 and frame 2 start at volume 1 *
  // 5 + 2 = 7.
  const int64_t first = V * (static_cast<int64_t>(component) * d[3] + frame);
  std::memcpy(result->getData(), input->getData() + first, static_cast<size_t>(V) * sizeof(T));
  return result;
}

// Plane 0, 1 or 2 names the axis held fixed. Returns 1 on success and 0, with output untouched,
// when an image is null or the input is empty.
template <class T>
int kefImageAlgorithms::imageExtractSlice(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                                          int plane, int slice, int frame, int component) {
  if (input == nullptr || output == nullptr) return 0;
  if (kefImageDetail::elementCount(input) == 0) return 0;
  const int* d = input->getDimensions();
  const float* s = input->getSpacing();
  frame = kefUtil::irange(frame, 0, d[3] - 1);
  component = kefUtil::irange(component, 0, d[4] - 1);
  plane = kefUtil::irange(plane, 0, 2);

  int dims[5] = {1, 1, 1, 1, 1};
  float spc[5] = {s[0], s[1], s[2], s[3], s[4]};
  // The two in-plane axes move to the front, and the spacing of the fixed axis goes third, so it
  // still tells the distance between slices.
  if (plane == 0) {
    dims[0] = d[1];
    dims[1] = d[2];
    spc[0] = s[1];
    spc[1] = s[2];
    spc[2] = s[0];
  } else if (plane == 1) {
    dims[0] = d[0];
    dims[1] = d[2];
    spc[1] = s[2];
    spc[2] = s[1];
  } else {
    dims[0] = d[0];
    dims[1] = d[1];
  }
  output->allocateIfDifferent(dims, spc);

  const int extent = d[plane];
  // A negative slice asks for the middle one, 4 of 9. This must precede the limiting, which would
  // otherwise turn it into slice 0.
  if (slice < 0) slice = extent / 2;
  slice = kefUtil::irange(slice, 0, extent - 1);

  const int64_t X = d[0], Y = d[1], Z = d[2];
  const T* volume =
      input->getData() + X * Y * Z * (static_cast<int64_t>(component) * d[3] + frame);
  T* out = output->getData();
  if (plane == 0) {
    // One element per input row: a stride of X.
    for (int64_t k = 0; k < Z; k++)
      for (int64_t j = 0; j < Y; j++) out[j + Y * k] = volume[slice + X * (j + Y * k)];
  } else if (plane == 1) {
    for (int64_t k = 0; k < Z; k++)
      std::memcpy(out + X * k, volume + X * (slice + Y * k), static_cast<size_t>(X) * sizeof(T));
  } else {
    std::memcpy(out, volume + X * Y * slice, static_cast<size_t>(X * Y) * sizeof(T));
  }
  return 1;
}

// lo and hi are fractions of the finite voxels. The limits are read from a 256-bin cumulative
// histogram, so they are accurate to about one bin width. Returns 0 with range 0, 0 when no voxel
// is finite.
template <class T>
int kefImageAlgorithms::imageRobustRange(const kefSimpleImage<T>* input, float lo, float hi,
                                         double* range) {
  // lo comes first because the lower bound of hi depends on it; hi stays at least 0.001 above lo.
  lo = kefUtil::frange(lo, 0.0f, 0.999f);
  hi = kefUtil::frange(hi, lo + 0.001f, 1.0f);
  const int64_t n = kefImageDetail::elementCount(input);
  const T* data = input->getData();

  // Non-finite values take no part: they would poison the range and have no
  // histogram bin. The first finite value starts the range, so the loop
  // after it carries no first-value test.
  int64_t first = 0;
  while (first < n && !kefImageDetail::isFiniteVoxel(data[first])) first++;
  if (first == n) {
    range[0] = range[1] = 0.0;
    return 0;
  }
  int64_t count = 1;
  double minimum = static_cast<double>(data[first]), maximum = minimum;
  for (int64_t i = first + 1; i < n; i++) {
    if (!kefImageDetail::isFiniteVoxel(data[i])) continue;
    const double v = static_cast<double>(data[i]);
    minimum = v < minimum ? v : minimum;
    maximum = v > maximum ? v : maximum;
    count++;
  }
  // The full range needs no histogram and gets the exact extremes.
  if (static_cast<double>(lo) < 0.0001 && static_cast<double>(hi) > 0.9999) {
    range[0] = minimum;
    range[1] = maximum;
    return 1;
  }

  // The bins of a block of voxels first, in a loop without branches (a
  // non-finite value goes to bin 256, which is not counted), then the
  // counts.
  const double scale = 255.0 / std::max(0.001, maximum - minimum);
  // The 0.001 floor in scale avoids a division by 0 for a constant image, whose voxels all fall
  // into bin 0.
  int64_t bins[257] = {0};
  constexpr int64_t kBlock = 256;
  int bin[kBlock];
  for (int64_t start = 0; start < n; start += kBlock) {
    const int64_t m = std::min(kBlock, n - start);
    const T* block = data + start;
    for (int64_t i = 0; i < m; i++) {
      const double t = (static_cast<double>(block[i]) - minimum) * scale;
      // NaN fails both comparisons and becomes 0, so c lies in 0 .. 255 for any voxel.
      const double c = t >= 255.0 ? 255.0 : (t > 0.0 ? t : 0.0);
      bin[i] = kefImageDetail::isFiniteVoxel(block[i]) ? static_cast<int>(c) : 256;
    }
    for (int64_t i = 0; i < m; i++) bins[bin[i]]++;
  }

  bool lowSet = false, highSet = false;
  double low = minimum, high = maximum, sum = 0.0;
  for (int i = 0; i < 256; i++) {
    sum += static_cast<double>(bins[i]);
    const double f = sum / static_cast<double>(count);
    // The limit is the lower edge of the first bin whose cumulative share exceeds the fraction:
    // for values 0 to 510, scale is 0.5 and bin 50 gives 100.
    if (!lowSet && f > static_cast<double>(lo)) {
      low = i / scale + minimum;
      lowSet = true;
    }
    // The share never exceeds 1, so hi = 1 leaves the maximum in place.
    if (f > static_cast<double>(hi)) {
      high = i / scale + minimum;
      highSet = true;
      break;
    }
  }
  range[0] = lowSet ? low : minimum;
  range[1] = highSet ? high : maximum;
  return 1;
}

// Maps the robust range linearly onto 0 .. maxv and clips what lies outside. range is an output
// too: it receives the limits used. An image without voxels gives null and leaves range unset.
template <class T>
std::unique_ptr<kefSimpleImage<short>> kefImageAlgorithms::imageNormalize(
    const kefSimpleImage<T>* input, float lo, float hi, short maxValue, double* range,
    const std::string& name) {
  const int64_t n = kefImageDetail::elementCount(input);
  if (n == 0) return nullptr;
  auto result = std::make_unique<kefSimpleImage<short>>(name);
  result->allocate(input->getDimensions(), input->getSpacing());
  imageRobustRange(input, lo, hi, range);
  const double r0 = range[0], width = range[1] - range[0];
  short* out = result->getData();
  // A constant image, or one without finite voxels, has width 0 and would divide by 0 below.
  if (!(width > 0.0)) {
    std::fill_n(out, n, short(0));
    return result;
  }
  const short maxv = maxValue < 16385 ? maxValue : short(16384);
  const double scale = maxv / width;
  const T* data = input->getData();
  // With range 100 to 300 and maxv 1000, scale is 5: 150 maps to 250, and 400 is clipped to a
  // width of 200 and maps to 1000.
  for (int64_t i = 0; i < n; i++) {
    double d = static_cast<double>(data[i]) - r0;
    if (d > width)
      d = width;
    else if (d < 0.0)
      d = 0.0;
    out[i] = kefConvert::value<short>(d * scale + 0.5);  // NaN stores 0
  }
  return result;
}

// Unlike the robust range, infinities count here. An empty image is reported as -1, -2, a low
// above its high, which callers can tell from a real range.
template <class T>
void kefImageAlgorithms::imageValueRange(const kefSimpleImage<T>* input, double* range) {
  const int64_t n = kefImageDetail::elementCount(input);
  if (n == 0) {
    range[0] = -1.0;
    range[1] = -2.0;
    return;
  }
  const T* data = input->getData();
  double low = static_cast<double>(data[0]), high = low;
  for (int64_t i = 1; i < n; i++) {
    const double v = static_cast<double>(data[i]);
    if (v < low) low = v;
    if (v > high) high = v;
  }
  range[0] = low;
  range[1] = high;
}

#endif
