// NIfTI-1 quaternion parameters, checked against nibabel's set_qform.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "common/kefTestUtil.h"
#include "support/kefLegacyFileSupport.h"

namespace {

using L = kefLegacyFileSupport;

// Returns the ten values in the order that expectValues names. The checks here do not stop the
// caller, so expectValues asserts the size again before indexing.
std::vector<float> quatern(const Eigen::MatrixXf& m) {
  Eigen::MatrixXf out;
  EXPECT_EQ(L::convertMat44ToQuatern(m, out, 0), 1);
  EXPECT_EQ(out.rows(), 10);
  EXPECT_EQ(out.cols(), 1);
  return std::vector<float>(out.data(), out.data() + out.size());
}

void expectValues(const std::vector<float>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  const char* names[] = {"qb", "qc", "qd", "qx", "qy", "qz", "dx", "dy", "dz", "qfac"};
  for (size_t k = 0; k < got.size(); k++) EXPECT_NEAR(got[k], want[k], tol) << names[k];
}

// Rotation from a random unit quaternion, columns scaled, translated; the
// third column negated for a left-handed matrix.
Eigen::Matrix4f rigidPlusScale(std::mt19937& gen, bool leftHanded) {
  std::normal_distribution<double> n(0.0, 1.0);
  std::uniform_real_distribution<double> scale(0.3, 3.0), shift(-20.0, 20.0);
  // Four normal draws, normalized, give uniformly distributed rotations. C++ does not fix the
  // order in which the arguments are drawn, so seed 77 may give other matrices under another
  // compiler; the reference is computed from the same matrices, so the test still holds.
  Eigen::Quaterniond q(n(gen), n(gen), n(gen), n(gen));
  q.normalize();
  Eigen::Matrix3d R = q.toRotationMatrix();
  Eigen::Vector3d s(scale(gen), scale(gen), scale(gen));
  // One negative scale makes the determinant negative, which the parameters express as qfac -1
  // with dz still positive.
  if (leftHanded) s(2) = -s(2);
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  // Multiplying on the right scales the columns, so the column lengths are the sizes dx, dy and dz
  // that should come back.
  m.topLeftCorner<3, 3>() = R * s.asDiagonal();
  m.topRightCorner<3, 1>() = Eigen::Vector3d(shift(gen), shift(gen), shift(gen));
  return m.cast<float>();
}

std::string pyMatrix(const Eigen::Matrix4f& m) {
  std::ostringstream s;
  // Nine significant digits are enough to identify a float, so python works on the tested matrix
  // and not on a coarser one.
  s.precision(9);
  s << "np.array([";
  for (int i = 0; i < 4; i++) {
    s << "[";
    for (int j = 0; j < 4; j++) s << (j ? "," : "") << m(i, j);
    s << "],";
  }
  s << "])";
  return s.str();
}

}  // namespace

TEST(Quaternion, AgreesWithNibabel) {
  QV_REQUIRE_PYTHON();
  std::mt19937 gen(77);
  std::vector<Eigen::Matrix4f> matrices;
  for (int k = 0; k < 24; k++) matrices.push_back(rigidPlusScale(gen, k % 3 == 0));
  std::string script =
      "import numpy as np\nfrom nibabel import Nifti1Header\nfor a in [";
  for (const auto& m : matrices) script += pyMatrix(m) + ",";
  // One python run prints a line of ten numbers per matrix. The index [1,2,3,0] moves pixdim[0],
  // where qfac is stored, to the end, to match the order of quatern().
  script +=
      "]:\n"
      "    h = Nifti1Header(); h.set_qform(a, code=1)\n"
      "    print(*[repr(float(h[k])) for k in ('quatern_b','quatern_c','quatern_d',"
      "'qoffset_x','qoffset_y','qoffset_z')], *[repr(float(v)) for v in h['pixdim'][[1,2,3,0]]])\n";
  std::istringstream lines(kefTest::runPython(script));
  std::string line;
  size_t k = 0;
  int leftHanded = 0;
  while (std::getline(lines, line) && k < matrices.size()) {
    SCOPED_TRACE("matrix " + std::to_string(k));
    const std::vector<double> want = kefTest::numbers(line);
    const std::vector<float> got = quatern(matrices[k]);
    expectValues(got, want, 1e-5);
    if (got[9] < 0) leftHanded++;
    k++;
  }
  // Without this, missing python output would end the loop early and go unnoticed. The 8 below
  // follows from k % 3 == 0 among 24 matrices.
  EXPECT_EQ(k, matrices.size());
  EXPECT_EQ(leftHanded, 8);
}

TEST(Quaternion, TableOfKnownMatrices) {
  // A turn by 90 degrees about z has the quaternion (cos 45, 0, 0, sin 45), so qd is sqrt(0.5) =
  // 0.7071.
  const float h = std::sqrt(0.5f);
  Eigen::Matrix4f diag = Eigen::Matrix4f::Identity();
  diag.diagonal() << 2, 3, 4, 1;
  diag.topRightCorner<3, 1>() << 10, 20, 30;
  Eigen::Matrix4f flip = Eigen::Matrix4f::Identity();
  flip(2, 2) = -1;
  Eigen::Matrix4f rotz = Eigen::Matrix4f::Identity();
  rotz.topLeftCorner<2, 2>() << 0, -1, 1, 0;
  Eigen::Matrix4f zeroColumn = Eigen::Matrix4f::Identity();
  // The first column now has length 0. The expected result is the identity with dx 1: the missing
  // axis is replaced by a unit one instead of being divided by 0.
  zeroColumn(0, 0) = 0;
  Eigen::Matrix4f fourthRow = diag;
  fourthRow.row(3) << 7, 8, 9, 10;
  const struct {
    const char* what;
    Eigen::MatrixXf m;
    std::vector<double> want;
  } cases[] = {
      {"identity", Eigen::Matrix4f::Identity(), {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
      {"diagonal with translation", diag, {0, 0, 0, 10, 20, 30, 2, 3, 4, 1}},
      {"flipped z", flip, {0, 0, 0, 0, 0, 0, 1, 1, 1, -1}},
      {"90 degrees about z", rotz, {0, 0, h, 0, 0, 0, 1, 1, 1, 1}},
      {"zero first column", zeroColumn, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
      {"fourth row ignored", fourthRow, {0, 0, 0, 10, 20, 30, 2, 3, 4, 1}},
      {"larger input: upper-left 4x4", Eigen::MatrixXf::Identity(5, 6) * 2.0f, {0, 0, 0, 0, 0, 0, 2, 2, 2, 1}},
      {"3x4 input: the affine rows", Eigen::MatrixXf(diag.topRows(3)), {0, 0, 0, 10, 20, 30, 2, 3, 4, 1}},
      {"3x3 input: no translation", Eigen::MatrixXf(rotz.topLeftCorner(3, 3)), {0, 0, h, 0, 0, 0, 1, 1, 1, 1}},
      {"empty input: identity", Eigen::MatrixXf(0, 0), {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectValues(quatern(c.m), c.want, 1e-6);
  }
}

TEST(Quaternion, PolarFactorIsTheNearestOrthogonalMatrix) {
  QV_REQUIRE_PYTHON();
  // For a non-singular A the nearest orthogonal matrix is U V^T of its SVD.
  L::mat33 a = {{{1.0f, 0.3f, -0.2f}, {0.1f, 2.0f, 0.4f}, {-0.5f, 0.2f, 0.7f}}};
  const L::mat33 p = L::nifti_mat33_polar(a);
  // The literals repeat a and must change with it. Going through float32 first gives the SVD the
  // same rounded inputs that a holds. The product is printed row by row, hence ref[i * 3 + j].
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(
      "import numpy as np\nu,s,vt=np.linalg.svd(np.array([[1.0,0.3,-0.2],[0.1,2.0,0.4],[-0.5,0.2,0.7]],"
      "dtype=np.float32).astype(float))\nprint(list((u@vt).ravel()))\n"));
  ASSERT_EQ(ref.size(), 9u);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(p.m[i][j], ref[i * 3 + j], 1e-5);
}

TEST(Quaternion, Mat33Helpers) {
  const L::mat33 a = {{{2, 0, 1}, {1, 3, 0}, {0, -1, 4}}};
  // 2 * (3 * 4 - 0) + 1 * (1 * -1 - 0) = 23. Both norms are the largest sum of absolute values;
  // the rows give 3, 4 and 5, and so do the columns.
  EXPECT_FLOAT_EQ(L::nifti_mat33_determ(a), 23.0f);
  EXPECT_FLOAT_EQ(L::nifti_mat33_rownorm(a), 5.0f);
  EXPECT_FLOAT_EQ(L::nifti_mat33_colnorm(a), 5.0f);
  const L::mat33 inv = L::nifti_mat33_inverse(a);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      float s = 0;
      for (int k = 0; k < 3; k++) s += a.m[i][k] * inv.m[k][j];
      EXPECT_NEAR(s, i == j ? 1.0f : 0.0f, 1e-6f);
    }
  // The second row is twice the first, so the determinant is 0 and the inverse comes back as
  // zeros, not as infinities.
  const L::mat33 singular = {{{1, 2, 3}, {2, 4, 6}, {0, 1, 0}}};
  const L::mat33 zero = L::nifti_mat33_inverse(singular);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(zero.m[i][j], 0.0f);
  // A singular start is nudged until it can be inverted.
  const L::mat33 p = L::nifti_mat33_polar(singular);
  // An orthogonal matrix has determinant 1 or -1; which of them a singular start ends at is left
  // open.
  EXPECT_NEAR(std::fabs(L::nifti_mat33_determ(p)), 1.0f, 1e-4f);
}

TEST(Quaternion, NullOutputsAreSkipped) {
  L::mat44 r = {{{1, 0, 0, 5}, {0, 1, 0, 6}, {0, 0, 1, 7}, {0, 0, 0, 1}}};
  // Both start at 0, unlike the expected 5 and 1, so a write lost among the null outputs would
  // show.
  float qx = 0, qfac = 0;
  L::nifti_mat44_to_quatern(r, nullptr, nullptr, nullptr, &qx, nullptr, nullptr, nullptr, nullptr,
                            nullptr, &qfac);
  EXPECT_EQ(qx, 5.0f);
  EXPECT_EQ(qfac, 1.0f);
}
