// Least-squares diffusion tensor fit on the log attenuation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <vector>

#include "analysis/kefDTIAlgorithms.h"
#include "analysis/kefDTIDetail.h"
#include "imaging/kefImageGeometry.h"
#include "support/kefEigenUtil.h"

// A fused multiply-add would change the rounding of the logarithm's series
// from one build to the next; the ISO C++ mode already keeps GCC from fusing.
#if defined(__clang__)
#pragma clang fp contract(off)
#endif

namespace {

// Row j models s_j = Dxx gx^2 + 2 Dxy gx gy + 2 Dxz gx gz + Dyy gy^2
// + 2 Dyz gy gz + Dzz gz^2; the doubled products are (2 a) b in float.
Eigen::MatrixXf designMatrix(const Eigen::MatrixXf& directions) {
  Eigen::MatrixXf B(directions.rows(), 6);
  for (Eigen::Index j = 0; j < directions.rows(); j++) {
    const float gx = directions(j, 0), gy = directions(j, 1), gz = directions(j, 2);
    B(j, 0) = gx * gx;
    B(j, 1) = (2.0f * gx) * gy;
    B(j, 2) = (2.0f * gx) * gz;
    B(j, 3) = gy * gy;
    B(j, 4) = (2.0f * gy) * gz;
    B(j, 5) = gz * gz;
  }
  return B;
}

// ln r rounded to float, for finite r > 0: ln r = e ln 2 + 2 atanh(s) with
// r = 2^e m, m in [sqrt(1/2), sqrt(2)) and s = (m - 1) / (m + 1), the series
// summed in double far below float resolution. Unlike the C library's logf
// it has no branches, so the fit runs it several voxels at a time, and it
// gives the same bits on every platform; the result is the correctly
// rounded logarithm except where ln r lies within about 1e-14 of a rounding
// boundary.
inline float logOf(float r) {
  uint32_t bits;
  std::memcpy(&bits, &r, sizeof bits);
  // Offsetting by the bits of sqrt(1/2) carries mantissas at or above
  // sqrt(2) into the next exponent.
  const uint32_t shifted = bits + (0x3f800000u - 0x3f3504f3u);
  const int e = static_cast<int>(shifted >> 23) - 127;
  const uint32_t mantissaBits = (shifted & 0x7fffffu) + 0x3f3504f3u;
  float m;
  std::memcpy(&m, &mantissaBits, sizeof m);
  const double f = static_cast<double>(m) - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double series =
      1.0 + z * (1.0 / 3 + z * (1.0 / 5 + z * (1.0 / 7 + z * (1.0 / 9 + z * (1.0 / 11 + z * (1.0 / 13 + z * (1.0 / 15)))))));
  return static_cast<float>(e * 0.69314718055994530942 + 2.0 * s * series);
}

// Whether every tensor fitted from short signals stays finite: each s_j at
// most the strongest attenuation ln(32767 / 1) / b, each element of d summed
// from |L_kj| times it in the fit's order and precision. Rounding is
// monotone, so a finite bound holds for every voxel; a b-value too small for
// it (1e-40 overflows ln(T / S) / b) would fill the result with NaN.
bool fitStaysFinite(const Eigen::MatrixXf& lsq, float bValue) {
  const float strongest = logOf(32767.0f) / bValue;
  if (!std::isfinite(strongest)) return false;
  for (Eigen::Index k = 0; k < lsq.rows(); k++) {
    float bound = 0.0f;
    for (Eigen::Index j = 0; j < lsq.cols(); j++) bound += std::fabs(lsq(k, j)) * strongest;
    if (!std::isfinite(bound)) return false;
  }
  return true;
}

// Voxels handled together: their signals of one frame are contiguous, and
// the attenuations of all frames stay in cache for the product.
constexpr int64_t kBlock = 256;

}  // namespace

int kefDTIAlgorithms::computeTensorFit(kefSimpleImage<short>* series, kefSimpleImage<short>* baseline,
                                       kefSimpleImage<unsigned char>* mask,
                                       const Eigen::MatrixXf& directions, float bValue,
                                       kefSimpleImage<float>* output) {
  if (!kefImageGeometry::doImagesHaveSameSize(series, baseline, 0) ||
      !kefDTIDetail::holdsOneVolume(baseline)) {
    std::cerr << "Bad T2 Image " << std::endl;
    return 0;
  }
  kefDTIDetail::printDimensions("dim=", series);
  if (!kefDTIDetail::maskFits(series, mask)) return 0;

  const int64_t vol = series->getVolumeSize();
  const int numFrames = series->getDimensions()[3];
  if (numFrames != directions.rows()) {
    std::cout << "Bad Directions Matrix " << std::endl;
    return 0;
  }
  // A header may claim frames its components do not hold (0 components).
  if (numFrames > 0 && series->getLength() / numFrames < vol) {
    std::cerr << "Bad diffusion-weighted image: it holds fewer voxels than its " << numFrames
              << " frames need" << std::endl;
    return 0;
  }
  if (directions.cols() < 3) {
    std::cerr << "Bad Directions Matrix: " << directions.cols()
              << " columns, the gradient directions need 3" << std::endl;
    return 0;
  }
  if (!(std::isfinite(bValue) && bValue > 0.0f)) {
    std::cerr << "Bad b-value " << bValue << ": it must be a finite positive number" << std::endl;
    return 0;
  }
  if (!kefDTIDetail::given("computeTensorFit", series, "diffusion-weighted", output)) return 0;
  // Directions that do not determine all six elements leave B^T B singular:
  // the least-squares matrix reports it and the fit stops before writing.
  int solvable = 0;
  const Eigen::MatrixXf lsq = kefEigenUtil::createLSQMatrix(designMatrix(directions), &solvable);
  if (!solvable) return 0;
  if (!fitStaysFinite(lsq, bValue)) {
    std::cerr << "Bad b-value " << bValue << ": too small for the fitted tensors to stay finite" << std::endl;
    return 0;
  }

  kefDTIDetail::sizeOutput(series, 6, 1, output);
  if (vol < 1) return 1;

  const short* weighted = series->getData();
  const short* t2 = baseline->getData();
  const unsigned char* inside = mask != nullptr ? mask->getData() : nullptr;
  float* tensor = output->getData();
  // attenuation[j * kBlock + v]: s_j of voxel v of the block.
  std::vector<float> attenuation(static_cast<size_t>(numFrames) * kBlock);
  float sums[kBlock];
  for (int64_t first = 0; first < vol; first += kBlock) {
    const int64_t count = std::min(kBlock, vol - first);
    for (int j = 0; j < numFrames; j++) {
      const short* S = weighted + j * vol + first;
      const short* T = t2 + first;
      float* sj = attenuation.data() + j * kBlock;
      // Only a signal below the baseline attenuates. For integers, float
      // T / S > 1 exactly when T > S, so the test needs no division; it is
      // written without branches (the logarithm of an unused lane is taken
      // of 1) so that the loop runs several voxels at once.
      for (int64_t v = 0; v < count; v++) {
        const int signal = S[v], t = T[v];
        const int used = (signal > 0) & (t > signal);
        const float numerator = static_cast<float>(used * t + (1 - used));
        const float denominator = static_cast<float>(used * signal + (1 - used));
        sj[v] = (logOf(numerator / denominator) / bValue) * static_cast<float>(used);
      }
    }
    // d = L s, each element summed over the frames in ascending order in
    // single precision.
    for (int k = 0; k < 6; k++) {
      for (int64_t v = 0; v < count; v++) sums[v] = 0.0f;
      for (int j = 0; j < numFrames; j++) {
        const float l = lsq(k, j);
        const float* sj = attenuation.data() + j * kBlock;
        for (int64_t v = 0; v < count; v++) sums[v] += l * sj[v];
      }
      float* out = tensor + k * vol + first;
      for (int64_t v = 0; v < count; v++)
        if (kefDTIDetail::inside(inside, first + v)) out[v] = sums[v];
    }
  }
  return 1;
}
