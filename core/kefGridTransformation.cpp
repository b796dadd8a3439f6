/*
 * Moves points by a displacement field kept on a regular lattice of control points, and supplies
 * what a registration needs to adjust that field: parameter access, a numerical gradient and a
 * bending energy. initializeGrid sets the lattice and its zeroed array together, and the other
 * methods rely on the two agreeing. The array holds the x displacements of all points, then y,
 * then z, with the first lattice index running fastest inside each part. Interpolation, parameter
 * vectors and the serialized block all use this order.
 */
#include "core/kefGridTransformation.h"

#include <climits>
#include <cmath>
#include <iostream>

#include "core/kefBlock.h"
#include "core/kefMemoryManagement.h"
#include "core/kefUtil.h"

namespace {

// The common 16-byte header, the mode at byte 16, three dimensions from 20, spacing from 32 and
// origin from 44; the displacements start at 56.
constexpr int kHeaderBytes = 56;
constexpr float kIndexLimit = 1073741824.0f;  // 2^30

// Integer part of a grid coordinate, truncated toward zero, and the
// fraction. Coordinates beyond 2^30 control points (far outside any
// lattice, where a float has no fraction left) and NaN are pinned so that
// the conversion is always defined; their indices clamp to the border.
inline void splitCoordinate(float g, int& base, float& fraction) {
  // Truncation gives a negative fraction below zero: 2.75 splits into 2 and 0.75, but -0.25 splits
  // into 0 and -0.25, not -1 and 0.75.
  if (g >= -kIndexLimit && g <= kIndexLimit) {
    base = static_cast<int>(g);
    fraction = g - static_cast<float>(base);
  } else if (g > 0) {
    // Half of INT_MAX leaves room for the small offsets that getBSplineAxisTaps adds to the base
    // before clamping.
    base = INT_MAX / 2;
    fraction = 0.0f;
  } else if (g < 0) {
    base = -(INT_MAX / 2);
    fraction = 0.0f;
  } else {
    base = 0;
    fraction = g;  // NaN in, NaN out
  }
}

// Truncation toward zero of a value that may lie outside the int range.
inline int truncatedIndex(double v) {
  // The range tests must come before the cast, because converting a double outside the int range
  // is undefined in C++.
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  if (v != v) return 0;
  return static_cast<int>(v);
}

const char* kBadHeader =
    "Bad Magic Type or not float or bad header size. Can not deserialize pointer as kefGridTransform ";

}  // namespace

kefGridTransformation::kefGridTransformation(const std::string& object_name)
    : kefAbstractTransformation(object_name) {
  class_name = "kefGridTransformation";
  magic_type = kefBlock::GRID_MAGIC;
}

kefGridTransformation::~kefGridTransformation() { displacements.reset(); }

void kefGridTransformation::initializeGrid(const int* dims, const float* spc, const float* org,
                                           int mode) {
  const bool empty = dims[0] < 1 || dims[1] < 1 || dims[2] < 1;
  // The new vector is made first: when it cannot be had the grid stays as
  // it was and kefAllocationError goes to the caller.
  std::unique_ptr<kefSimpleVector<float>> vector;
  if (!empty) {
    const int64_t counts[4] = {3, dims[0], dims[1], dims[2]};
    // Three values per control point: a 4x5x6 lattice needs 3 * 120 = 360 floats. A negative
    // product means the count is too large.
    const int64_t values = kefBlock::checkedProduct(counts, 4);
    if (values < 0) throw kefAllocationError();
    vector = std::make_unique<kefSimpleVector<float>>(name + ":grid");
    vector->allocate(values);
    float* d = vector->getData();
    for (int64_t i = 0; i < values; i++) d[i] = 0.0f;
  }
  for (int a = 0; a < 3; a++) {
    // A lattice with an axis of no control points is the empty grid, which
    // maps points onto themselves and reads no displacement.
    dimensions[a] = empty ? 0 : dims[a];
    maximumIndex[a] = dimensions[a] - 1;
    spacing[a] = spc[a];
    origin[a] = org[a];
  }
  bsplineMode = mode > 0 ? 1 : 0;
  sliceSize = int64_t(dimensions[0]) * dimensions[1];
  numberOfControlPoints = sliceSize * dimensions[2];
  // The old array is released only here, after the new one exists and the lattice fields describe
  // it.
  displacements = std::move(vector);
}

float* kefGridTransformation::getData() {
  return displacements ? displacements->getData() : nullptr;
}

// Only the displacements are cleared; the lattice and the interpolation mode stay.
void kefGridTransformation::identity() {
  if (numberOfControlPoints == 0) return;
  float* d = displacements->getData();
  for (int64_t i = 0; i < 3 * numberOfControlPoints; i++) d[i] = 0.0f;
}

void kefGridTransformation::transformPoint(const float* in, float* out) const {
  if (numberOfControlPoints == 0) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    return;
  }
  if (bsplineMode)
    transformPointBSplineInterpolation(in, out);
  else
    transformPointLinearInterpolation(in, out);
}

// Indices outside the lattice are replaced by the nearest border index and
// the weights kept, so the sums need no branches and a constant field is
// reproduced everywhere.
void kefGridTransformation::getBSplineAxisTaps(int axis, float coordinate, int* index, double* weight) const {
  // The position in units of control points. With origin 10 and spacing 5, coordinate 22 gives
  // 2.4, so the base is 2 and the taps are 1, 2, 3 and 4.
  const float g = (coordinate - origin[axis]) / spacing[axis];
  int base;
  float t;
  splitCoordinate(g, base, t);
  for (int m = 0; m < 4; m++) index[m] = kefUtil::irange(base - 1 + m, 0, maximumIndex[axis]);
  const double td = t;
  const double u = 1.0 - td;
  // The uniform cubic B-spline weights, which sum to 1. Exactly on a control point (td = 0) they
  // are 1/6, 4/6, 1/6 and 0, so the curve smooths the stored values and does not pass through
  // them.
  weight[0] = u * u * u / 6.0;
  weight[1] = (3.0 * td * td * td - 6.0 * td * td + 4.0) / 6.0;
  weight[2] = (-3.0 * td * td * td + 3.0 * td * td + 3.0 * td + 1.0) / 6.0;
  weight[3] = td * td * td / 6.0;
}

void kefGridTransformation::transformPointBSplineInterpolation(const float* in, float* out) const {
  int64_t offset[3][4];
  double weight[3][4];
  const int64_t stride[3] = {1, dimensions[0], sliceSize};
  for (int a = 0; a < 3; a++) {
    int index[4];
    getBSplineAxisTaps(a, in[a], index, weight[a]);
    // With the strides multiplied in beforehand, the innermost loop finds an element by adding
    // three offsets.
    for (int m = 0; m < 4; m++) offset[a][m] = index[m] * stride[a];
  }
  const float* dx = displacements->getData();
  const float* dy = dx + numberOfControlPoints;
  const float* dz = dy + numberOfControlPoints;
  // The sums start at the input point because the field holds displacements, not target positions.
  // An all-zero field therefore returns the point itself.
  double sx = in[0], sy = in[1], sz = in[2];
  for (int z = 0; z < 4; z++) {
    for (int y = 0; y < 4; y++) {
      const double wzy = weight[2][z] * weight[1][y];
      const int64_t row = offset[2][z] + offset[1][y];
      for (int x = 0; x < 4; x++) {
        const double w = wzy * weight[0][x];
        const int64_t c = row + offset[0][x];
        sx += w * dx[c];
        sy += w * dy[c];
        sz += w * dz[c];
      }
    }
  }
  out[0] = static_cast<float>(sx);
  out[1] = static_cast<float>(sy);
  out[2] = static_cast<float>(sz);
}

double kefGridTransformation::getBSplineAxisWeight(int axis, float coordinate, int index) const {
  int taps[4];
  double weight[4];
  getBSplineAxisTaps(axis, coordinate, taps, weight);
  double sum = 0.0;
  // Near a border several taps clamp to the same index, so their weights have to be added. On node
  // 0 of a larger lattice the taps are 0, 0, 1 and 2, and index 0 gets 1/6 + 4/6 = 5/6. An index
  // that is no tap gets 0.
  for (int m = 0; m < 4; m++)
    if (taps[m] == index) sum += weight[m];
  return sum;
}

// The lower index is clamped into the lattice like the B-spline indices and
// the weights are kept: beyond the last control point the displacement is
// held (both corners are that node), before the first one it continues the
// linear extrapolation from nodes 0 and 1. Nothing outside the array is read.
void kefGridTransformation::transformPointLinearInterpolation(const float* in, float* out) const {
  int64_t lower[3], upper[3];
  double wLower[3], wUpper[3];
  const int64_t stride[3] = {1, dimensions[0], sliceSize};
  for (int a = 0; a < 3; a++) {
    const float g = (in[a] - origin[a]) / spacing[a];
    int base;
    float t;
    splitCoordinate(g, base, t);
    const int i0 = kefUtil::irange(base, 0, maximumIndex[a]);
    const int i1 = i0 < maximumIndex[a] ? i0 + 1 : maximumIndex[a];
    // The lower weight is the distance to the upper node: g = 2.25 gives 0.75 and 0.25. Past the
    // end, with last node 4 and g = 5.5, both nodes are 4 and the weights -1.5 and 2.5 still add
    // to 1. Before the start, g = -0.5 gives 1.5 and -0.5 on nodes 0 and 1.
    const float w = static_cast<float>(i1) - g;
    wLower[a] = w;
    wUpper[a] = 1.0 - static_cast<double>(w);
    lower[a] = i0 * stride[a];
    upper[a] = i1 * stride[a];
  }
  const float* dx = displacements->getData();
  const float* dy = dx + numberOfControlPoints;
  const float* dz = dy + numberOfControlPoints;
  double sx = in[0], sy = in[1], sz = in[2];
  for (int z = 0; z < 2; z++) {
    const double wz = z ? wUpper[2] : wLower[2];
    const int64_t oz = z ? upper[2] : lower[2];
    for (int y = 0; y < 2; y++) {
      const double wzy = wz * (y ? wUpper[1] : wLower[1]);
      const int64_t ozy = oz + (y ? upper[1] : lower[1]);
      for (int x = 0; x < 2; x++) {
        const double w = wzy * (x ? wUpper[0] : wLower[0]);
        const int64_t c = ozy + (x ? upper[0] : lower[0]);
        sx += w * dx[c];
        sy += w * dy[c];
        sz += w * dz[c];
      }
    }
  }
  out[0] = static_cast<float>(sx);
  out[1] = static_cast<float>(sy);
  out[2] = static_cast<float>(sz);
}

int kefGridTransformation::setParameterVector(const std::vector<float>& values) {
  // An empty grid has nothing to set and returns 0, even for an empty vector; getParameterVector
  // returns 1 in that case.
  if (numberOfControlPoints == 0) return 0;
  if (static_cast<int64_t>(values.size()) != 3 * numberOfControlPoints) {
    std::cerr << "Can not set parameters in grid transform";
    return 0;
  }
  float* d = displacements->getData();
  for (int64_t i = 0; i < 3 * numberOfControlPoints; i++) d[i] = values[i];
  return 1;
}

int kefGridTransformation::getParameterVector(std::vector<float>& values) const {
  // The vector is not resized here; the caller must give it three entries per control point.
  if (static_cast<int64_t>(values.size()) != 3 * numberOfControlPoints) {
    std::cerr << "Can not get parameters in grid transform";
    return 0;
  }
  if (numberOfControlPoints == 0) return 1;
  const float* d = displacements->getData();
  for (int64_t i = 0; i < 3 * numberOfControlPoints; i++) values[i] = d[i];
  return 1;
}

// Estimates the slope of the cost for each displacement by central differences, then scales the
// gradient to about unit length and returns the length it had before. gradient must already be as
// long as params, and step must not be 0. The grid holds params afterwards.
float kefGridTransformation::computeGradientForOptimization(
    const std::vector<float>& params, std::vector<float>& gradient, float step,
    const int* imageDims, const float* imageSpacing, float windowSize,
    kefGridTransformationOptimizable* optimizable) {
  const int64_t n = numberOfControlPoints;
  if (static_cast<int64_t>(params.size()) != 3 * n || gradient.size() != params.size()) {
    std::cerr << "Bad dimensions for computing grdient optimization in grid transform";
    return 0.0f;
  }
  float half[3];
  for (int a = 0; a < 3; a++) half[a] = spacing[a] * windowSize;
  setParameterVector(params);
  // The small start value keeps the later division defined: a gradient of zeros stays zero and the
  // returned length is about 0.001.
  float sum = 1e-6f;
  float* d = getData();
  int bounds[6];
  // Region limits along one axis, in output voxels of the image.
  auto limits = [&](int a, int index, int* lohi) {
    // Only voxels near the control point are evaluated. With spacing 10, origin 0, windowSize 1
    // and image spacing 2, control point 2 lies at 20 and covers 10 to 30, which is voxels 5 to
    // 15. Voxel 0 is taken to lie at coordinate 0.
    const float x = static_cast<float>(index) * spacing[a] + origin[a];
    const float lo = (x - half[a]) / imageSpacing[a];
    const float hi = (x + half[a]) / imageSpacing[a];
    lohi[0] = kefUtil::irange(truncatedIndex(lo + 0.5), 0, imageDims[a] - 1);
    lohi[1] = kefUtil::irange(truncatedIndex(hi + 0.5), 0, imageDims[a] - 1);
  };
  int64_t c = 0;
  for (int k = 0; k < dimensions[2]; k++) {
    limits(2, k, &bounds[4]);
    for (int j = 0; j < dimensions[1]; j++) {
      limits(1, j, &bounds[2]);
      for (int i = 0; i < dimensions[0]; i++, c++) {
        limits(0, i, &bounds[0]);
        for (int q = 0; q < 3; q++) {
          // Steps to component q of control point c: with n = 100 and c = 7, the entries are 7,
          // 107 and 207.
          const int64_t p = q * n + c;
          // One displacement is changed at a time and restored before the next, so the two costs
          // differ only through this parameter. The evaluator gets this grid and so sees the
          // changed value.
          d[p] = params[p] + step;
          const float plus = optimizable->computeValueFunctionPiece(this, bounds, static_cast<int>(c));
          d[p] = params[p] - step;
          const float minus = optimizable->computeValueFunctionPiece(this, bounds, static_cast<int>(c));
          d[p] = params[p];
          // Equals (plus - minus) / (2 * step): costs of 1.2 and 1.0 with step 0.1 give 1.0.
          const float g = (minus - plus) * (-0.5f) / step;
          gradient[p] = g;
          sum += g * g;
        }
      }
    }
  }
  const float norm = std::sqrt(sum);
  for (float& g : gradient) g /= norm;
  return norm;
}

float kefGridTransformation::getBendingEnergyAtControlPoint(int64_t cp, float weight) const {
  const int64_t n = numberOfControlPoints;
  // No such control point: nothing to bend.
  if (cp < 0 || cp >= n) return 0.0f;
  // A weight below 0.01 is replaced by 0.01 / n, for example 0.00001 for 1000 control points. The
  // comparison is made in double, where the float 0.01f is slightly below 0.01 and is replaced
  // too.
  if (static_cast<double>(weight) < 0.01) weight = static_cast<float>((1.0 / double(n)) * 0.01);
  const int d0 = dimensions[0];
  // Splits the running number into lattice indices. For 4x5x6 points a slice has 20, so cp = 47
  // gives k = 2, and the remaining 7 gives j = 1 and i = 3.
  const int k = static_cast<int>(cp / sliceSize);
  const int j = static_cast<int>((cp % sliceSize) / d0);
  const int i = static_cast<int>((cp % sliceSize) % d0);
  // At a border the missing neighbour is replaced by the point itself, so the differences below
  // never read outside the array.
  const int ip = kefUtil::irange(i + 1, 0, maximumIndex[0]);
  const int im = kefUtil::irange(i - 1, 0, maximumIndex[0]);
  const int jp = kefUtil::irange(j + 1, 0, maximumIndex[1]);
  const int jm = kefUtil::irange(j - 1, 0, maximumIndex[1]);
  const int kp = kefUtil::irange(k + 1, 0, maximumIndex[2]);
  const int km = kefUtil::irange(k - 1, 0, maximumIndex[2]);
  const float* all = displacements->getData();
  double sum = 0.0;
  for (int q = 0; q < 3; q++) {
    const float* u = all + q * n;
    auto at = [&](int x, int y, int z) { return u[x + int64_t(y) * d0 + int64_t(z) * sliceSize]; };
    const double centre = at(i, j, k);
    // Second differences between neighbours: values 1, 4 and 9 give 1 + 9 - 8 = 2. They are not
    // divided by the spacing, so the energy is in lattice steps. A uniform shift gives 0.
    const double uxx = double(at(ip, j, k)) + at(im, j, k) - 2.0 * centre;
    const double uyy = double(at(i, jp, k)) + at(i, jm, k) - 2.0 * centre;
    const double uzz = double(at(i, j, kp)) + at(i, j, km) - 2.0 * centre;
    // Mixed differences use the four diagonal neighbours. The factor 0.25 accounts for the
    // distance of two steps along both axes.
    const double uxy = double(at(ip, jp, k) + at(im, jm, k) - at(ip, jm, k) - at(im, jp, k)) * 0.25;
    const double uxz = double(at(ip, j, kp) + at(im, j, km) - at(ip, j, km) - at(im, j, kp)) * 0.25;
    const double uyz = double(at(i, jp, kp) + at(i, jm, km) - at(i, jp, km) - at(i, jm, kp)) * 0.25;
    // Mixed terms count twice because xy and yx both belong to the sum of squared second
    // derivatives.
    sum += uxx * uxx + uyy * uyy + uzz * uzz + 2.0 * uxy * uxy + 2.0 * uxz * uxz + 2.0 * uyz * uyz;
  }
  return static_cast<float>(sum * weight);
}

// A grid without control points has no energy (the scale 1/N is undefined).
float kefGridTransformation::getTotalBendingEnergy() const {
  const int64_t n = numberOfControlPoints;
  if (n == 0) return 0.0f;
  float sum = 0.0f;
  // Weight 1 is above the 0.01 limit, so each point adds its plain energy and the scale 0.01 / n
  // is applied once, at the end.
  for (int64_t c = 0; c < n; c++) sum += getBendingEnergyAtControlPoint(c, 1.0f);
  return sum * static_cast<float>((1.0 / double(n)) * 0.01);
}

void kefGridTransformation::serializeInPlace(unsigned char* block) {
  // Three 4-byte floats per control point.
  const int64_t dataBytes = 12 * numberOfControlPoints;
  // A grid beyond 2 GB of displacements cannot state its size in the
  // header; -1 makes every reader refuse it instead of misreading it.
  const int32_t stated = dataBytes > INT32_MAX ? -1 : static_cast<int32_t>(dataBytes);
  // The 40 is the size of the grid's own fields between the common header and the displacements:
  // 16 + 40 = 56. deSerializeWithin insists on it.
  kefBlock::writeHeader(block, kefBlock::Header{kefBlock::GRID_MAGIC, 16, 40, stated});
  kefBlock::writeInt(block, 16, bsplineMode);
  for (int a = 0; a < 3; a++) {
    kefBlock::writeInt(block, 20 + 4 * a, dimensions[a]);
    kefBlock::writeFloat(block, 32 + 4 * a, spacing[a]);
    kefBlock::writeFloat(block, 44 + 4 * a, origin[a]);
  }
  // A grid that was never initialized writes as the empty grid.
  if (numberOfControlPoints > 0)
    kefMemoryManagement::copy_memory(block + kHeaderBytes,
                                     reinterpret_cast<const unsigned char*>(displacements->getData()),
                                     dataBytes);
}

int kefGridTransformation::deSerializeWithin(unsigned char* block, const kefReadBounds& bounds) {
  if (block == nullptr) {
    std::cerr << kBadHeader << std::endl;
    return 0;
  }
  const int64_t available = readableBytes(block, bounds);
  // The length is tested in two steps: 16 bytes are enough to reject a foreign block as a bad
  // header, and the full 56 are required only once the block is known to be a grid.
  if (available >= 0 && available < kefBlock::HEADER_BYTES) {
    reportTruncated(available, "kefGridTransform");
    return 0;
  }
  const kefBlock::Header h = kefBlock::readHeader(block);
  if (h.magic != kefBlock::GRID_MAGIC || h.headerSize != 40 || h.typeCode != 16) {
    std::cerr << kBadHeader << std::endl;
    return 0;
  }
  if (available >= 0 && available < kHeaderBytes) {
    reportTruncated(available, "kefGridTransform");
    return 0;
  }
  int dims[3];
  float spc[3], org[3];
  for (int a = 0; a < 3; a++) {
    dims[a] = kefBlock::readInt(block, 20 + 4 * a);
    spc[a] = kefBlock::readFloat(block, 32 + 4 * a);
    org[a] = kefBlock::readFloat(block, 44 + 4 * a);
  }
  if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1) {
    std::cerr << "Bad grid dimensions " << dims[0] << "*" << dims[1] << "*" << dims[2]
              << " .. can not deserialize pointer as kefGridTransform " << std::endl;
    return 0;
  }
  const int64_t counts[4] = {12, dims[0], dims[1], dims[2]};
  // -1 beyond 2^62, which a stored D of -1 would otherwise match.
  const int64_t volsize = kefBlock::checkedProduct(counts, 4);
  // The stated size must match exactly, not just suffice: a 4x5x6 lattice needs 12 * 120 = 1440
  // bytes.
  if (volsize < 0 || h.dataBytes != volsize) {
    std::cerr << "Not enough data .. can not deserialize pointer as kefGridTransform " << std::endl;
    std::cerr << "data_size=" << h.dataBytes << " volsize=" << volsize << std::endl;
    return 0;
  }
  if (available >= 0 && kHeaderBytes + volsize > available) {
    reportTruncated(available, "kefGridTransform");
    return 0;
  }
  // Called only after every check, so a refused block leaves the grid as it was. It makes the
  // array exactly volsize bytes long, which the copy below relies on. A failed allocation throws
  // instead of returning 0.
  initializeGrid(dims, spc, org, kefBlock::readInt(block, 16));
  kefMemoryManagement::copy_memory(reinterpret_cast<unsigned char*>(getData()), block + kHeaderBytes,
                                   volsize);
  return 1;
}
