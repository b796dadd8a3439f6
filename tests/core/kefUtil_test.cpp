/*
 * Checks numeric helpers against listed literals, identities between two calls, and values that
 * SciPy or NumPy computes through Python. In the Python-backed tests the C++ and Python loops must
 * nest in the same order, because results are paired by index. The random tests seed the shared C
 * generator themselves, but gaussianRandom also keeps a spare value between calls that seeding
 * does not clear.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefUtil.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::string sixDigits(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------- clamps

TEST(KefUtilClamp, IrangeTestsLowerBoundFirst) {
  struct Case { int value, lower, upper, expected; };
  // The last two rows have swapped bounds. 7 is below the lower bound 10, so 10 comes back,
  // whereas testing the upper bound 0 first would give 0. The value 12 passes the lower test and
  // is then cut to 0.
  const Case cases[] = {{5, 0, 3, 3}, {-1, 0, 3, 0}, {2, 0, 3, 2}, {0, 0, 3, 0}, {3, 0, 3, 3},
                        {7, 10, 0, 10}, {12, 10, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(kefUtil::irange(c.value, c.lower, c.upper), c.expected)
        << c.value << " in [" << c.lower << ", " << c.upper << "]";
}

TEST(KefUtilClamp, FrangeAndFmax) {
  EXPECT_EQ(kefUtil::frange(0.5f, 0.0f, 0.999f), 0.5f);
  EXPECT_EQ(kefUtil::frange(1.2f, 0.0f, 0.999f), 0.999f);
  EXPECT_EQ(kefUtil::frange(-3.0f, 0.0f, 0.999f), 0.0f);
  EXPECT_TRUE(std::isnan(kefUtil::frange(std::nanf(""), 0.0f, 1.0f)));
  EXPECT_EQ(kefUtil::fmax(2.0f, 1.0f), 2.0f);
  EXPECT_EQ(kefUtil::fmax(1.0f, 2.0f), 2.0f);
  // Either operand NaN: the second comes back.
  EXPECT_EQ(kefUtil::fmax(std::nanf(""), 3.0f), 3.0f);
  // std::fmax would return the 3 here; this one behaves like a > b ? a : b, in which a false
  // comparison picks b.
  EXPECT_TRUE(std::isnan(kefUtil::fmax(3.0f, std::nanf(""))));
}

TEST(KefUtilVector, NormalizeScalesToUnitLengthUnlessTiny) {
  double v[3] = {3, 0, 4};
  kefUtil::normalize(v);
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  EXPECT_DOUBLE_EQ(v[1], 0.0);
  EXPECT_DOUBLE_EQ(v[2], 0.8);
  double tiny[3] = {0.0005, 0, 0};
  kefUtil::normalize(tiny);
  EXPECT_EQ(tiny[0], 0.0005);
}

TEST(KefUtilVector, PrintMatrixText) {
  const float m[16] = {1, 0, 0, 0.5f, 0, 1, 0, -2, 0, 0, 1, 0, 0, 0, 0, 1};
  auto o = kefTest::capture([&] { kefUtil::printMatrix(m, "xform"); });
  EXPECT_EQ(o.out,
            "\n____ xform:\n\t[ 1 0 0 0.5 ]\n\t[ 0 1 0 -2 ]\n\t[ 0 0 1 0 ]\n\t[ 0 0 0 1 ]\n\n");
}

TEST(KefUtilWeights, ValleyAndValley2) {
  // 5.001 is 1 + 2 * 2 + 0.001 and, below, 3.001 is 1 + 2 + 0.001. The small constant keeps the
  // denominator above zero for (0, 0), which then gives 0 and not NaN.
  EXPECT_DOUBLE_EQ(kefUtil::valley(1, 2), 1.0 / 5.001);
  EXPECT_DOUBLE_EQ(kefUtil::valley2(1, 2), 1.0 / 3.001);  // b unsquared
  EXPECT_DOUBLE_EQ(kefUtil::valley(0, 0), 0.0);
}

// ------------------------------------------------------- normal densities

TEST(KefUtilGaussian, DensityAgainstScipy) {
  EXPECT_NEAR(kefUtil::gaussian(0, 0, 1), 0.3989422804, 5e-11);
  QV_REQUIRE_PYTHON();
  const std::vector<double> x = {-3, -0.5, 0, 1.25, 7}, mean = {0, 1, -2}, var = {0.25, 1, 9};
  std::vector<double> ours;
  for (double xi : x)
    for (double m : mean)
      for (double v : var) ours.push_back(kefUtil::gaussian(xi, m, v));
  // The third argument of gaussian is a variance while norm.pdf takes a standard deviation, hence
  // the square root. The comprehension runs x, then mean, then variance, as the loops above do,
  // giving 5 * 3 * 3 = 45 values.
  std::string out = kefTest::runPython(
      "from scipy.stats import norm\nimport math\n"
      "x=" + kefTest::pyList(x) + "\nm=" + kefTest::pyList(mean) + "\nv=" + kefTest::pyList(var) +
      "\nprint(' '.join(repr(norm.pdf(a, b, math.sqrt(c))) for a in x for b in m for c in v))\n");
  std::vector<double> ref = kefTest::numbers(out);
  ASSERT_EQ(ref.size(), ours.size());
  // 6.28318530717958 differs from 2 pi by about 1e-15 relative.
  for (size_t i = 0; i < ref.size(); i++) EXPECT_NEAR(ours[i], ref[i], 1e-12 * ref[i] + 1e-300);
}

TEST(KefUtilGaussian, ThresholdByIntervalHalving) {
  struct Case { double m1, m2, v1, v2, expected; };
  // In the first row the tie at 5 leaves [0, 5]; later steps raise the lower end until the width
  // is 5 / 512, just below 0.01, and the centre is 5 - 5 / 1024 = 4.9951171875. The second row
  // mirrors this from above. In the third the unequal variances put the crossing near 3.4705,
  // within half a final bracket of the result.
  const Case cases[] = {
      {0, 10, 1, 1, 4.9951171875},   // tie at the first midpoint moves the second end
      {10, 0, 1, 1, 5.0048828125},
      {0, 10, 1, 4, 3.4716796875},
      {3, 3.005, 1, 1, 3.0025},      // ends already closer than 0.01
  };
  for (const Case& c : cases)
    EXPECT_EQ(kefUtil::getGaussianThreshold(c.m1, c.m2, c.v1, c.v2), c.expected)
        << c.m1 << " " << c.m2 << " " << c.v1 << " " << c.v2;
  EXPECT_DOUBLE_EQ(kefUtil::getGaussianDifference(1, 0, 2, 1, 4),
                   kefUtil::gaussian(1, 0, 1) - kefUtil::gaussian(1, 2, 4));
}

TEST(KefUtilGaussian, ThresholdAlwaysReturns) {
  EXPECT_TRUE(std::isnan(kefUtil::getGaussianThreshold(kNaN, 10, 1, 1)));
  // The midpoint of -inf and +inf is NaN.
  EXPECT_TRUE(std::isnan(kefUtil::getGaussianThreshold(-kInf, kInf, 1, 1)));
  // NaN variances make both densities NaN, so no comparison can steer the search; what remains to
  // check is that it ends between the two means.
  double t = kefUtil::getGaussianThreshold(0, 10, kNaN, kNaN);
  EXPECT_TRUE(t >= 0 && t <= 10);
  // Neighbouring doubles here lie 16384 apart: the tolerance can never be met.
  double big = kefUtil::getGaussianThreshold(1e20, 1e20 + 65536, 1, 1);
  // The interval spans four such steps and so holds five doubles. Halving soon rounds onto an end,
  // and the search has to return without meeting its 0.01 limit.
  EXPECT_TRUE(big >= 1e20 && big <= 1e20 + 65536);
}

// ---------------------------------------------------------- random numbers

TEST(KefUtilRandom, GetRandomStaysInRange) {
  std::srand(11);
  std::vector<int> seen(8, 0);
  for (int i = 0; i < 8000; i++) {
    int k = kefUtil::getRandom(7);
    // The upper limit is included, which is why seen has eight entries for getRandom(7). The
    // assertion has to stop the test before k is used as an index.
    ASSERT_TRUE(k >= 0 && k <= 7) << k;
    seen[k]++;
  }
  for (int count : seen) EXPECT_GT(count, 800);  // 1000 expected each
  EXPECT_EQ(kefUtil::getRandom(0), 0);
  EXPECT_EQ(kefUtil::getRandom(-5), 0);
  int k = kefUtil::getRandom(RAND_MAX);
  EXPECT_TRUE(k >= 0 && k <= RAND_MAX);
}

TEST(KefUtilRandom, DoubleRandomIsAThousandthFromZeroToOne) {
  std::srand(5);
  std::set<int> values;
  for (int i = 0; i < 200000; i++) {
    double d = kefUtil::getDoubleRandom();
    ASSERT_TRUE(d >= 0.0 && d <= 1.0) << d;
    int thousandths = static_cast<int>(std::lround(d * 1000.0));
    ASSERT_EQ(d, thousandths / 1000.0);
    values.insert(thousandths);
  }
  // Zero to 1000 inclusive makes 1001 values. With 200000 draws each is expected about 200 times,
  // so chance alone will not leave one out.
  EXPECT_EQ(values.size(), 1001u);
}

TEST(KefUtilRandom, GaussianRandomCachesTheSecondValue) {
  // Bring the cache to empty: a call that does not touch the generator has
  // just returned the cached value.
  std::srand(123);
  kefUtil::gaussianRandom();
  int next = std::rand();
  std::srand(123);
  // If next equals the first number after the seed, the call above took the cached value and the
  // cache is now empty. Otherwise it drew a fresh pair and left its second value behind, which one
  // more call removes.
  if (next != std::rand()) kefUtil::gaussianRandom();

  std::srand(99);
  double a = kefUtil::gaussianRandom();
  double b = kefUtil::gaussianRandom();
  int afterPair = std::rand();

  // The two calls above used up a whole pair, so the cache is empty again and the same seed must
  // lead to the same a.
  std::srand(99);
  EXPECT_EQ(kefUtil::gaussianRandom(), a);
  EXPECT_EQ(std::rand(), afterPair);  // the draw of a pair only
  EXPECT_EQ(kefUtil::gaussianRandom(), b);  // from the cache, whatever the generator did
  EXPECT_NE(a, b);
}

TEST(KefUtilRandom, GaussianRandomIsStandardNormal) {
  std::srand(2024);
  const int n = 40000;
  double sum = 0, sumSq = 0;
  for (int i = 0; i < n; i++) {
    double g = kefUtil::gaussianRandom();
    sum += g;
    sumSq += g * g;
  }
  double mean = sum / n, variance = sumSq / n - mean * mean;
  EXPECT_NEAR(mean, 0.0, 0.03);  // about 6 standard errors
  EXPECT_NEAR(variance, 1.0, 0.05);
}

// ------------------------------------------------ statistics conversions

TEST(KefUtilStatistics, ListedValuesToSixDigits) {
  struct Case { const char* what; double value; const char* expected; };
  // These strings pin where the interval search stops, not the exact quantile: z for p = 0.05 is
  // 1.95996, but 1.96191 is expected. Changing the starting bracket or the stopping rule can alter
  // them even if the results get closer.
  const Case cases[] = {
      {"PvalueToTvalue(0.1, 10)", kefUtil::PvalueToTvalue(0.1, 10), "1.80957"},
      {"PvalueToTvalue(0.01, 10)", kefUtil::PvalueToTvalue(0.01, 10), "3.17383"},
      {"PvalueToTvalue(0.05, 100)", kefUtil::PvalueToTvalue(0.05, 100), "1.98535"},
      {"PvalueToTvalue(0.005, 1000)", kefUtil::PvalueToTvalue(0.005, 1000), "2.81348"},
      {"PvalueToTvalue(0.05, 1)", kefUtil::PvalueToTvalue(0.05, 1), "12.7129"},
      {"PvalueToTvalue(0.99, 5)", kefUtil::PvalueToTvalue(0.99, 5), "0.0131653"},
      {"PvalueToZscore(0.1)", kefUtil::PvalueToZscore(0.1), "1.64551"},
      {"PvalueToZscore(0.05)", kefUtil::PvalueToZscore(0.05), "1.96191"},
      {"PvalueToZscore(0.001)", kefUtil::PvalueToZscore(0.001), "3.29102"},
      {"PvalueToZscore(0.5)", kefUtil::PvalueToZscore(0.5), "0.674072"},
      {"TvalueToPvalue(2, 10)", kefUtil::TvalueToPvalue(2, 10), "0.073388"},
      {"TvalueToPvalue(-2, 10)", kefUtil::TvalueToPvalue(-2, 10), "1.92661"},
      {"rhoToZConversion(0.5)", kefUtil::rhoToZConversion(0.5), "0.549306"},
  };
  for (const Case& c : cases) EXPECT_EQ(sixDigits(c.value), c.expected) << c.what;
  EXPECT_EQ(kefUtil::ZscoreToPvalue(0), 1.0);
  // The z conversion ignores the sign, unlike TvalueToPvalue, where -2 gives 2 - 0.073388 =
  // 1.92661 in the table above.
  EXPECT_EQ(kefUtil::ZscoreToPvalue(-1.96), kefUtil::ZscoreToPvalue(1.96));
}

TEST(KefUtilStatistics, BadInputGivesMinusOneWithoutHanging) {
  struct Case { const char* what; double value; };
  // The t search accepts a narrower range than the z search: it refuses 0.995 and 1e-9, while 0.99
  // and 1e-7 are accepted in other tests here. The calls run while this array is built, so a
  // search that does not end would hang here, before the first expectation.
  const Case cases[] = {
      {"t p=0.995", kefUtil::PvalueToTvalue(0.995, 10)},
      {"t p=1e-9", kefUtil::PvalueToTvalue(1e-9, 10)},
      {"t dof=0", kefUtil::PvalueToTvalue(0.05, 0)},
      {"t dof<0", kefUtil::PvalueToTvalue(0.05, -3)},
      {"t p=NaN", kefUtil::PvalueToTvalue(kNaN, 10)},
      {"t p=inf", kefUtil::PvalueToTvalue(kInf, 10)},
      {"t p=-inf", kefUtil::PvalueToTvalue(-kInf, 10)},
      {"z p=NaN", kefUtil::PvalueToZscore(kNaN)},
      {"z p=inf", kefUtil::PvalueToZscore(kInf)},
      {"z p=-0.1", kefUtil::PvalueToZscore(-0.1)},
      {"z p=1.5", kefUtil::PvalueToZscore(1.5)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, -1.0) << c.what;
}

TEST(KefUtilStatistics, EdgesOfTheDomain) {
  EXPECT_TRUE(std::isnan(kefUtil::TvalueToPvalue(kNaN, 10)));
  EXPECT_TRUE(std::isnan(kefUtil::TvalueToPvalue(2, 0)));
  EXPECT_EQ(kefUtil::TvalueToPvalue(kInf, 10), 0.0);
  // 1e200 squared overflows to infinity, and the result must still be 0 and not NaN.
  EXPECT_EQ(kefUtil::TvalueToPvalue(1e200, 10), 0.0);
  EXPECT_EQ(kefUtil::TvalueToPvalue(-kInf, 10), 2.0);
  EXPECT_TRUE(std::isnan(kefUtil::ZscoreToPvalue(kNaN)));
  // The ends of [0, 1] are valid and still found.
  double z1 = kefUtil::PvalueToZscore(1.0);
  EXPECT_TRUE(z1 >= 0 && z1 < 1e-3) << z1;
  // The exact quantile of p = 0 is infinite, so the test accepts a range for the finite place
  // where the search ends.
  double z0 = kefUtil::PvalueToZscore(0.0);
  EXPECT_TRUE(z0 > 5 && z0 < 16) << z0;
}

TEST(KefUtilStatistics, PvaluesAgainstScipy) {
  QV_REQUIRE_PYTHON();
  const std::vector<double> t = {-5, -2, -0.5, 0, 0.3, 1, 2, 3.5, 10, 40};
  const std::vector<double> dof = {1, 2, 5, 10, 30, 100, 1000};
  const std::vector<double> z = {-4, -1.96, 0, 0.1, 1, 2.5, 6};
  std::vector<double> ours;
  for (double ti : t)
    for (double d : dof) ours.push_back(kefUtil::TvalueToPvalue(ti, static_cast<int>(d)));
  for (double zi : z) ours.push_back(kefUtil::ZscoreToPvalue(zi));
  // Negative t gives 2 minus the p-value of -t.
  std::string out = kefTest::runPython(
      "from scipy import stats\n"
      "t=" + kefTest::pyList(t) + "\nd=" + kefTest::pyList(dof) + "\nz=" + kefTest::pyList(z) +
      "\nr=[]\n"
      "for a in t:\n  for n in d:\n    p=2*stats.t.sf(abs(a), n)\n    r.append(p if a>=0 else 2-p)\n"
      "r+=[2*stats.norm.sf(abs(a)) for a in z]\n"
      "print(' '.join(repr(float(v)) for v in r))\n");
  std::vector<double> ref = kefTest::numbers(out);
  ASSERT_EQ(ref.size(), ours.size());
  // For tiny p-values the absolute part decides: t = 40 with 1000 degrees of freedom is far below
  // 1e-14, so a result of 0 passes.
  for (size_t i = 0; i < ref.size(); i++)
    EXPECT_NEAR(ours[i], ref[i], 1e-6 * ref[i] + 1e-14) << "case " << i;
}

TEST(KefUtilStatistics, InversesWithinTheirToleranceOfScipyQuantiles) {
  QV_REQUIRE_PYTHON();
  const std::vector<double> p = {1e-7, 0.001, 0.01, 0.05, 0.2, 0.5, 0.9, 0.99};
  const std::vector<double> dof = {1, 3, 10, 50, 500};
  std::vector<double> ours;
  for (double pi : p)
    for (double d : dof) ours.push_back(kefUtil::PvalueToTvalue(pi, static_cast<int>(d)));
  for (double pi : p) ours.push_back(kefUtil::PvalueToZscore(pi));
  // Both inverses are two-sided, so SciPy is asked for the point with a / 2 in the upper tail: p =
  // 0.05 means 0.025 there, which is z = 1.96.
  std::string out = kefTest::runPython(
      "from scipy import stats\n"
      "p=" + kefTest::pyList(p) + "\nd=" + kefTest::pyList(dof) +
      "\nr=[stats.t.isf(a/2, n) for a in p for n in d]+[stats.norm.isf(a/2) for a in p]\n"
      "print(' '.join(repr(float(v)) for v in r))\n");
  std::vector<double> ref = kefTest::numbers(out);
  ASSERT_EQ(ref.size(), ours.size());
  // The search stops once its bracket, which holds the exact quantile, is
  // within 0.1 % of its centre: the result is then within 0.2 % of it.
  for (size_t i = 0; i < ref.size(); i++)
    EXPECT_NEAR(ours[i], ref[i], 0.002 * ref[i]) << "case " << i;
}

TEST(KefUtilStatistics, FisherZAgainstArctanh) {
  QV_REQUIRE_PYTHON();
  const std::vector<double> r = {-0.99, -0.5, -0.1, 0, 0.2, 0.75, 0.9999};
  std::vector<double> ours;
  for (double ri : r) ours.push_back(kefUtil::rhoToZConversion(ri));
  std::vector<double> ref = kefTest::numbers(kefTest::runPython(
      "import numpy as np\nprint(' '.join(repr(float(v)) for v in np.arctanh(" + kefTest::pyList(r) +
      ")))\n"));
  ASSERT_EQ(ref.size(), ours.size());
  for (size_t i = 0; i < ref.size(); i++) EXPECT_NEAR(ours[i], ref[i], 1e-12) << r[i];
}

TEST(KefUtilStatistics, FisherZLimits) {
  struct Case { double r, expected; const char* message; };
  // The limit is a fixed 6.103 and not the arctanh, which is about 6.10303 for 0.99999, so the
  // comparison can be exact. 1.00001 is limited without a message, while 1.5 and -2 also print one
  // to stderr. NaN takes the positive limit.
  const Case cases[] = {
      {0.99999, 6.103, ""},
      {1.00001, 6.103, ""},
      {-1, -6.103, ""},
      {kNaN, 6.103, ""},
      {1.5, 6.103, "Input correlation (r=1.5) is greater than 1. Returning z=6.103\n"},
      {-2, -6.103, "Input correlation (r=-2) is greater than 1. Returning z=-6.103\n"},
  };
  for (const Case& c : cases) {
    double z = 0;
    auto o = kefTest::capture([&] { z = kefUtil::rhoToZConversion(c.r); });
    EXPECT_EQ(z, c.expected) << c.r;
    EXPECT_EQ(o.err, c.message) << c.r;
  }
}
