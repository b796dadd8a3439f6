// The parametric linear transformation: modes, parameter vectors, the
// matrix product, and the rotation matrix against scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "common/kefTestUtil.h"
#include "core/kefLinearTransformation.h"
#include "kefTransformTestBlocks.h"

namespace {

// Checks how a mode, a parameter vector, two image centrings and an optional matrix become one 4x4
// matrix. The mode is set first because it decides which parameters the vector reaches; after
// setParameterVector or setShifts the matrix is up to date, and matrixOf lists it row by row.
// Parameters p0 to p11 are, in threes, translation, rotation in degrees, scales and a second
// rotation. Simple cases are compared directly, rotations and full products with scipy and numpy.
std::vector<double> matrixOf(const kefMatrixTransformation& t) {
  float m[4][4];
  t.getMatrix(m);
  std::vector<double> v;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) v.push_back(m[r][c]);
  return v;
}

}  // namespace

TEST(LinearTransformation, ModesAndDegreesOfFreedom) {
  kefLinearTransformation t("lin");
  // Modes 4 to 6 are the in-plane ones, with 3, 4 and 6 parameters. A mode outside 0 to 6 is moved
  // to the nearer end, not refused.
  const int dof[7] = {6, 7, 9, 12, 3, 4, 6};
  for (int m = 0; m < 7; m++) {
    t.setMode(m);
    EXPECT_EQ(t.getMode(), m);
    EXPECT_EQ(t.getNumberOfDOF(), dof[m]);
  }
  t.setMode(9);
  EXPECT_EQ(t.getMode(), 6);
  t.setMode(-1);
  EXPECT_EQ(t.getMode(), 0);
  EXPECT_EQ(t.isLinear(), 1);
  EXPECT_EQ(t.getClassName(), "kefLinearTransformation");
  EXPECT_EQ(t.getMagicType(), 20002);
}

TEST(LinearTransformation, RigidQuarterTurnClearsTinyEntries) {
  kefLinearTransformation t("lin");
  t.setParameterVector({10, 0, 0, 0, 0, 90}, 0, 0);
  // A turn of +90 degrees about z has the rows (0, 1) and (-1, 0), so (1, 0, 0) goes to (0, -1, 0)
  // and is then moved by 10 in x. The cosine of a rounded pi / 2 is not quite 0; the exact
  // comparison holds because such tiny entries are set to 0.
  const std::vector<double> expected = {0, 1, 0, 10, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(matrixOf(t), expected);
  const float p[3] = {1, 0, 0};
  float q[3];
  t.transformPoint(p, q);
  EXPECT_EQ(q[0], 10.0f);
  EXPECT_EQ(q[1], -1.0f);
  EXPECT_EQ(q[2], 0.0f);
  // The block is the plain 88-byte matrix block of that matrix.
  auto b = kefTest::serialized(t);
  ASSERT_EQ(b.size(), 88u);
  // The matrix starts at byte 24 and is stored row by row: entry 3 is the x translation, entry 4
  // the first of the second row.
  EXPECT_EQ(kefTest::floatAt(b, 24 + 4 * 3), 10.0f);
  EXPECT_EQ(kefTest::floatAt(b, 24 + 4 * 4), -1.0f);
}

TEST(LinearTransformation, CentringOnOneImageCancelsExactly) {
  kefLinearTransformation t("lin");
  const int d[3] = {11, 11, 11};
  const float s[3] = {2, 2, 2};
  // Each centring is half of (dimension - 1) * spacing, here 0.5 * 10 * 2 = 10, subtracted for the
  // first image and added for the second.
  t.setShifts(d, s, d, s);
  const std::vector<double> id = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(matrixOf(t), id);
  // Each centring alone: -10 out of the first image, +10 into the second.
  const int one[3] = {1, 1, 1};
  t.setShifts(d, s, one, s);
  auto m = matrixOf(t);
  EXPECT_EQ(m[3], -10);
  EXPECT_EQ(m[7], -10);
  EXPECT_EQ(m[11], -10);
  t.setShifts(one, s, d, s);
  m = matrixOf(t);
  EXPECT_EQ(m[3], 10);
  EXPECT_EQ(m[11], 10);
}

TEST(LinearTransformation, ParameterVectors3d) {
  struct Case {
    const char* what;
    int mode, scale, rigid;
    std::vector<float> in;
    std::vector<float> params;   // p0..p11 afterwards
    std::vector<float> stored;   // storeParameterVector into a vector of in.size() of -1
  } cases[] = {
      {"mode 2 percent scales", 2, 1, 0, {0, 0, 0, 0, 0, 0, 110, 100, 90},
       {0, 0, 0, 0, 0, 0, 1.1f, 1, 0.9f, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 110, 100, 90}},
      {"mode 3 angle not scaled", 3, 1, 0, {0, 0, 0, 0, 0, 0, 100, 100, 100, 30, 0, 0},
       {0, 0, 0, 0, 0, 0, 1, 1, 1, 30, 0, 0}, {0, 0, 0, 0, 0, 0, 100, 100, 100, 30, 0, 0}},
      {"mode 1 reads 7 of 9", 1, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9},
       {1, 2, 3, 4, 5, 6, 7, 1, 1, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, -1, -1}},
      {"rigid only in mode 3", 3, 1, 1, {1, 2, 3, 4, 5, 6, 50, 50, 50, 9, 9, 9},
       {1, 2, 3, 4, 5, 6, 1, 1, 1, 0, 0, 0}, {1, 2, 3, 4, 5, 6, -1, -1, -1, -1, -1, -1}},
      {"rigid only, short vector", 0, 0, 1, {1, 2, 3, 4}, {1, 2, 3, 4, 0, 0, 1, 1, 1, 0, 0, 0},
       {1, 2, 3, 4}},
  };
  // A fresh object per case lets entries that the vector does not set show their defaults, 1 for
  // scales and 0 otherwise. The scale flag turns percent into factors for p6 to p8 only, so the 30
  // at p9 passes as it is. In mode 3 the rigid flag stops after six entries, so the 50s and 9s are
  // not used.
  for (auto& c : cases) {
    kefLinearTransformation t("lin");
    t.setMode(c.mode);
    t.setParameterVector(c.in, c.scale, c.rigid);
    for (int i = 0; i < 12; i++) EXPECT_FLOAT_EQ(t.getParameter(i), c.params[i]) << c.what << " p" << i;
    // Storing writes the carried entries and leaves the vector's length alone, so -1 marks the
    // places not written: two of nine in mode 1.
    std::vector<float> out(c.in.size(), -1.0f);
    t.storeParameterVector(out, c.scale, c.rigid);
    ASSERT_EQ(out.size(), c.in.size()) << c.what;
    for (size_t i = 0; i < out.size(); i++) EXPECT_FLOAT_EQ(out[i], c.stored[i]) << c.what << " v" << i;
  }
}

// 2-D modes: position i carries p0, p1, p5, p6, p7, p11 in turn; the rigid
// flag keeps the first three; scales travel in percent.
TEST(LinearTransformation, ParameterVectors2d) {
  struct Case {
    int mode, rigid;
    std::vector<float> in;
    // For each position of the vector, the index of the parameter it reaches.
    std::vector<int> carried;
  } cases[] = {
      {4, 0, {1, 2, 30}, {0, 1, 5}},
      {5, 0, {1, 2, 30, 120}, {0, 1, 5, 6}},
      {6, 0, {1, 2, 30, 120, 80, 15}, {0, 1, 5, 6, 7, 11}},
      {6, 1, {1, 2, 30, 120, 80, 15}, {0, 1, 5}},
  };
  for (auto& c : cases) {
    kefLinearTransformation t("lin");
    t.setMode(c.mode);
    t.setParameterVector(c.in, 1, c.rigid);
    std::vector<float> expected = {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0};
    for (size_t i = 0; i < c.carried.size(); i++) {
      int p = c.carried[i];
      // Only p6 to p8 are scales: in mode 6 the 120 becomes p6 = 1.2, while the 15 stays p11 = 15
      // degrees.
      expected[p] = (p >= 6 && p <= 8) ? c.in[i] / 100.0f : c.in[i];
    }
    for (int i = 0; i < 12; i++) EXPECT_FLOAT_EQ(t.getParameter(i), expected[i]) << c.mode << " p" << i;
    std::vector<float> out(c.in.size(), -1.0f);
    t.storeParameterVector(out, 1, c.rigid);
    for (size_t i = 0; i < c.carried.size(); i++) EXPECT_FLOAT_EQ(out[i], c.in[i]) << c.mode;
    for (size_t i = c.carried.size(); i < out.size(); i++) EXPECT_EQ(out[i], -1.0f);
    // Every carried position changes the matrix (the gradient needs that).
    for (size_t i = 0; i < c.carried.size(); i++) {
      std::vector<float> moved = c.in;
      // Adds 5 in the vector's own units, so a scale goes from 1.2 to 1.25 and an angle from 30 to
      // 35 degrees.
      moved[i] += 5;
      kefLinearTransformation u("u");
      u.setMode(c.mode);
      u.setParameterVector(moved, 1, c.rigid);
      EXPECT_NE(matrixOf(u), matrixOf(t)) << c.mode << " position " << i;
    }
  }
}

TEST(LinearTransformation, IdentityKeepsModeAndDoesNotRecompute) {
  kefLinearTransformation t("lin");
  t.setMode(2);
  const int d[3] = {5, 5, 5};
  const float s[3] = {1, 1, 1};
  const int e[3] = {9, 9, 9};
  t.setShifts(d, s, e, s);
  // The centrings -0.5 * 4 = -2 and 0.5 * 8 = 4 leave a net shift of 2 before any parameter is
  // set.
  EXPECT_NE(matrixOf(t)[3], 0);
  // Resets the matrix but keeps the mode and the stored centring, so a caller who wants the
  // centred matrix back has to call updateInternalMatrix.
  t.identity();
  EXPECT_EQ(t.getMode(), 2);
  EXPECT_EQ(matrixOf(t)[3], 0);  // plain identity until the next recomputation
  t.updateInternalMatrix();
  EXPECT_EQ(matrixOf(t)[3], 2);  // centring (-2, then +4) is still there
}

TEST(LinearTransformation, RotationMatchesScipy) {
  QV_REQUIRE_PYTHON();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> angle(-170, 170);
  std::vector<double> angles, ours;
  for (int n = 0; n < 20; n++) {
    float a[3] = {angle(rng), angle(rng), angle(rng)};
    kefLinearTransformation::Matrix4 m;
    kefLinearTransformation::eulerXYZRotationMatrix(a, 0, m);
    for (int i = 0; i < 3; i++) angles.push_back(a[i]);
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 3; c++) ours.push_back(m[r][c]);
    EXPECT_EQ(m[3][3], 1.0f);
    EXPECT_EQ(m[0][3], 0.0f);
  }
  // In scipy upper-case XYZ means rotations about the moving axes. The x and z angles change sign
  // and y does not; rot in the affine test relies on the same convention. Matrices are compared,
  // since different angle triples can describe one rotation.
  std::string script =
      "import numpy as np\n"
      "from scipy.spatial.transform import Rotation\n"
      "a = np.array(" + kefTest::pyList(angles) + ").reshape(-1, 3)\n"
      "for ax, ay, az in a:\n"
      "    m = Rotation.from_euler('XYZ', [-ax, ay, -az], degrees=True).as_matrix()\n"
      "    print(' '.join(repr(x) for x in m.ravel()))\n";
  auto ref = kefTest::numbers(kefTest::runPython(script));
  ASSERT_EQ(ref.size(), ours.size());
  for (size_t i = 0; i < ref.size(); i++) EXPECT_NEAR(ours[i], ref[i], 2e-6) << i;
}

// The whole affine product, centring and pre-matrix included, against the
// same factors multiplied by numpy.
TEST(LinearTransformation, AffineProductMatchesNumpy) {
  QV_REQUIRE_PYTHON();
  kefLinearTransformation t("lin");
  kefMatrixTransformation pre("pre");
  // Neither diagonal nor symmetric, so applying it at the wrong place in the product, or
  // transposed, changes the result.
  float pm[4][4] = {{1, 0.1f, 0, 3}, {0, 0.9f, 0.2f, -1}, {0.05f, 0, 1.1f, 2}, {0, 0, 0, 1}};
  pre.setMatrix(pm);
  t.setMode(3);
  t.setPreMatrixTransformation(&pre);
  const int d[3] = {21, 17, 9};
  const float s[3] = {1.5f, 1.5f, 3};
  const int e[3] = {31, 25, 13};
  const float u[3] = {1, 1, 2};
  t.setShifts(d, s, e, u);
  // In mode 3 these are the translation, the first rotation, the scales in percent and the second
  // rotation.
  const std::vector<float> v = {4, -3, 2, 10, -20, 30, 110, 95, 102, 5, -7, 12};
  t.setParameterVector(v, 1, 0);
  std::vector<double> vd(v.begin(), v.end());
  std::vector<double> pd;
  for (auto& row : pm)
    for (float x : row) pd.push_back(x);
  // The factors act from right to left: centring out of the first image, second rotation, scaling,
  // first rotation with the translation, centring into the second image, and the pre-matrix last.
  // The two centrings are (-15, -12, -12) and (15, 12, 12). Tiny entries are zeroed in the
  // reference because the class clears them too.
  std::string script =
      "import numpy as np\n"
      "from scipy.spatial.transform import Rotation\n"
      "v = " + kefTest::pyList(vd) + "\n"
      "pre = np.array(" + kefTest::pyList(pd) + ").reshape(4, 4)\n"
      "def rot(a):\n"
      "    m = np.eye(4); m[:3, :3] = Rotation.from_euler('XYZ', [-a[0], a[1], -a[2]], degrees=True).as_matrix(); return m\n"
      "def shift(t):\n"
      "    m = np.eye(4); m[:3, 3] = t; return m\n"
      "rt = rot(v[3:6]); rt[:3, 3] = v[0:3]\n"
      "s = np.diag([v[6] / 100, v[7] / 100, v[8] / 100, 1])\n"
      "cref = shift([-0.5 * 20 * 1.5, -0.5 * 16 * 1.5, -0.5 * 8 * 3])\n"
      "ctgt = shift([0.5 * 30, 0.5 * 24, 0.5 * 12 * 2])\n"
      "m = pre @ ctgt @ rt @ s @ rot(v[9:12]) @ cref\n"
      "m[np.abs(m) < 1e-5] = 0\n"
      "print(' '.join(repr(x) for x in m.ravel()))\n";
  auto ref = kefTest::numbers(kefTest::runPython(script));
  auto ours = matrixOf(t);
  ASSERT_EQ(ref.size(), 16u);
  for (int i = 0; i < 16; i++) EXPECT_NEAR(ours[i], ref[i], 1e-4 * (1 + std::fabs(ref[i]))) << i;
}

TEST(LinearTransformation, InPlane2dProductMatchesNumpy) {
  QV_REQUIRE_PYTHON();
  kefLinearTransformation t("lin");
  t.setMode(6);
  t.setParameterVector({3, -2, 25, 120, 80, -10}, 1, 0);
  // With no centring and no pre-matrix set, the product is the first rotation with its
  // translation, the scaling and the second rotation. r2 has the positive sine in its first row,
  // the same sense of turn as the quarter turn about z.
  std::string script =
      "import numpy as np\n"
      "def r2(a):\n"
      "    a = np.radians(a); c, s = np.cos(a), np.sin(a)\n"
      "    return np.array([[c, s, 0, 0], [-s, c, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])\n"
      "rt = r2(25); rt[0, 3] = 3; rt[1, 3] = -2\n"
      "m = rt @ np.diag([1.2, 0.8, 1, 1]) @ r2(-10)\n"
      "print(' '.join(repr(x) for x in m.ravel()))\n";
  auto ref = kefTest::numbers(kefTest::runPython(script));
  auto ours = matrixOf(t);
  for (int i = 0; i < 16; i++) EXPECT_NEAR(ours[i], ref[i], 2e-6) << i;
}
