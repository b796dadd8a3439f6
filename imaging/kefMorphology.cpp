// Erosion, dilation and median of a binary mask over a box cut at the
// border. The foreground count of every box comes from running counts along
// x, then y, then z, which give the same integers as counting each box anew
// in a time that does not depend on the radius.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

#include "core/kefUtil.h"
#include "imaging/kefSimpleImageSegmentationAlgorithms.h"

namespace {

// Along x a window holds at most 11 voxels and an in-plane box 121: bytes
// hold those counts, and halve the memory each pass streams through. Only
// the box counts along z (at most 1331) need 16 bits.
using Count = uint16_t;
using PlaneCount = uint8_t;

// Voxels of the window [i - r, i + r] cut to 0 .. n - 1, for every i.
std::vector<Count> windowWidths(int64_t n, int r) {
  std::vector<Count> w(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) w[i] = static_cast<Count>(std::min(i + r, n - 1) - std::max<int64_t>(i - r, 0) + 1);
  return w;
}

// Foreground voxels of each row's window along x.
void countAlongRows(const unsigned char* in, PlaneCount* out, int64_t X, int64_t rows, int r) {
  for (int64_t row = 0; row < rows; row++) {
    const unsigned char* a = in + row * X;
    PlaneCount* o = out + row * X;
    int sum = 0;
    for (int64_t k = 0; k <= std::min<int64_t>(r, X - 1); k++) sum += a[k] != 0;
    for (int64_t x = 0; x < X; x++) {
      o[x] = static_cast<PlaneCount>(sum);
      if (x + r + 1 < X) sum += a[x + r + 1] != 0;
      if (x - r >= 0) sum -= a[x - r] != 0;
    }
  }
}

// Sums of the window [k - r, k + r] of `lines` consecutive lines of `width`
// counts each, for every k, handed to emit(k, sums) in order. The running
// sum is a whole line, so the inner loops run along memory.
template <class In, class Sum, class Emit>
void slideOverLines(const In* in, int64_t width, int64_t lines, int r, std::vector<Sum>& sums, Emit&& emit) {
  sums.assign(static_cast<size_t>(width), 0);
  Sum* s = sums.data();
  for (int64_t k = 0; k <= std::min<int64_t>(r, lines - 1); k++) {
    const In* line = in + k * width;
    for (int64_t j = 0; j < width; j++) s[j] = static_cast<Sum>(s[j] + line[j]);
  }
  for (int64_t k = 0; k < lines; k++) {
    emit(k, static_cast<const Sum*>(s));
    if (k + r + 1 < lines) {
      const In* line = in + (k + r + 1) * width;
      for (int64_t j = 0; j < width; j++) s[j] = static_cast<Sum>(s[j] + line[j]);
    }
    if (k - r >= 0) {
      const In* line = in + (k - r) * width;
      for (int64_t j = 0; j < width; j++) s[j] = static_cast<Sum>(s[j] - line[j]);
    }
  }
}

}  // namespace

std::unique_ptr<kefSimpleImage<unsigned char>> kefSimpleImageSegmentationAlgorithms::doBinaryMorphology(
    const kefSimpleImage<unsigned char>* input, int mode, int radius, int do3d) {
  const int r = kefUtil::irange(radius, 1, 5);
  const int d3 = kefUtil::irange(do3d, 0, 1);
  const int rz = d3 == 1 ? r : 0;
  std::cout << "Radius = " << r << " and " << rz << "do3d=" << d3 << " mode=" << mode << std::endl;

  const int* d = input->getDimensions();
  const int64_t V = input->getVolumeSize();
  if (V > 0 && (input->getData() == nullptr || input->getLength() < V)) {
    std::cerr << "Cannot run the morphology: the image holds no first volume" << std::endl;
    return nullptr;
  }
  auto result = std::make_unique<kefSimpleImage<unsigned char>>("simpleimage");
  const int dims[5] = {d[0], d[1], d[2], 1, 1};
  result->allocate(dims, input->getSpacing());
  if (V == 0) return result;

  const int64_t X = d[0], Y = d[1], Z = d[2];
  const std::vector<Count> wx = windowWidths(X, r), wy = windowWidths(Y, r), wz = windowWidths(Z, rz);
  std::vector<PlaneCount> alongX(static_cast<size_t>(V)), alongY(static_cast<size_t>(V)), rowSums;
  std::vector<Count> sums;
  countAlongRows(input->getData(), alongX.data(), X, Y * Z, r);
  for (int64_t z = 0; z < Z; z++)
    slideOverLines(alongX.data() + z * X * Y, X, Y, r, rowSums, [&](int64_t y, const PlaneCount* s) {
      std::copy(s, s + X, alongY.data() + (z * Y + y) * X);
    });

  unsigned char* out = result->getData();
  // One loop per mode, so that the decision is not taken per voxel.
  auto finish = [&](auto decision) {
    slideOverLines(alongY.data(), X * Y, Z, rz, sums, [&](int64_t z, const Count* s) {
      unsigned char* slice = out + z * X * Y;
      for (int64_t y = 0; y < Y; y++) {
        const Count rowTotal = static_cast<Count>(wy[y] * wz[z]);
        const Count* counts = s + y * X;
        unsigned char* o = slice + y * X;
        for (int64_t x = 0; x < X; x++) o[x] = decision(counts[x], static_cast<Count>(wx[x] * rowTotal));
      }
    });
  };
  if (mode == 0)
    finish([](Count fg, Count total) -> unsigned char { return fg == total; });
  else if (mode == 1)
    finish([](Count fg, Count) -> unsigned char { return fg > 0; });
  else
    finish([](Count fg, Count total) -> unsigned char { return 2 * fg >= total; });
  return result;
}
