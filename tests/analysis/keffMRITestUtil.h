// Fixtures of the fMRI tests: reproducible float matrices, their numpy
// literals, and comparisons with what a reference script printed.
#ifndef KEF_FMRI_TEST_UTIL_H
#define KEF_FMRI_TEST_UTIL_H

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"

namespace keffMRITest {

// Uniform values in [low, high), the same on every build.
inline Eigen::MatrixXf randomMatrix(int rows, int cols, float low, float high, unsigned seed) {
  std::mt19937 generator(seed);
  Eigen::MatrixXf m(rows, cols);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) {
      // Built from the raw 32-bit draws: the library's distributions are
      // not the same on every standard library.
      const double u = static_cast<double>(generator()) / 4294967296.0;
      m(i, j) = static_cast<float>(low + (high - low) * u);
    }
  return m;
}

// numpy float64 array holding exactly the float values of m.
inline std::string pyMatrix(const Eigen::MatrixXf& m) {
  std::vector<double> values;
  for (int i = 0; i < m.rows(); i++)
    for (int j = 0; j < m.cols(); j++) values.push_back(m(i, j));
  std::ostringstream s;
  s << "np.array(" << kefTest::pyList(values) << ", dtype=np.float64).reshape(" << m.rows() << ","
    << m.cols() << ")";
  return s.str();
}

inline std::string pyVector(const Eigen::VectorXf& v) {
  std::vector<double> values(v.data(), v.data() + v.size());
  return "np.array(" + kefTest::pyList(values) + ", dtype=np.float64)";
}

// The numbers a script printed, as a rows x cols matrix (row-major text).
inline Eigen::MatrixXd referenceMatrix(const std::string& printed, int rows, int cols) {
  const std::vector<double> n = kefTest::numbers(printed);
  EXPECT_EQ(n.size(), static_cast<size_t>(rows) * cols) << printed;
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(rows, cols);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++)
      if (static_cast<size_t>(i * cols + j) < n.size()) m(i, j) = n[i * cols + j];
  return m;
}

// |a - b| <= absolute + relative * |b| everywhere.
inline void expectClose(const Eigen::MatrixXf& actual, const Eigen::MatrixXd& reference, double relative,
                        double absolute, const std::string& what) {
  ASSERT_EQ(actual.rows(), reference.rows()) << what;
  ASSERT_EQ(actual.cols(), reference.cols()) << what;
  for (int i = 0; i < actual.rows(); i++)
    for (int j = 0; j < actual.cols(); j++)
      EXPECT_NEAR(actual(i, j), reference(i, j), absolute + relative * std::fabs(reference(i, j)))
          << what << " at (" << i << "," << j << ")";
}

inline bool sameBits(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::equal(a.data(), a.data() + a.size(), b.data(),
                    [](float x, float y) { return std::memcmp(&x, &y, sizeof x) == 0; });
}

// One line per row, full precision, for a script to print the reference.
constexpr const char* kPrintRows =
    "def show(m):\n"
    "    m = np.atleast_2d(m)\n"
    "    for row in m: print(' '.join(repr(float(v)) for v in row))\n";

}  // namespace keffMRITest

#endif
