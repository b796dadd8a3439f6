// Scalar invariants and the direction-coloured map of an eigen-system image.
#include <cmath>
#include <cstdint>
#include <iostream>

#include "analysis/kefDTIAlgorithms.h"
#include "analysis/kefDTIDetail.h"
#include "core/kefUtil.h"
#include "imaging/kefImageGeometry.h"

namespace {

bool isEigenSystem(const kefSimpleImage<float>* image) {
  const int* d = image->getDimensions();
  if (d[3] == 3 && d[4] == 4) return true;
  std::cerr << "Bad EigenSystem it must have 3 frames and 4 components" << std::endl;
  return false;
}

// The measures in single precision, each in one fixed order of operations,
// so that every build writes the same bits.
float invariant(int mode, float l0, float l1, float l2) {
  const float sum = (l0 + l1) + l2;
  const float mean = sum / 3.0f;
  const float d0 = l0 - mean, d1 = l1 - mean, d2 = l2 - mean;
  const float q = (d0 * d0 + d1 * d1) + d2 * d2;
  switch (mode) {
    case 1:
      return static_cast<float>(static_cast<double>(std::sqrt(q)) /
                                (static_cast<double>(mean) * 1.7320508075688772));
    case 2:
      return 1.0f - ((l0 * l1) * l2) / ((mean * mean) * mean);
    case 3:
      return mean;
    case 4:
      return ((d0 * d0 * d0 + d1 * d1 * d1) + d2 * d2 * d2) / sum;
    default:
      return std::sqrt(3.0f * q) / std::sqrt(2.0f * ((l0 * l0 + l1 * l1) + l2 * l2));
  }
}

// A colour value becomes a byte: anything not below 256 (NaN included) is
// 255, the rest is truncated toward zero and its low byte kept. Values far
// below 0 (a negative scaling, an infinite weight) saturate before the
// conversion, which would otherwise be undefined.
unsigned char colourByte(double value) {
  if (!(value < 256.0)) return 255;
  const double floorLimit = -4611686018427387904.0;  // -2^62
  const int64_t whole = value > floorLimit ? static_cast<int64_t>(value) : static_cast<int64_t>(floorLimit);
  return static_cast<unsigned char>(static_cast<uint64_t>(whole) & 0xFFu);
}

}  // namespace

int kefDTIAlgorithms::computeTensorInvariants(kefSimpleImage<float>* eigenSystem,
                                              kefSimpleImage<unsigned char>* mask, int mode,
                                              kefSimpleImage<float>* output) {
  if (!kefDTIDetail::given("computeTensorInvariants", eigenSystem, "eigen-system", output)) return 0;
  kefDTIDetail::printDimensions("dim=", eigenSystem);
  if (!isEigenSystem(eigenSystem)) return 0;
  if (!kefDTIDetail::maskFits(eigenSystem, mask)) return 0;
  mode = kefUtil::irange(mode, 0, 5);
  if (mode == 5) mode = 0;

  kefDTIDetail::sizeOutput(eigenSystem, 3, 4, output);
  const int64_t vol = eigenSystem->getVolumeSize();
  const float* e = eigenSystem->getData();
  const unsigned char* inside = mask != nullptr ? mask->getData() : nullptr;
  float* out = output->getData();
  for (int64_t i = 0; i < vol; i++) {
    if (kefDTIDetail::inside(inside, i)) out[i] = invariant(mode, e[i], e[i + vol], e[i + 2 * vol]);
  }
  return 1;
}

int kefDTIAlgorithms::computeTensorColormap(kefSimpleImage<float>* eigenSystem,
                                            kefSimpleImage<unsigned char>* mask,
                                            kefSimpleImage<float>* magnitude, float scaling,
                                            kefSimpleImage<unsigned char>* output) {
  if (!kefDTIDetail::given("computeTensorColormap", eigenSystem, "eigen-system", output)) return 0;
  if (mask != nullptr && !(kefImageGeometry::doImagesHaveSameSize(eigenSystem, mask, 0) &&
                           kefDTIDetail::holdsOneVolume(mask))) {
    std::cerr << "Bad mask for computeTensorColormap" << std::endl;
    return 0;
  }
  // The weight reads the first volume; the range reads every voxel.
  if (magnitude != nullptr && !(kefImageGeometry::doImagesHaveSameSize(eigenSystem, magnitude, 0) &&
                                kefDTIDetail::holdsOneVolume(magnitude))) {
    std::cerr << "Bad magnitude for computeTensorColormap" << std::endl;
    return 0;
  }
  kefDTIDetail::printDimensions("dim=", eigenSystem);
  if (!isEigenSystem(eigenSystem)) return 0;

  kefDTIDetail::sizeOutput(eigenSystem, 3, 1, output);
  const int64_t vol = eigenSystem->getVolumeSize();
  if (vol <= 0) return 1;

  double lowest = 0.0, highest = 0.0;
  const float* weight = nullptr;
  if (magnitude != nullptr) {
    weight = magnitude->getData();
    // The range of the finite weights: one NaN or infinite voxel would make
    // every other voxel's weight a NaN or 0.
    const int64_t count = magnitude->getLength();
    bool found = false;
    for (int64_t i = 0; i < count; i++) {
      const double v = weight[i];
      if (!std::isfinite(v)) continue;
      if (!found) {
        lowest = highest = v;
        found = true;
      } else if (v > highest) {
        highest = v;
      } else if (v < lowest) {
        lowest = v;
      }
    }
  }

  // The principal eigenvector: frame 2, components 1..3.
  const float* e = eigenSystem->getData();
  const float* vx = e + 5 * vol;
  const float* vy = e + 8 * vol;
  const float* vz = e + 11 * vol;
  const unsigned char* inside = mask != nullptr ? mask->getData() : nullptr;
  unsigned char* red = output->getData();
  unsigned char* green = red + vol;
  unsigned char* blue = green + vol;
  for (int64_t i = 0; i < vol; i++) {
    if (!kefDTIDetail::inside(inside, i)) continue;
    double v[3] = {vx[i], vy[i], vz[i]};
    kefUtil::normalize(v);
    const double w = weight != nullptr ? (weight[i] - lowest) / highest : 1.0;
    red[i] = colourByte(((std::fabs(v[0]) * w) * 255.0) * scaling);
    green[i] = colourByte(((std::fabs(v[1]) * w) * 255.0) * scaling);
    blue[i] = colourByte(((std::fabs(v[2]) * w) * 255.0) * scaling);
  }
  return 1;
}
