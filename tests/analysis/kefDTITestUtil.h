// Fixtures of the tensor tests: gradient directions, tensors and the
// diffusion signals they give, and the images the routines take.
#ifndef KEF_DTI_TEST_UTIL_H
#define KEF_DTI_TEST_UTIL_H

#include <Eigen/Dense>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "imaging/kefImagingTestUtil.h"

namespace kefDTITest {

using kefImagingTest::Dims;
using kefImagingTest::Spacing;
using Tensor = std::array<double, 6>;  // xx, xy, xz, yy, yz, zz

// n unit directions, well spread (a Fibonacci spiral on the hemisphere),
// rounded to float as a host would pass them.
inline Eigen::MatrixXf spiralDirections(int n) {
  Eigen::MatrixXf g(n, 3);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int j = 0; j < n; j++) {
    const double z = 1.0 - (j + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    g(j, 0) = static_cast<float>(r * std::cos(j * golden));
    g(j, 1) = static_cast<float>(r * std::sin(j * golden));
    g(j, 2) = static_cast<float>(z);
  }
  return g;
}

// R diag(l) R^T with eigenvalues drawn from [low, high] and a random
// rotation: positive-definite for low > 0.
inline Tensor randomTensor(std::mt19937& rng, double low, double high) {
  std::uniform_real_distribution<double> value(low, high), angle(-M_PI, M_PI);
  const Eigen::Matrix3d R = (Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitX()))
                                .toRotationMatrix();
  const Eigen::Vector3d l(value(rng), value(rng), value(rng));
  const Eigen::Matrix3d D = R * l.asDiagonal() * R.transpose();
  return {D(0, 0), D(0, 1), D(0, 2), D(1, 1), D(1, 2), D(2, 2)};
}

// g^T D g
inline double quadraticForm(const Tensor& d, double gx, double gy, double gz) {
  return d[0] * gx * gx + 2 * d[1] * gx * gy + 2 * d[2] * gx * gz + d[3] * gy * gy +
         2 * d[4] * gy * gz + d[5] * gz * gz;
}

template <class T>
std::unique_ptr<kefSimpleImage<T>> image(const Dims& dims, const std::vector<double>& values = {},
                                         const Spacing& spacing = {1, 1, 1, 1, 1}) {
  return kefImagingTest::makeImage<T>(dims, values, spacing);
}

// A diffusion-weighted series (x, y, z, n, 1) and its baseline from one
// tensor per voxel: S_j = round(T exp(-b g_j^T D g_j) + noise).
struct Acquisition {
  std::unique_ptr<kefSimpleImage<short>> series;
  std::unique_ptr<kefSimpleImage<short>> baseline;
  std::vector<double> seriesValues, baselineValues;
};

inline Acquisition acquire(const Dims& space, const std::vector<Tensor>& tensors,
                           const std::vector<double>& baselines, const Eigen::MatrixXf& g,
                           double b, double noise, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const int n = static_cast<int>(g.rows());
  const size_t vol = tensors.size();
  Acquisition a;
  a.baselineValues = baselines;
  a.seriesValues.assign(vol * n, 0.0);
  for (int j = 0; j < n; j++)
    for (size_t i = 0; i < vol; i++) {
      const double q = quadraticForm(tensors[i], g(j, 0), g(j, 1), g(j, 2));
      a.seriesValues[j * vol + i] = std::round(baselines[i] * std::exp(-b * q) + noise * gauss(rng));
    }
  a.series = image<short>({space[0], space[1], space[2], n, 1}, a.seriesValues, {2, 2, 3, 1, 1});
  a.baseline = image<short>({space[0], space[1], space[2], 1, 1}, a.baselineValues, {2, 2, 3, 1, 1});
  return a;
}

inline std::vector<double> matrixValues(const Eigen::MatrixXf& m) {
  std::vector<double> v;
  for (Eigen::Index r = 0; r < m.rows(); r++)
    for (Eigen::Index c = 0; c < m.cols(); c++) v.push_back(m(r, c));
  return v;
}

}  // namespace kefDTITest

#endif
