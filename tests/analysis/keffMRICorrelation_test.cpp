// Global signal, its regression, correlation matrices and seed maps against
// numpy over the kept time points.
#include <gtest/gtest.h>

#include "analysis/keffMRIAlgorithms.h"
#include "analysis/keffMRITestUtil.h"

namespace {

using keffMRITest::pyMatrix;
using keffMRITest::pyVector;
using keffMRITest::randomMatrix;

Eigen::VectorXf weightsOf(std::initializer_list<float> values) {
  Eigen::VectorXf w(static_cast<Eigen::Index>(values.size()));
  Eigen::Index i = 0;
  for (float v : values) w(i++) = v;
  return w;
}

// 12 time points. The global signal keeps weights above 0.5 (not 0.5 or
// 0.4), the correlations every weight above 0 (10 of them).
Eigen::VectorXf mixedWeights() { return weightsOf({1, 0, 1, 0.5f, 1, 2, 0.6f, 0, 1, 1, 0.4f, 1}); }

TEST(GlobalSignal, SignalAndRegressionMatchNumpyProjections) {
  QV_REQUIRE_PYTHON();
  const Eigen::MatrixXf x = randomMatrix(12, 5, 10.0f, 20.0f, 41);
  Eigen::VectorXf w = mixedWeights();
  const Eigen::VectorXf given = w;
  Eigen::VectorXf g;
  Eigen::MatrixXf y;
  ASSERT_EQ(keffMRIAlgorithms::computeGlobalSignal(x, w, g), 1);
  ASSERT_EQ(keffMRIAlgorithms::regressGlobalSignal(x, w, g, y), 1);
  EXPECT_TRUE(keffMRITest::sameBits(w, given)) << "the weights are only read";

  const std::string script = std::string("import numpy as np\n") + keffMRITest::kPrintRows + "x = " + pyMatrix(x) +
                             "\nkeep = " + pyVector(w) +
                             " > 0.5\n"
                             "g = np.where(keep, x.mean(axis=1), 0)\ng /= np.linalg.norm(g)\n"
                             "show(g)\n"
                             "show(np.where(keep[:, None], x - np.outer(g, g @ x), 0))\n";
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script));
  ASSERT_EQ(ref.size(), 12u + 60u);
  for (int t = 0; t < 12; t++) EXPECT_NEAR(g(t), ref[t], 1e-6) << "global signal at " << t;
  Eigen::MatrixXd ry(12, 5);
  for (int t = 0; t < 12; t++)
    for (int i = 0; i < 5; i++) ry(t, i) = ref[12 + t * 5 + i];
  keffMRITest::expectClose(y, ry, 0, 2e-5, "regressed");
  // Weight 0.5 drops its time point here (the filter keeps it).
  EXPECT_EQ(g(3), 0.0f);
  EXPECT_TRUE(keffMRITest::sameBits(y.row(3), Eigen::MatrixXf::Zero(1, 5)));
}

TEST(GlobalSignal, ShortWeightsZeroLengthAndSizeErrors) {
  const Eigen::MatrixXf x = randomMatrix(6, 3, -1.0f, 1.0f, 9);
  Eigen::VectorXf g, w = Eigen::VectorXf::Zero(2);
  Eigen::MatrixXf y;
  // Two entries stand for all time points, in the caller's vector too.
  ASSERT_EQ(keffMRIAlgorithms::computeGlobalSignal(x, w, g), 1);
  EXPECT_TRUE(keffMRITest::sameBits(w, Eigen::VectorXf::Ones(6)));
  EXPECT_NEAR(g.norm(), 1.0f, 1e-6f);

  // Every time point dropped, or kept rows that sum to 0: the signal stays
  // 0 (not 0/0) and the kept rows come back unchanged.
  Eigen::VectorXf none = Eigen::VectorXf::Zero(6);
  ASSERT_EQ(keffMRIAlgorithms::computeGlobalSignal(x, none, g), 1);
  EXPECT_TRUE(keffMRITest::sameBits(g, Eigen::VectorXf::Zero(6)));
  ASSERT_EQ(keffMRIAlgorithms::regressGlobalSignal(x, none, g, y), 1);
  EXPECT_TRUE(keffMRITest::sameBits(y, Eigen::MatrixXf::Zero(6, 3)));
  Eigen::MatrixXf balanced = x;
  balanced.col(2) = -(x.col(0) + x.col(1));
  Eigen::VectorXf all = Eigen::VectorXf::Ones(6);
  ASSERT_EQ(keffMRIAlgorithms::computeGlobalSignal(balanced, all, g), 1);
  EXPECT_TRUE(g.allFinite());
  ASSERT_EQ(keffMRIAlgorithms::regressGlobalSignal(balanced, all, g, y), 1);
  EXPECT_LT((y - balanced).cwiseAbs().maxCoeff(), 1e-6f);

  // Wrong lengths of the weights and of the signal.
  Eigen::VectorXf three = Eigen::VectorXf::Ones(3), before = g;
  Eigen::MatrixXf untouched;
  kefTest::Output o = kefTest::capture([&] {
    EXPECT_EQ(keffMRIAlgorithms::computeGlobalSignal(x, three, g), 0);
    EXPECT_EQ(keffMRIAlgorithms::regressGlobalSignal(x, three, before, untouched), 0);
    EXPECT_EQ(keffMRIAlgorithms::regressGlobalSignal(x, all, Eigen::VectorXf::Ones(5), untouched), 0);
  });
  EXPECT_EQ(o.err,
            "Bad weight size for global Signal Regression. Mush be a vector of size 6\n"
            "Bad weight size for global Signal Regression. Mush be a vector of size 6\n"
            "Bad mean vector size for global Signal Regression. Mush be a vector of size 6\n");
  EXPECT_TRUE(keffMRITest::sameBits(g, before));
  EXPECT_EQ(untouched.size(), 0);
}

// Columns: two random, one a copy of the first plus noise, one constant on
// the kept points, and two at 10000 +- 1 correlated about 0.9.
Eigen::MatrixXf correlationInput() {
  Eigen::MatrixXf x = randomMatrix(12, 6, -1.0f, 1.0f, 77);
  x.col(2) = x.col(0) + 0.5f * x.col(2);
  x.col(3).setConstant(4.0f);
  x(1, 3) = 9.0f;  // dropped: the kept points stay constant
  x.col(5) = 0.9f * x.col(4) + 0.45f * x.col(5);
  x.col(4).array() += 10000.0f;
  x.col(5).array() += 10000.0f;
  return x;
}

std::string correlationScript(const Eigen::MatrixXf& x, const Eigen::VectorXf& w) {
  return std::string("import numpy as np\n") + keffMRITest::kPrintRows + "x = " + pyMatrix(x) +
         "\nkeep = " + pyVector(w) +
         " > 0\n"
         "with np.errstate(invalid='ignore', divide='ignore'):\n"
         "    r = np.nan_to_num(np.corrcoef(x[keep].T), nan=0.0)\n"
         "show(r)\n"
         "show(np.where(np.abs(r) >= 0.99999, np.sign(r) * 6.103, np.arctanh(np.clip(r, -0.99999, 0.99999))))\n";
}

TEST(CorrelationMatrix, MatchesCorrcoefOverKeptPointsWithAndWithoutToz) {
  QV_REQUIRE_PYTHON();
  const Eigen::MatrixXf x = correlationInput();
  Eigen::VectorXf w = mixedWeights();
  w(3) = -1.0f;  // negative weights drop their time point
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(correlationScript(x, w)));
  ASSERT_EQ(ref.size(), 72u);
  Eigen::MatrixXd r(6, 6), z(6, 6);
  for (int i = 0; i < 6; i++)
    for (int j = 0; j < 6; j++) {
      r(i, j) = ref[i * 6 + j];
      z(i, j) = ref[36 + i * 6 + j];
    }
  // numpy's corrcoef of the constant column is 0/0; here it is 0, diagonal included.
  r(3, 3) = z(3, 3) = 0.0;
  ASSERT_GT(r(4, 5), 0.75);

  Eigen::VectorXf weights = w;
  Eigen::MatrixXf out;
  kefTest::Output o = kefTest::capture([&] { EXPECT_EQ(keffMRIAlgorithms::computeCorrelationMatrix(x, 0, weights, out), 1); });
  EXPECT_EQ(o.out + o.err, "");
  keffMRITest::expectClose(out, r, 0, 1e-5, "correlation");
  EXPECT_TRUE(keffMRITest::sameBits(out, out.transpose()));
  // The caller's weights become 1/K on the kept points, 0 elsewhere.
  for (int t = 0; t < 12; t++) EXPECT_EQ(weights(t), w(t) > 0 ? static_cast<float>(1.0 / 9.0) : 0.0f) << t;

  weights = w;
  o = kefTest::capture([&] { EXPECT_EQ(keffMRIAlgorithms::computeCorrelationMatrix(x, 1, weights, out), 1); });
  keffMRITest::expectClose(out, z, 1e-5, 2e-5, "toz");
  EXPECT_EQ(out(0, 0), 6.103f);
  size_t lines = 0;
  for (size_t at = o.out.find(" toz "); at != std::string::npos; at = o.out.find(" toz ", at + 1)) lines++;
  EXPECT_EQ(lines, 6u * 7u / 2u) << o.out;
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 21);
  EXPECT_EQ(o.out.substr(0, o.out.find('\n')), " toz 1 --> 6.103");
}

TEST(CorrelationMatrix, WeightsThatKeepNothingOrDoNotFit) {
  const Eigen::MatrixXf x = randomMatrix(5, 2, 0.0f, 1.0f, 4);
  Eigen::MatrixXf out;
  for (const Eigen::VectorXf& given : {Eigen::VectorXf(Eigen::VectorXf::Zero(5)),
                                       Eigen::VectorXf(Eigen::VectorXf::Constant(5, -2.0f))}) {
    Eigen::VectorXf w = given;
    kefTest::Output o = kefTest::capture([&] { EXPECT_EQ(keffMRIAlgorithms::computeCorrelationMatrix(x, 0, w, out), 0); });
    EXPECT_EQ(o.err, "bad weights, must have a positive sum!\n");
    EXPECT_EQ(out.size(), 0);
  }
  Eigen::VectorXf w = Eigen::VectorXf::Ones(4);
  kefTest::Output o = kefTest::capture([&] { EXPECT_EQ(keffMRIAlgorithms::computeCorrelationMatrix(x, 0, w, out), 0); });
  EXPECT_EQ(o.err, "Bad weight size. Must be a vector of size 5\n");
  // Two entries keep every time point, in the caller's vector too.
  w = Eigen::VectorXf::Zero(2);
  ASSERT_EQ(keffMRIAlgorithms::computeCorrelationMatrix(x, 0, w, out), 1);
  EXPECT_TRUE(keffMRITest::sameBits(w, Eigen::VectorXf::Constant(5, 0.2f)));
  EXPECT_EQ(out.rows(), 2);
}

// 3 x 2 x 2 voxels, 12 frames, a second component that must not be read;
// the seeds are three columns of the correlation input (one at 10000 +- 1).
std::unique_ptr<kefSimpleImage<float>> seedImage(const Eigen::MatrixXf& seeds) {
  auto image = std::make_unique<kefSimpleImage<float>>("series");
  const int dims[5] = {3, 2, 2, 12, 2};
  const float spacing[5] = {2, 2, 3, 1, 1};
  image->allocate(dims, spacing);
  const Eigen::MatrixXf noise = randomMatrix(12, 12, -1.0f, 1.0f, 99);
  float* d = image->getData();
  for (int t = 0; t < 12; t++)
    for (int v = 0; v < 12; v++) {
      d[v + 12 * t] = noise(t, v) + (v % 3) * seeds(t, v % 2);
      d[144 + v + 12 * t] = 1000.0f * t;
    }
  for (int t = 0; t < 12; t++) d[7 + 12 * t] = seeds(t, 2) + 0.3f * noise(t, 0);  // 10000 +- 1
  for (int t = 0; t < 12; t++) d[4 + 12 * t] = 3.0f;  // constant
  return image;
}

TEST(SeedMap, MatchesCorrcoefPerVoxelAndSeed) {
  QV_REQUIRE_PYTHON();
  const Eigen::MatrixXf all = correlationInput();
  Eigen::MatrixXf seeds(12, 3);
  seeds << all.col(0), all.col(2), all.col(5);
  auto image = seedImage(seeds);
  const Eigen::VectorXf w = mixedWeights();

  Eigen::MatrixXf series(12, 12);
  for (int t = 0; t < 12; t++)
    for (int v = 0; v < 12; v++) series(t, v) = image->getData()[v + 12 * t];
  const std::string script =
      std::string("import numpy as np\n") + keffMRITest::kPrintRows + "s = " + pyMatrix(seeds) +
      "\ny = " + pyMatrix(series) + "\nkeep = " + pyVector(w) +
      " > 0\n"
      "with np.errstate(invalid='ignore', divide='ignore'):\n"
      "    r = np.nan_to_num(np.corrcoef(s[keep].T, y[keep].T)[:3, 3:], nan=0.0)\n"
      "show(r)\nshow(np.arctanh(r))\n";
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script));
  ASSERT_EQ(ref.size(), 72u);

  for (int toz = 0; toz < 2; toz++) {
    Eigen::VectorXf weights = w;
    kefSimpleImage<float> out("seedmap");
    int result = -1;
    const kefTest::Output o = kefTest::capture(
        [&] { result = keffMRIAlgorithms::computeSeedMapImage(image.get(), seeds, toz, weights, &out); });
    ASSERT_EQ(result, 1);
    EXPECT_EQ(o.out, "Sumw=10\n");
    EXPECT_EQ(o.err, "");
    const int* d = out.getDimensions();
    EXPECT_EQ((std::vector<int>(d, d + 5)), (std::vector<int>{3, 2, 2, 3, 1}));
    EXPECT_EQ(out.getSpacing()[2], 3.0f);
    for (int i = 0; i < 3; i++)
      for (int v = 0; v < 12; v++) {
        const double r = ref[toz * 36 + i * 12 + v];
        EXPECT_NEAR(out.getData()[v + 12 * i], r, 1e-5 * (1 + std::fabs(r)))
            << "seed " << i << " voxel " << v << " toz " << toz;
      }
    for (int i = 0; i < 3; i++) EXPECT_EQ(out.getData()[4 + 12 * i], 0.0f) << "constant voxel";
  }
}

TEST(SeedMap, RefusalsLeaveTheOutputWithoutData) {
  Eigen::MatrixXf seeds = randomMatrix(12, 2, 0.0f, 1.0f, 6);
  auto image = seedImage(randomMatrix(12, 3, 0.0f, 1.0f, 7));
  struct Case {
    Eigen::MatrixXf seeds;
    Eigen::VectorXf weights;
    std::string out, err;
  };
  const Case cases[] = {
      {seeds.topRows(11), Eigen::VectorXf(), "", "Bad roi numframes size. Image frames=12 roimatrix frames=11. Not Equal!\n"},
      {seeds, Eigen::VectorXf::Ones(5), "", "Bad weight size. Must be a vector of size 12\n"},
      {seeds, Eigen::VectorXf::Zero(12), "Sumw=0\n", "bad weights, must have a positive sum!\n"},
  };
  for (const Case& c : cases) {
    Eigen::VectorXf w = c.weights;
    kefSimpleImage<float> out("seedmap");
    const kefTest::Output o = kefTest::capture(
        [&] { EXPECT_EQ(keffMRIAlgorithms::computeSeedMapImage(image.get(), c.seeds, 0, w, &out), 0); });
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(out.getData(), nullptr);
  }
  // An image without components has no series to correlate.
  kefSimpleImage<float> empty("empty");
  const int dims[5] = {3, 2, 2, 12, 0};
  const float spacing[5] = {1, 1, 1, 1, 1};
  empty.allocate(dims, spacing);
  Eigen::VectorXf w;
  kefSimpleImage<float> out("seedmap");
  const kefTest::Output o =
      kefTest::capture([&] { EXPECT_EQ(keffMRIAlgorithms::computeSeedMapImage(&empty, seeds, 0, w, &out), 0); });
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

}  // namespace
