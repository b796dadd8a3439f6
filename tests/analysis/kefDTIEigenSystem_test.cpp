/*
 * Runs the tensor eigen system on small images and checks values, layout, masking and refusals.
 * Tensors are built in voxel order, spread into six component volumes, passed through a wrapper
 * that also captures the printed text, and read back as eigenpairs. Random tensors are compared
 * with numpy, diagonal ones with exact answers. Each test starts with the build check, and its
 * body is compiled out when the eigen system is absent, so the tests are then reported as skipped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/kefDTIAlgorithms.h"
#include "analysis/kefDTITestUtil.h"
#include "common/kefTestUtil.h"

// The Windows DLL is built without the eigen system.
#ifndef KEF_WITH_TENSOR_EIGENSYSTEM
#define QV_REQUIRE_EIGENSYSTEM() GTEST_SKIP() << "built without the tensor eigen system"
#else
// Expands to an empty statement, so the macro can be followed by a semicolon in either build.
#define QV_REQUIRE_EIGENSYSTEM() \
  do {                           \
  } while (0)
#endif

namespace {

using namespace kefDTITest;

#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
// The -1 tells a call that never assigned a result apart from a refusal, which returns 0.
struct EigenRun {
  int result = -1;
  kefTest::Output output;
};

EigenRun eigenSystem(kefSimpleImage<float>* tensor, kefSimpleImage<unsigned char>* mask,
                     kefSimpleImage<float>* out) {
  EigenRun run;
  run.output = kefTest::capture(
      [&] { run.result = kefDTIAlgorithms::computeTensorEigenSystem(tensor, mask, out); });
  return run;
}

// A tensor image (x, y, z, 6, 1) from tensors in voxel order.
std::unique_ptr<kefSimpleImage<float>> tensorImage(const Dims& space, const std::vector<Tensor>& t,
                                                   const Spacing& spacing = {1, 1, 1, 1, 1}) {
  // Components are the slowest index: component k of voxel i lies at k * t.size() + i. The number
  // of tensors must therefore equal x * y * z of space.
  std::vector<double> v(6 * t.size());
  for (size_t k = 0; k < 6; k++)
    for (size_t i = 0; i < t.size(); i++) v[k * t.size() + i] = t[i][k];
  return image<float>({space[0], space[1], space[2], 6, 1}, v, spacing);
}

// Eigen pair t of voxel i: (lambda, x, y, z).
std::array<float, 4> pair(const kefSimpleImage<float>& e, int64_t i, int t) {
  // The 3 x 4 output volumes hold the eigenvalues first, then the x, y and z parts of the vectors,
  // three volumes each. Pair 1 is thus spread over volumes 1, 4, 7 and 10.
  const int64_t vol = e.getVolumeSize();
  const float* d = e.getData();
  return {d[i + t * vol], d[i + (3 + t) * vol], d[i + (6 + t) * vol], d[i + (9 + t) * vol]};
}
#endif

// Compares against numpy with tolerances relative to each tensor's size, since the inputs range
// from about 1e-3 to whole units.
TEST(TensorEigenSystem, MatchesNumpyEigh) {
  QV_REQUIRE_EIGENSYSTEM();
#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
  QV_REQUIRE_PYTHON();
  // Positive-definite tensors, indefinite ones and two with a repeated
  // eigenvalue, whose eigenvectors are then compared only where distinct.
  std::mt19937 rng(17);
  std::vector<Tensor> tensors;
  for (int i = 0; i < 40; i++) tensors.push_back(randomTensor(rng, 0.1e-3, 3e-3));
  for (int i = 0; i < 16; i++) tensors.push_back(randomTensor(rng, -2.0, 2.0));
  // Components run xx, xy, xz, yy, yz, zz, so this is diag(2, 1, 1) with eigenvalues 1, 1, 2. The
  // next has 1 on the diagonal and 0.5 elsewhere, giving 0.5, 0.5, 2.
  tensors.push_back({2, 0, 0, 1, 0, 1});
  tensors.push_back({1, 0.5, 0.5, 1, 0.5, 1});
  const Dims space = {58, 1, 1, 1, 1};
  ASSERT_EQ(tensors.size(), 58u);
  // The spacings of 7 on the last two axes must not reach the output, where 1 is expected for
  // both.
  auto tensor = tensorImage(space, tensors, {1.5f, 2, 2.5f, 7, 7});
  kefSimpleImage<float> out("eigen");
  EigenRun run = eigenSystem(tensor.get(), nullptr, &out);
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.output.out, "dim=58,1,1,6,1\n");
  const int* d = out.getDimensions();
  EXPECT_EQ(std::vector<int>(d, d + 5), (std::vector<int>{58, 1, 1, 3, 4}));
  const float* sp = out.getSpacing();
  EXPECT_EQ(std::vector<float>(sp, sp + 5), (std::vector<float>{1.5f, 2, 2.5f, 1, 1}));

  // numpy sees the tensors as stored, in float.
  std::vector<double> stored(tensor->getData(), tensor->getData() + tensor->getLength());
  std::ostringstream s;
  // The three index triples rebuild the rows of each symmetric matrix from its six components.
  // eigh returns ascending eigenvalues with eigenvectors in columns, so v is transposed to print
  // one vector after another: 12 numbers per voxel, three values and then three vectors.
  s << "import numpy as np\n"
    << "f = np.array(" << kefTest::pyList(stored) << ").reshape(6, -1)\n"
    << "m = np.stack([f[[0,1,2]], f[[1,3,4]], f[[2,4,5]]], 1).transpose(2, 0, 1)\n"
    << "w, v = np.linalg.eigh(m)\n"
    << "for i in range(m.shape[0]):\n"
    << "  print(*[repr(float(x)) for x in w[i]], *[repr(float(x)) for x in v[i].T.ravel()])\n";
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(s.str()));
  ASSERT_EQ(ref.size(), 58u * 12);
  for (int64_t i = 0; i < 58; i++) {
    const double* r = &ref[i * 12];
    // With ascending eigenvalues the largest magnitude is at one of the two ends; an indefinite
    // tensor may have it at the negative end.
    const double scale = std::max(std::fabs(r[0]), std::fabs(r[2]));
    for (int t = 0; t < 3; t++) {
      const auto p = pair(out, i, t);
      EXPECT_NEAR(p[0], r[t], 2e-7 * scale) << "voxel " << i << " eigenvalue " << t;
      EXPECT_NEAR(std::sqrt(p[1] * p[1] + p[2] * p[2] + p[3] * p[3]), 1.0, 1e-6);
      // The eigenvector is determined up to sign when its eigenvalue is
      // apart from the other two.
      const double gap = std::min(t > 0 ? r[t] - r[t - 1] : 1e300, t < 2 ? r[t + 1] - r[t] : 1e300);
      // For eigenvalues 0.5, 0.5, 2 the first two have a gap of 0 and any basis of their plane is
      // valid, so they are passed over. The third has a gap of 1.5 and is compared.
      if (gap < 1e-3 * scale) continue;
      const double* u = r + 3 + 3 * t;
      // Two unit vectors along the same line have a dot product of 1 or -1, hence the absolute
      // value below.
      const double dot = p[1] * u[0] + p[2] * u[1] + p[3] * u[2];
      EXPECT_NEAR(std::fabs(dot), 1.0, 1e-6) << "voxel " << i << " eigenvector " << t;
    }
  }
#endif
}

// Values are compared exactly here, as diagonal tensors should need no rounding. Vector signs are
// still left free.
TEST(TensorEigenSystem, DiagonalAndZeroTensors) {
  QV_REQUIRE_EIGENSYSTEM();
#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
  // The zero tensor sits between two others, so an eigenpair carried over from its neighbour would
  // show.
  auto tensor = tensorImage({3, 1, 1, 1, 1}, {{1, 0, 0, 2, 0, 3}, {0, 0, 0, 0, 0, 0}, {3, 0, 0, 1, 0, 2}});
  kefSimpleImage<float> out("eigen");
  ASSERT_EQ(eigenSystem(tensor.get(), nullptr, &out).result, 1);
  struct Expected {
    int64_t voxel;
    std::array<float, 3> values;
    std::array<int, 3> axes;  // the axis of eigenvector t
  } cases[] = {
      {0, {1, 2, 3}, {0, 1, 2}},  // diag(1, 2, 3): x, y, z in order
      {1, {0, 0, 0}, {0, 1, 2}},  // zero tensor: the unit axes
      {2, {1, 2, 3}, {1, 2, 0}},  // diag(3, 1, 2): principal axis x
  };
  for (const Expected& c : cases) {
    for (int t = 0; t < 3; t++) {
      const auto p = pair(out, c.voxel, t);
      EXPECT_EQ(p[0], c.values[t]) << "voxel " << c.voxel << " pair " << t;
      for (int axis = 0; axis < 3; axis++)
        EXPECT_EQ(std::fabs(p[1 + axis]), axis == c.axes[t] ? 1.0f : 0.0f)
            << "voxel " << c.voxel << " pair " << t << " axis " << axis;
    }
  }
#endif
}

// The first run fills every voxel without a mask, so anything the masked run fails to clear would
// remain visible as an old nonzero value.
TEST(TensorEigenSystem, MaskClearsAReusedOutput) {
  QV_REQUIRE_EIGENSYSTEM();
#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
  std::mt19937 rng(3);
  std::vector<Tensor> t;
  for (int i = 0; i < 8; i++) t.push_back(randomTensor(rng, 1, 2));
  auto tensor = tensorImage({2, 2, 2, 1, 1}, t);
  // Voxels 1, 2, 6 and 7 are inside. The 255 checks that any nonzero mask value counts, not just
  // 1.
  auto mask = image<unsigned char>({2, 2, 2, 1, 1}, {0, 1, 1, 0, 0, 0, 255, 1});
  kefSimpleImage<float> out("eigen");
  ASSERT_EQ(eigenSystem(tensor.get(), nullptr, &out).result, 1);
  // Kept to check that the second run writes into the same memory instead of allocating again.
  const float* block = out.getData();
  ASSERT_EQ(eigenSystem(tensor.get(), mask.get(), &out).result, 1);
  EXPECT_EQ(out.getData(), block);
  for (int64_t i = 0; i < 8; i++)
    for (int v = 0; v < 12; v++) {
      const float value = out.getData()[i + v * 8];
      // Outside the mask all 12 volumes must be zero. Inside, the three eigenvalues must be at
      // least 1, which cleared voxels could not pass; the vectors are not checked there.
      if (mask->getData()[i] == 0)
        EXPECT_EQ(value, 0.0f) << "voxel " << i << " volume " << v;
      else if (v < 3)
        EXPECT_GE(value, 1.0f) << "voxel " << i << " volume " << v;
    }
#endif
}

// A refusal must return 0, print the exact messages and leave the output without data.
TEST(TensorEigenSystem, RefusesOtherShapesAndMasks) {
  QV_REQUIRE_EIGENSYSTEM();
#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
  // The first image has the right six frames but two components, the second has one component but
  // seven frames, so each breaks one half of the shape rule. The mask differs from the good tensor
  // in x, 1 against 2.
  auto sixTwo = image<float>({2, 1, 1, 6, 2});
  auto seven = image<float>({2, 1, 1, 7, 1});
  auto good = image<float>({2, 1, 1, 6, 1});
  auto badMask = image<unsigned char>({1, 1, 1, 1, 1});
  struct Case {
    const char* name;
    kefSimpleImage<float>* tensor;
    kefSimpleImage<unsigned char>* mask;
    const char* out;
    const char* err;
  } cases[] = {
      {"6 frames, 2 components", sixTwo.get(), nullptr, "dim=2,1,1,6,2\n",
       "Bad Tensor it must have 6 frames and 1 component\n"},
      {"7 frames", seven.get(), nullptr, "dim=2,1,1,7,1\n", "Bad Tensor it must have 6 frames and 1 component\n"},
      {"mask of other x", good.get(), badMask.get(), "dim=2,1,1,6,1\ndmask=1,1,1,1,1\n",
       "Cannot process images that have different dimensions \nBad Mask Image \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh output for each case, so the null data pointer below shows that this very call
    // allocated nothing.
    kefSimpleImage<float> out("eigen");
    EigenRun run = eigenSystem(c.tensor, c.mask, &out);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output.out, c.out);
    EXPECT_EQ(run.output.err, c.err);
    EXPECT_EQ(out.getRawData(), nullptr);
  }
#endif
}

}  // namespace
