// The voxel-wise GLM against numpy and statsmodels, and its refusals.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "analysis/keffMRIAlgorithms.h"
#include "analysis/keffMRITestUtil.h"
#include "support/kefEigenUtil.h"

namespace {

using keffMRITest::pyMatrix;
using keffMRITest::randomMatrix;

constexpr int kX = 4, kY = 3, kZ = 2, kVoxels = kX * kY * kZ;

// A design with a constant, a linear drift and random task columns.
Eigen::MatrixXf design(int frames, int cols, unsigned seed) {
  Eigen::MatrixXf x = randomMatrix(frames, cols, -1.0f, 1.0f, seed);
  for (int t = 0; t < frames; t++) {
    x(t, 0) = 1.0f;
    if (cols > 1) x(t, 1) = static_cast<float>(t) / frames - 0.5f;
  }
  return x;
}

// Series = X beta_v + noise with a baseline near 100, as fMRI has; the
// image holds `frames` x `components` time points.
std::unique_ptr<kefSimpleImage<float>> seriesImage(const Eigen::MatrixXf& x, int frames, int components,
                                                   unsigned seed) {
  const Eigen::MatrixXf betas = randomMatrix(x.cols(), kVoxels, -5.0f, 5.0f, seed);
  const Eigen::MatrixXf noise = randomMatrix(x.rows(), kVoxels, -0.5f, 0.5f, seed + 1);
  Eigen::MatrixXf y = x * betas + noise;
  y.array() += 100.0f;
  auto image = std::make_unique<kefSimpleImage<float>>("timeseries");
  const int dims[5] = {kX, kY, kZ, frames, components};
  const float spacing[5] = {2.0f, 2.5f, 3.0f, 1.5f, 1.0f};
  image->allocate(dims, spacing);
  for (int t = 0; t < x.rows(); t++)
    for (int v = 0; v < kVoxels; v++) image->getData()[v + t * kVoxels] = y(t, v);
  return image;
}

// The image's series as a T x N matrix (column v is voxel v).
Eigen::MatrixXf seriesMatrix(kefSimpleImage<float>& image) {
  return kefEigenUtil::mapImageToEigenMatrix(&image);
}

std::unique_ptr<kefSimpleImage<unsigned char>> maskImage(const int* dims, unsigned char fill) {
  auto mask = std::make_unique<kefSimpleImage<unsigned char>>("mask");
  const int d[5] = {dims[0], dims[1], dims[2], 1, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  mask->allocate(d, spacing);
  std::fill(mask->getData(), mask->getData() + mask->getLength(), fill);
  return mask;
}

struct GLMRun {
  std::unique_ptr<kefSimpleImage<float>> betas;
  kefTest::Output output;
};

GLMRun runGLM(kefSimpleImage<float>* image, kefSimpleImage<unsigned char>* mask, const Eigen::MatrixXf& x,
              int numtasks) {
  auto regressors = kefEigenUtil::createSimpleMatrix(x, "regressors");
  GLMRun run;
  run.output = kefTest::capture(
      [&] { run.betas = keffMRIAlgorithms::computeGLM(image, mask, regressors.get(), numtasks); });
  return run;
}

// Frame j of a beta image as a row of N values.
Eigen::MatrixXf betaRows(kefSimpleImage<float>& betas) {
  const int frames = betas.getDimensions()[3];
  Eigen::MatrixXf m(frames, kVoxels);
  for (int j = 0; j < frames; j++)
    for (int v = 0; v < kVoxels; v++) m(j, v) = betas.getData()[v + j * kVoxels];
  return m;
}

TEST(GLM, BetasMatchNumpyLeastSquaresAndStatsmodels) {
  QV_REQUIRE_PYTHON();
  struct Design {
    int frames, components, cols;
    unsigned seed;
  };
  const Design designs[3] = {{30, 1, 5, 11}, {12, 2, 8, 23}, {60, 1, 3, 5}};
  const int probes[3] = {0, 7, 23};
  // One script for all designs: statsmodels takes a second to import.
  std::string script = std::string("import numpy as np\nimport statsmodels.api as sm\n") + keffMRITest::kPrintRows;
  std::vector<GLMRun> runs;
  for (const Design& d : designs) {
    const Eigen::MatrixXf x = design(d.frames * d.components, d.cols, d.seed);
    auto image = seriesImage(x, d.frames, d.components, d.seed + 100);
    runs.push_back(runGLM(image.get(), nullptr, x, d.cols));
    script += "X = " + pyMatrix(x) + "\nY = " + pyMatrix(seriesMatrix(*image)) +
              "\nshow(np.linalg.lstsq(X, Y, rcond=None)[0])\n"
              "show(np.array([sm.OLS(Y[:, v], X).fit().params for v in (0, 7, 23)]))\n";
  }
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script));
  size_t at = 0;
  for (int k = 0; k < 3; k++) {
    const Design& d = designs[k];
    GLMRun& run = runs[k];
    ASSERT_TRUE(run.betas) << run.output.err;
    EXPECT_EQ(run.output.err, "");
    EXPECT_EQ(run.output.out, "");
    const int* od = run.betas->getDimensions();
    EXPECT_EQ((std::vector<int>(od, od + 5)), (std::vector<int>{kX, kY, kZ, d.cols, 1}));
    const float* os = run.betas->getSpacing();
    EXPECT_EQ((std::vector<float>(os, os + 5)), (std::vector<float>{2.0f, 2.5f, 3.0f, 1.5f, 1.0f}));
    ASSERT_GE(ref.size(), at + d.cols * kVoxels + 3 * d.cols);
    const Eigen::MatrixXf b = betaRows(*run.betas);
    for (int j = 0; j < d.cols; j++)
      for (int v = 0; v < kVoxels; v++) {
        const double r = ref[at + j * kVoxels + v];
        EXPECT_NEAR(b(j, v), r, 1e-4 * std::max(1.0, std::fabs(r))) << "lstsq beta " << j << " voxel " << v;
      }
    at += d.cols * kVoxels;
    for (int p = 0; p < 3; p++)
      for (int j = 0; j < d.cols; j++) {
        const double r = ref[at + p * d.cols + j];
        EXPECT_NEAR(b(j, probes[p]), r, 1e-4 * std::max(1.0, std::fabs(r)))
            << "statsmodels beta " << j << " voxel " << probes[p];
      }
    at += 3 * d.cols;
  }
  EXPECT_EQ(at, ref.size());
}

// Each case changes the standard run (30 frames, 5 columns, numtasks 5)
// and states what must come out instead.
TEST(GLM, NumtasksMasksAndRefusals) {
  const Eigen::MatrixXf x = design(30, 5, 3);
  auto image = seriesImage(x, 30, 1, 4);
  const GLMRun full = runGLM(image.get(), nullptr, x, 5);
  ASSERT_TRUE(full.betas);
  const Eigen::MatrixXf all = betaRows(*full.betas);

  {  // numtasks -1 asks for T columns: a design of fewer fails.
    const GLMRun run = runGLM(image.get(), nullptr, x, -1);
    EXPECT_FALSE(run.betas);
    EXPECT_EQ(run.output.err, "Bad Regressor Matrix 30*5 Need 30rows and at least 30 columns\n");
  }
  {  // numtasks T or more is T as well.
    const GLMRun run = runGLM(image.get(), nullptr, x, 31);
    EXPECT_FALSE(run.betas);
    EXPECT_EQ(run.output.err, "Bad Regressor Matrix 30*5 Need 30rows and at least 30 columns\n");
  }
  {  // The last two columns, bit for bit those of the full fit.
    const GLMRun run = runGLM(image.get(), nullptr, x, 2);
    ASSERT_TRUE(run.betas);
    EXPECT_EQ(run.betas->getDimensions()[3], 2);
    EXPECT_TRUE(keffMRITest::sameBits(betaRows(*run.betas), all.bottomRows(2)));
  }
  {  // numtasks 0: an image of no frames.
    const GLMRun run = runGLM(image.get(), nullptr, x, 0);
    ASSERT_TRUE(run.betas);
    EXPECT_EQ(run.betas->getDimensions()[3], 0);
    EXPECT_EQ(run.betas->getLength(), 0);
  }
  {  // Rows must be frames x components: 15 frames of 2 components.
    auto twoComponents = seriesImage(x, 15, 2, 4);
    const GLMRun ok = runGLM(twoComponents.get(), nullptr, x, 5);
    ASSERT_TRUE(ok.betas);
    EXPECT_TRUE(keffMRITest::sameBits(betaRows(*ok.betas), all));
    const GLMRun run = runGLM(twoComponents.get(), nullptr, x.topRows(15), 1);
    EXPECT_FALSE(run.betas);
    EXPECT_EQ(run.output.err, "Bad Regressor Matrix 15*5 Need 30rows and at least 1 columns\n");
  }
  {  // A mask byte of 0 zeroes that voxel in every frame, and only it.
    auto mask = maskImage(image->getDimensions(), 100);
    mask->getData()[5] = 0;
    const GLMRun run = runGLM(image.get(), mask.get(), x, 5);
    ASSERT_TRUE(run.betas);
    Eigen::MatrixXf expected = all;
    expected.col(5).setZero();
    EXPECT_TRUE(keffMRITest::sameBits(betaRows(*run.betas), expected));
    EXPECT_EQ(run.output.err, "");
  }
  {  // A mask of another size is ignored after its line.
    const int other[3] = {kX, kY, kZ + 1};
    auto mask = maskImage(other, 0);
    const GLMRun run = runGLM(image.get(), mask.get(), x, 5);
    ASSERT_TRUE(run.betas);
    EXPECT_EQ(run.output.err, "Bad Mask for compute GLM ... ignoring \n");
    EXPECT_TRUE(keffMRITest::sameBits(betaRows(*run.betas), all));
  }
  {  // A mask of the right x, y, z but no voxels cannot be read: ignored.
    auto mask = std::make_unique<kefSimpleImage<unsigned char>>("mask");
    const int d[5] = {kX, kY, kZ, 0, 1};
    const float s[5] = {1, 1, 1, 1, 1};
    mask->allocate(d, s);
    const GLMRun run = runGLM(image.get(), mask.get(), x, 5);
    ASSERT_TRUE(run.betas);
    EXPECT_EQ(run.output.err, "Bad Mask for compute GLM ... ignoring \n");
  }
  {  // Dependent columns: no least-squares matrix, no betas.
    Eigen::MatrixXf singular = x;
    singular.col(4) = 2.0f * singular.col(2) - singular.col(0);
    const GLMRun run = runGLM(image.get(), nullptr, singular, 5);
    EXPECT_FALSE(run.betas);
    EXPECT_NE(run.output.err.find("singular"), std::string::npos) << run.output.err;
    EXPECT_EQ(std::count(run.output.err.begin(), run.output.err.end(), '\n'), 1);
  }
}

TEST(GLM, ImageWithoutComponentsOrVoxels) {
  // No time points at all: numtasks becomes 0 and the design must have 0 rows.
  auto image = std::make_unique<kefSimpleImage<float>>("empty");
  const int d[5] = {kX, kY, kZ, 3, 0};
  const float s[5] = {1, 1, 1, 1, 1};
  image->allocate(d, s);
  const GLMRun refused = runGLM(image.get(), nullptr, design(3, 2, 1), -1);
  EXPECT_FALSE(refused.betas);
  EXPECT_EQ(refused.output.err, "Bad Regressor Matrix 3*2 Need 0rows and at least 0 columns\n");
}

}  // namespace

namespace {

TEST(GLM, ImageOfManyVoxelsWithoutTimePointsCostsNothing) {
  // 2^47 voxels and no components: no values, no time points, no betas.
  auto image = std::make_unique<kefSimpleImage<float>>("claims");
  const int d[5] = {65535, 65535, 32768, 4, 0};
  const float s[5] = {1, 1, 1, 1, 1};
  image->allocate(d, s);
  const GLMRun run = runGLM(image.get(), nullptr, Eigen::MatrixXf(0, 0), -1);
  ASSERT_TRUE(run.betas) << run.output.err;
  EXPECT_EQ(run.betas->getDimensions()[3], 0);
  EXPECT_EQ(run.betas->getLength(), 0);
}

}  // namespace
