// Legendre drift regressors and the least-squares regressions, plain and
// weighted, against numpy.
#include <gtest/gtest.h>

#include "analysis/keffMRIAlgorithms.h"
#include "analysis/keffMRITestUtil.h"
#include "support/kefEigenUtil.h"

namespace {

using keffMRITest::pyMatrix;
using keffMRITest::pyVector;
using keffMRITest::randomMatrix;

TEST(Legendre, PolynomialsAndDriftColumnsMatchLegval) {
  QV_REQUIRE_PYTHON();
  const std::vector<double> xs = {-1.0, -0.73, -0.5, -0.1, 0.0, 0.25, 0.6, 0.999, 1.0};
  // Orders beyond the table clamp: 9 is P6, -1 is P0.
  const int orders[9] = {0, 1, 2, 3, 4, 5, 6, 9, -1};
  std::ostringstream script;
  // The points pass through float32 because legendre takes a float: -0.73 has no exact float, and
  // both sides must evaluate the same number. A row of np.eye(7) is a coefficient list with a
  // single 1, so legval returns that one polynomial, and the min and max repeat the clamping
  // expected of the C++ side.
  script << "import numpy as np\nfrom numpy.polynomial import legendre as L\n" << keffMRITest::kPrintRows
         << "xs = np.array(" << kefTest::pyList(xs) << ", dtype=np.float32).astype(np.float64)\n"
         << "show([[L.legval(x, np.eye(7)[min(max(o, 0), 6)]) for o in " << "[0,1,2,3,4,5,6,9,-1]] for x in xs])\n"
         << "for n, order in ((5, 2), (17, 6), (2, 3)):\n"
         << "    show(L.legvander(np.linspace(-1, 1, n), order))\n";
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script.str()));
  // 81 single values, then drift matrices of 15, 119 and 8 numbers, 223 in all. The loops below
  // read them in the script's order, points outside and orders inside.
  ASSERT_EQ(ref.size(), xs.size() * 9 + 5 * 3 + 17 * 7 + 2 * 4);
  size_t at = 0;
  for (double x : xs)
    for (int o : orders) {
      EXPECT_NEAR(keffMRIAlgorithms::legendre(static_cast<float>(x), o), ref[at], 2e-6)
          << "x " << x << " order " << o;
      at++;
    }
  const int shapes[3][2] = {{5, 2}, {17, 6}, {2, 3}};
  for (const auto& shape : shapes) {
    // Row i is the point i of n evenly spaced ones from -1 to 1, and column j is order j, so order
    // 2 gives 3 columns. With 5 frames, row 1 is t = -0.5 and its order 2 value is (3 * 0.25 - 1)
    // / 2 = -0.125.
    const Eigen::MatrixXf drift = keffMRIAlgorithms::createDriftRegressor(shape[0], shape[1]);
    ASSERT_EQ(drift.rows(), shape[0]);
    ASSERT_EQ(drift.cols(), shape[1] + 1);
    for (int i = 0; i < shape[0]; i++)
      for (int j = 0; j <= shape[1]; j++) {
        EXPECT_NEAR(drift(i, j), ref[at], 2e-6) << "n " << shape[0] << " row " << i << " order " << j;
        at++;
      }
  }
}

TEST(Legendre, DriftRegressorShapesAtTheEdges) {
  // The order clamps to 0 .. 6; fewer than one frame is one frame.
  EXPECT_EQ(keffMRIAlgorithms::createDriftRegressor(10, 9).cols(), 7);
  EXPECT_EQ(keffMRIAlgorithms::createDriftRegressor(10, -3).cols(), 1);
  EXPECT_EQ(keffMRIAlgorithms::createDriftRegressor(0, 2).rows(), 1);
  // One frame sits at t = 0: P_j(0), never 0/0.
  const Eigen::MatrixXf one = keffMRIAlgorithms::createDriftRegressor(1, 6);
  // Odd orders vanish at 0, and the even values are fractions such as 3/8 and -5/16 that a float
  // holds exactly, which is why the comparison needs no tolerance.
  const float atZero[7] = {1.0f, 0.0f, -0.5f, 0.0f, 0.375f, 0.0f, -0.3125f};
  for (int j = 0; j < 7; j++) EXPECT_EQ(one(0, j), atZero[j]) << "order " << j;
  // The first and last frames are exactly -1 and +1.
  const Eigen::MatrixXf d = keffMRIAlgorithms::createDriftRegressor(200, 1);
  // The order 1 column is t itself, so it shows the end points directly.
  EXPECT_EQ(d(0, 1), -1.0f);
  EXPECT_EQ(d(199, 1), 1.0f);
}

// Rows of y and x are time points; w holds one weight for each of them.
struct RegressionFixture {
  Eigen::MatrixXf y, x;
  Eigen::VectorXf w;
};

// 24 time points, 3 series around 50, 4 regressors (a constant, a drift, two
// random); weights spanning dropped, negligible, partial, whole and heavy.
RegressionFixture fixture() {
  RegressionFixture f;
  const int T = 24;
  // The first two random columns are overwritten below; columns 2 and 3 stay random.
  f.x = randomMatrix(T, 4, -1.0f, 1.0f, 31);
  f.x.col(0).setOnes();
  f.x.col(1) = keffMRIAlgorithms::createDriftRegressor(T, 1).col(1);
  f.y = randomMatrix(T, 3, 40.0f, 60.0f, 32);
  f.w = Eigen::VectorXf::Ones(T);
  const float special[6] = {0.0f, 0.0005f, 0.3f, 2.0f, 0.0f, 0.75f};
  // The special weights land on rows 1, 4, 7, 10, 13 and 16, and the rows between them keep weight
  // 1. The residual test looks up rows 1 and 4 by number, so moving them here means changing it
  // too.
  for (int i = 0; i < 6; i++) f.w(3 * i + 1) = special[i];
  return f;
}

TEST(Regression, ResidualsMatchNumpyLeastSquares) {
  QV_REQUIRE_PYTHON();
  const RegressionFixture f = fixture();
  int ok = 0;
  const Eigen::MatrixXf lsq = kefEigenUtil::createLSQMatrix(f.x, &ok);
  ASSERT_EQ(ok, 1);
  Eigen::MatrixXf plain;
  // lsq is the 4 x 24 matrix that turns the series into betas; regressOut subtracts the fitted
  // part and leaves the residual in plain.
  ASSERT_EQ(keffMRIAlgorithms::regressOut(f.y, f.x, lsq, plain), 1);

  Eigen::MatrixXf weighted, scratch, residual;
  // This call must come first: it also fills weighted with the regressors scaled by w, which
  // weightedRegressOut then takes together with the same f.w. Mixing weights between the two calls
  // would fit one problem and scale the series for another.
  const Eigen::MatrixXf wlsq = keffMRIAlgorithms::createWeightedLSQ(f.x, f.w, weighted, &ok);
  ASSERT_EQ(ok, 1);
  ASSERT_EQ(keffMRIAlgorithms::weightedRegressOut(f.y, weighted, f.w, wlsq, scratch, residual), 1);

  // Weighted: the residual of the weighted fit, divided back by w where
  // |w| > 0.001 (the row of 0.0005 stays weighted, rows of 0 are 0).
  const std::string script = std::string("import numpy as np\n") + keffMRITest::kPrintRows +
                             "X = " + pyMatrix(f.x) + "\nY = " + pyMatrix(f.y) + "\nw = " + pyVector(f.w) +
                             "\nshow(Y - X @ np.linalg.lstsq(X, Y, rcond=None)[0])\n"
                             "Xw, Yw = w[:, None] * X, w[:, None] * Y\n"
                             "r = Yw - Xw @ np.linalg.lstsq(Xw, Yw, rcond=None)[0]\n"
                             "big = np.abs(w) > 0.001\n"
                             "r[big] /= w[big, None]\n"
                             "show(r)\n";
  const std::string printed = kefTest::runPython(script);
  const std::vector<double> ref = kefTest::numbers(printed);
  // Two residual matrices of 24 * 3 = 72 numbers each, the plain one first; hence the offset of 72
  // for the weighted one below.
  ASSERT_EQ(ref.size(), 2u * 24 * 3);
  Eigen::MatrixXd refPlain(24, 3), refWeighted(24, 3);
  for (int i = 0; i < 24; i++)
    for (int j = 0; j < 3; j++) {
      refPlain(i, j) = ref[i * 3 + j];
      refWeighted(i, j) = ref[72 + i * 3 + j];
    }
  keffMRITest::expectClose(plain, refPlain, 0, 2e-4, "plain residual");
  keffMRITest::expectClose(residual, refWeighted, 0, 2e-4, "weighted residual");
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(residual(1, j), 0.0f) << "weight 0";
    // Undivided: the weighted residual of a 0.0005 row is tiny.
    EXPECT_LT(std::fabs(residual(4, j)), 0.05f) << "weight 0.0005";
  }
}

TEST(Regression, UnitWeightsGiveThePlainRegression) {
  const RegressionFixture f = fixture();
  const Eigen::MatrixXf lsq = kefEigenUtil::createLSQMatrix(f.x);
  Eigen::MatrixXf plain, weighted, scratch, residual;
  ASSERT_EQ(keffMRIAlgorithms::regressOut(f.y, f.x, lsq, plain), 1);
  const Eigen::VectorXf ones = Eigen::VectorXf::Ones(f.y.rows());
  const Eigen::MatrixXf wlsq = keffMRIAlgorithms::createWeightedLSQ(f.x, ones, weighted);
  ASSERT_EQ(keffMRIAlgorithms::weightedRegressOut(f.y, weighted, ones, wlsq, scratch, residual), 1);
  // Multiplying and dividing by 1 is exact in floating point, so bits may only differ if the two
  // paths do their arithmetic in a different order. A change to one of them can break this without
  // being wrong numerically.
  EXPECT_TRUE(keffMRITest::sameBits(plain, residual));
}

TEST(Regression, SizesThatDoNotFitAreRefusedBeforeAnyRow) {
  const RegressionFixture f = fixture();
  // out starts as a 2 x 2 matrix of 7s, a shape no result here has, so finding it unchanged proves
  // that a refused call did not resize or write it.
  const Eigen::MatrixXf sentinel = Eigen::MatrixXf::Constant(2, 2, 7.0f);
  Eigen::MatrixXf weighted, scratch, out = sentinel;
  // Starts at 1 so that the 0 expected below has to be written by the call.
  int ok = 1;

  // Weights of another length than the regressors' rows: no matrix.
  const Eigen::VectorXf longer = Eigen::VectorXf::Ones(f.x.rows() + 1);
  kefTest::Output o = kefTest::capture(
      [&] { EXPECT_EQ(keffMRIAlgorithms::createWeightedLSQ(f.x, longer, weighted, &ok).size(), 0); });
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(o.err, "Bad weight size for weighted regression: 25 weights. Must be a vector of size 24\n");

  // ... nor a regression, whether the input or the regressors disagree.
  const Eigen::MatrixXf wlsq = keffMRIAlgorithms::createWeightedLSQ(f.x, f.w, weighted, &ok);
  ASSERT_EQ(ok, 1);
  const Eigen::VectorXf shorter = f.w.head(f.w.size() - 1);
  // 25 and 23 weights against 24 rows: a check for too few alone would let the longer vector
  // through.
  for (const Eigen::VectorXf* w : {&longer, &shorter}) {
    o = kefTest::capture([&] {
      EXPECT_EQ(keffMRIAlgorithms::weightedRegressOut(f.y, weighted, *w, wlsq, scratch, out), 0);
    });
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_TRUE(keffMRITest::sameBits(out, sentinel));
  }
  const Eigen::MatrixXf fewerRows = f.y.topRows(20);
  o = kefTest::capture([&] {
    EXPECT_EQ(keffMRIAlgorithms::weightedRegressOut(fewerRows, weighted, f.w, wlsq, scratch, out), 0);
  });
  // The required size is taken from the input's 20 rows, although the weights and the regressors
  // agree on 24.
  EXPECT_EQ(o.err, "Bad weight size for weighted regression: 24 weights. Must be a vector of size 20\n");

  // A least-squares matrix that does not chain with the input.
  const Eigen::MatrixXf lsq = kefEigenUtil::createLSQMatrix(f.x);
  // The product chains as 24*4, 4*24, 20*3, and the 24 columns in the middle cannot meet 20 rows.
  // No weights are involved, so this is a separate check from the one above.
  o = kefTest::capture([&] { EXPECT_EQ(keffMRIAlgorithms::regressOut(fewerRows, f.x, lsq, out), 0); });
  EXPECT_EQ(o.err, "Cannot multiply3 matrices bad sizes 24*4, 4*24, 20*3\n");
  EXPECT_TRUE(keffMRITest::sameBits(out, sentinel));

  // Weights that drop every time point leave the weighted columns zero.
  o = kefTest::capture([&] {
    keffMRIAlgorithms::createWeightedLSQ(f.x, Eigen::VectorXf::Zero(f.x.rows()), weighted, &ok);
  });
  // ok was last set to 1 by the valid call above, so the 0 comes from this one. All-zero columns
  // are linearly dependent, which is why the message is the singular one and not the one about
  // sizes.
  EXPECT_EQ(ok, 0);
  EXPECT_NE(o.err.find("singular"), std::string::npos) << o.err;
}

}  // namespace
