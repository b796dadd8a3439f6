#include "registration/kefJointHistogram.h"

#include <algorithm>
#include <cmath>

#include "core/kefUtil.h"

kefJointHistogram::kefJointHistogram(const std::string& object_name) : kefObject(object_name) {
  class_name = "kefJointHistogram";
}

void kefJointHistogram::initialize(int nx, int ny, int scale) {
  numbinsx = kefUtil::irange(nx, 2, 1024);
  numbinsy = kefUtil::irange(ny, 2, 1024);
  maxbinx = static_cast<float>(numbinsx) - 1.0f;
  maxinterpx = static_cast<float>(numbinsx) - 1.001f;
  maxbiny = static_cast<float>(numbinsy) - 1.0f;
  maxinterpy = static_cast<float>(numbinsy) - 1.001f;
  intscale = kefUtil::irange(scale, 1, 10);
  totalbins = numbinsx * numbinsy;
  bins.assign(totalbins, 0);
  backupBins.resize(totalbins, 0);
  buildAxisShares(sharesX, maxinterpx, 1);
  buildAxisShares(sharesY, maxinterpy, numbinsx);
  columnTotals.assign(numbinsx, 0);
  rowTotals.assign(numbinsy, 0);
  numsamples = 0;
}

// The scale divides in single precision; a scaled value above
// numbins - 1.001 is not counted at all, so the table ends at the first
// value beyond that limit (the scaled values only grow).
void kefJointHistogram::buildAxisShares(std::vector<AxisShare>& table, float maxinterp, int64_t stride) const {
  table.clear();
  table.reserve(static_cast<size_t>(maxinterp + 1.0f) * intscale + 1);
  for (int v = 0; v <= 32767; v++) {
    const float f = static_cast<float>(v) / static_cast<float>(intscale);
    if (f > maxinterp) break;
    const int i = static_cast<int>(f);
    const float lower = static_cast<float>(i + 1) - f;
    table.push_back(AxisShare{i * stride, lower, 1.0f - lower});
  }
}

void kefJointHistogram::zero() {
  std::fill(bins.begin(), bins.end(), 0);
  numsamples = 0;
}

void kefJointHistogram::backup() {
  if (totalbins == 0) return;
  std::copy(bins.begin(), bins.end(), backupBins.begin());
  backupNumsamples = numsamples;
}

void kefJointHistogram::restore() {
  if (totalbins == 0) return;
  std::copy(backupBins.begin(), backupBins.end(), bins.begin());
  numsamples = backupNumsamples;
}

int kefJointHistogram::copyCounts(const kefJointHistogram& other) {
  if (other.numbinsx != numbinsx || other.numbinsy != numbinsy) return 0;
  std::copy(other.bins.begin(), other.bins.end(), bins.begin());
  numsamples = other.numsamples;
  return 1;
}

void kefJointHistogram::getnumbins(int* out) const {
  out[0] = numbinsx;
  out[1] = numbinsy;
}

int64_t kefJointHistogram::getbin(int i, int j) const {
  if (i < 0 || i >= numbinsx || j < 0 || j >= numbinsy) return 0;
  return bins[i + static_cast<int64_t>(j) * numbinsx];
}

// One bin per value: x and y must lie in 0..numbins-1 (the float limit of
// the table is numbins - 1 exactly, so an integer test is the same test).
inline int64_t kefJointHistogram::addDirect(int x, int y, int64_t weight) {
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(numbinsx) ||
      static_cast<unsigned>(y) >= static_cast<unsigned>(numbinsy))
    return 0;
  bins[x + y * numbinsx] += weight;
  return weight;
}

namespace {

// A share rounded half away from zero, so that removing a pair (weight -w)
// takes off exactly what adding it (weight w) put in; positive shares round
// half up as they always have. The float share is exact in double, so the
// sum with one half is exact too.
inline int64_t roundShare(float share) {
  const double s = static_cast<double>(share);
  return static_cast<int64_t>(s + std::copysign(0.5, s));
}

}  // namespace

inline int64_t kefJointHistogram::addInterpolated(int x, int y, int64_t weight) {
  if (static_cast<unsigned>(x) >= sharesX.size() || static_cast<unsigned>(y) >= sharesY.size()) return 0;
  const AxisShare& sx = sharesX[x];
  const AxisShare& sy = sharesY[y];
  const float w = static_cast<float>(weight * 100);
  const float lowX = sx.lower * w;
  const float highX = sx.upper * w;
  const int64_t s00 = roundShare(sy.lower * lowX);
  const int64_t s01 = roundShare(lowX * sy.upper);
  const int64_t s10 = roundShare(sy.lower * highX);
  const int64_t s11 = roundShare(highX * sy.upper);
  int64_t* low = &bins[sx.offset + sy.offset];
  low[0] += s00;
  low[1] += s10;
  low[numbinsx] += s01;
  low[numbinsx + 1] += s11;
  return s00 + s01 + s10 + s11;
}

void kefJointHistogram::modifybin(short x, short y, int weight) {
  if (totalbins == 0) return;
  numsamples += addDirect(x, y, weight);
}

void kefJointHistogram::interpolatemodifybin(short x, short y, int weight) {
  if (totalbins == 0) return;
  numsamples += addInterpolated(x, y, weight);
}

namespace {

template <int NumWeights>
inline int64_t weightAt(int64_t index, const short* weight1, const short* weight2) {
  if constexpr (NumWeights == 2) return kefJointHistogram::getWeight2(index, weight1, weight2);
  if constexpr (NumWeights == 1) return kefJointHistogram::getWeight1(index, weight1, weight2);
  return kefJointHistogram::getWeight0(index, weight1, weight2);
}

}  // namespace

// The hot loop of every cost evaluation: the weight rule and the binning
// are fixed per instantiation, the total is kept in a local, and nothing is
// allocated.
template <int NumWeights, bool Interpolated>
void kefJointHistogram::fillBox(const short* image1, const short* image2, const short* weight1,
                                const short* weight2, int64_t factor, const int* dims,
                                const int* bounds) {
  const int64_t row = dims[0];
  const int64_t slice = row * dims[1];
  int64_t added = 0;
  for (int64_t z = bounds[4]; z <= bounds[5]; z++) {
    for (int64_t y = bounds[2]; y <= bounds[3]; y++) {
      const int64_t start = z * slice + y * row;
      for (int64_t index = start + bounds[0]; index <= start + bounds[1]; index++) {
        const int64_t w = factor * weightAt<NumWeights>(index, weight1, weight2);
        if constexpr (Interpolated)
          added += addInterpolated(image1[index], image2[index], w);
        else
          added += addDirect(image1[index], image2[index], w);
      }
    }
  }
  numsamples += added;
}

int kefJointHistogram::weightedFillHistogram(const short* image1, const short* image2,
                                             const short* weight1, const short* weight2,
                                             int numweights, int factor, int reset, const int* dims,
                                             const int* bounds) {
  if (reset) zero();
  // Before initialize there is nowhere to count; nothing is written. A box
  // empty along any axis holds no voxel, however long its other axes are.
  if (totalbins == 0 || bounds[0] > bounds[1] || bounds[2] > bounds[3] || bounds[4] > bounds[5]) return 1;
  const int64_t f = factor;
  const bool interpolated = intscale >= 2;
  if (numweights == 2) {
    if (interpolated)
      fillBox<2, true>(image1, image2, weight1, weight2, f, dims, bounds);
    else
      fillBox<2, false>(image1, image2, weight1, weight2, f, dims, bounds);
  } else if (numweights == 1) {
    if (interpolated)
      fillBox<1, true>(image1, image2, weight1, weight2, f, dims, bounds);
    else
      fillBox<1, false>(image1, image2, weight1, weight2, f, dims, bounds);
  } else {
    if (interpolated)
      fillBox<0, true>(image1, image2, weight1, weight2, f, dims, bounds);
    else
      fillBox<0, false>(image1, image2, weight1, weight2, f, dims, bounds);
  }
  return 1;
}

int kefJointHistogram::fillHistogram(const short* image1, const short* image2, int factor, int reset,
                                     const int* dims, const int* bounds) {
  return weightedFillHistogram(image1, image2, nullptr, nullptr, 0, factor, reset, dims, bounds);
}
