/*
 * Exercises the weighted line fit y = a + b * x between two slices. A voxel counts when both
 * intensities lie above the threshold, and it enters the fit when both weights also exceed 750.
 * The fit replaces the neutral a = 0, b = 1 once the samples outnumber n / 20. Hand-built slices
 * probe these limits, integer and double voxels probe the comparison, and numpy supplies an
 * independent slope for noisy data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "common/kefTestUtil.h"
#include "imaging/kefBiasFieldAlgorithms.h"

namespace {

// 100 voxels, threshold 5. The first `sampled` voxels lie on y = 3 + 2x with
// weights 1000; then `lowWeight` voxels above the threshold but with a
// weight of exactly 750 in one slice, and `atThreshold` voxels equal to the
// threshold in one slice. Both excluded kinds lie far off the line, so
// letting one into the fit would change the slope.
struct FitCase {
  const char* name;
  int sampled, lowWeight, atThreshold;
  // The count ignores the weights, so it is sampled + lowWeight; voxels at the threshold add
  // nothing.
  int64_t expectedCount;
  bool fitted;
};

struct Slices {
  std::vector<float> x, y, wx, wy;
};

// Voxels not filled below stay 0 in both slices, under the threshold of 5, and so are ignored. The
// index l runs on through the three loops, so the three counts together must not exceed 100.
Slices buildSlices(const FitCase& c) {
  Slices s{std::vector<float>(100, 0.0f), std::vector<float>(100, 0.0f),
           std::vector<float>(100, 1000.0f), std::vector<float>(100, 1000.0f)};
  int l = 0;
  for (int i = 0; i < c.sampled; i++, l++) {
    s.x[l] = 10.0f + i;
    s.y[l] = 3.0f + 2.0f * s.x[l];
  }
  // Even i lowers the weight in wy and odd i in wx, so a test of one slice's weight alone would
  // let half of these in.
  for (int i = 0; i < c.lowWeight; i++, l++) {
    s.x[l] = 50.0f + i;
    s.y[l] = 1000.0f;
    (i % 2 ? s.wx : s.wy)[l] = 750.0f;
  }
  // Odd i puts x at 5 with y = 900, even i puts y at 5 with x = 60. Both comparisons must
  // therefore be strict.
  for (int i = 0; i < c.atThreshold; i++, l++) {
    s.x[l] = i % 2 ? 5.0f : 60.0f;
    s.y[l] = i % 2 ? 900.0f : 5.0f;
  }
  return s;
}

}  // namespace

TEST(KefBiasFieldFit, SampleCountAndExclusions) {
  // With n = 100 the limit is 100 / 20 = 5 and must be exceeded: five samples stay neutral, six
  // are fitted. Low-weight voxels raise the count to 9 but leave the samples at 5.
  const FitCase cases[] = {
      {"five samples of 100 stay neutral", 5, 0, 0, 5, false},
      {"six samples of 100 are fitted", 6, 0, 0, 6, true},
      {"twenty samples on the line", 20, 0, 0, 20, true},
      {"weight 750 counts but is not sampled", 6, 4, 0, 10, true},
      {"weight 750 cannot lift five samples", 5, 4, 0, 9, false},
      {"at the threshold neither counts nor samples", 6, 0, 4, 6, true},
  };
  for (const FitCase& c : cases) {
    Slices s = buildSlices(c);
    // Starting at -7 shows that the neutral 0 and 1 are really written.
    float a = -7, b = -7;
    const int64_t count = kefBiasFieldAlgorithms::computeWeightedImageRatio<float>(
        s.x.data(), s.y.data(), s.wx.data(), s.wy.data(), 100, 5.0f, std::vector<float>(100),
        std::vector<float>(100), a, b);
    EXPECT_EQ(count, c.expectedCount) << c.name;
    if (c.fitted) {
      // The intercept is that of the refit after removing the first one.
      EXPECT_NEAR(b, 2.0f, 1e-5) << c.name;
      EXPECT_NEAR(a, 0.0f, 1e-3) << c.name;
    } else {
      EXPECT_EQ(a, 0.0f) << c.name;
      EXPECT_EQ(b, 1.0f) << c.name;
    }
  }
}

TEST(KefBiasFieldFit, ScratchArraysAreCopiesAndMayBeShort) {
  Slices s = buildSlices({"", 20, 0, 0, 20, true});
  std::vector<float> xs(3, -1.0f), ys;  // too short, and empty
  float a = 0, b = 0;
  kefBiasFieldAlgorithms::computeWeightedImageRatio<float>(
      s.x.data(), s.y.data(), s.wx.data(), s.wy.data(), 100, 5.0f, xs, ys, a, b);
  EXPECT_NEAR(b, 2.0f, 1e-5);
  // Twenty samples were gathered, yet the caller's three entries are unchanged.
  EXPECT_EQ(xs, std::vector<float>(3, -1.0f));
}

TEST(KefBiasFieldFit, ThresholdComparesTheExactStoredValue) {
  // 16777217 rounds to 16777216 as a float, yet lies above that threshold.
  const int xi[1] = {16777217}, yi[1] = {16777217};
  // 5.0000001 would round to 5 as a float and no longer lie above the threshold.
  const double xd[1] = {5.0000001}, yd[1] = {5.0000001};
  const float w[1] = {1000.0f};
  float a = 0, b = 0;
  EXPECT_EQ(kefBiasFieldAlgorithms::computeWeightedImageRatio<int>(
                xi, yi, w, w, 1, 16777216.0f, {0.0f}, {0.0f}, a, b),
            1);
  // This call overwrites a and b, so the NaN checks below concern its result.
  EXPECT_EQ(kefBiasFieldAlgorithms::computeWeightedImageRatio<double>(
                xd, yd, w, w, 1, 5.0f, {0.0f}, {0.0f}, a, b),
            1);
  // One sample with n below 20: the fit is attempted and cannot define a line.
  EXPECT_TRUE(std::isnan(a));
  EXPECT_TRUE(std::isnan(b));
}

TEST(KefBiasFieldFit, IntegerSlicesAndEmptyInput) {
  std::vector<unsigned char> x(40), y(40);
  std::vector<float> w(40, 1000.0f);
  for (int l = 0; l < 40; l++) {
    x[l] = static_cast<unsigned char>(20 + 3 * l);
    y[l] = static_cast<unsigned char>(7 + x[l] / 2);  // integer halving: slope near 0.5
  }
  float a = 0, b = 0;
  EXPECT_EQ(kefBiasFieldAlgorithms::computeWeightedImageRatio<unsigned char>(
                x.data(), y.data(), w.data(), w.data(), 40, 10.0f, {}, {}, a, b),
            40);
  EXPECT_NEAR(b, 0.5f, 0.01f);
  // Zero samples do not exceed 0 / 20 = 0, so the earlier slope near 0.5 is replaced by the
  // neutral pair.
  EXPECT_EQ(kefBiasFieldAlgorithms::computeWeightedImageRatio<unsigned char>(
                x.data(), y.data(), w.data(), w.data(), 0, 10.0f, {}, {}, a, b),
            0);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 1.0f);
}

TEST(KefBiasFieldFit, SlopeAgainstNumpyPolyfit) {
  QV_REQUIRE_PYTHON();
  std::mt19937 generator(9);
  std::uniform_real_distribution<float> value(0.0f, 220.0f), weight(400.0f, 1000.0f),
      noise(-4.0f, 4.0f);
  const int n = 400;
  const float threshold = 30.0f;
  std::vector<float> x(n), y(n), wx(n), wy(n);
  // When x is above 30, y is at least about 40, so x alone decides the count. Both weights exceed
  // 750 for about 17 % of voxels, which leaves roughly 60 samples of 400, well over the limit of
  // 20.
  for (int l = 0; l < n; l++) {
    x[l] = value(generator);
    y[l] = 5.0f + 1.3f * x[l] + noise(generator);
    wx[l] = weight(generator);
    wy[l] = weight(generator);
  }
  float a = 0, b = 0;
  const int64_t count = kefBiasFieldAlgorithms::computeWeightedImageRatio<float>(
      x.data(), y.data(), wx.data(), wy.data(), n, threshold, {}, {}, a, b);

  auto list = [](const std::vector<float>& v) {
    return kefTest::pyList(std::vector<double>(v.begin(), v.end()));
  };
  std::ostringstream script;
  // polyfit applies w to the unsquared residuals, which makes no difference for weights of 0 and
  // 1. Its intercept is not printed, because a comes from the refit and is near 0; removing an
  // intercept does not alter the slope.
  script << "import numpy as np\n"
         << "x=np.array(" << list(x) << ");y=np.array(" << list(y) << ")\n"
         << "wx=np.array(" << list(wx) << ");wy=np.array(" << list(wy) << ")\n"
         << "t=" << threshold << "\n"
         << "above=(x>t)&(y>t)\n"
         << "w=(above&(wx>750)&(wy>750)).astype(float)\n"
         << "slope,intercept=np.polyfit(x,y,1,w=w)\n"
         << "print(repr(float(slope)), int(above.sum()), int(w.sum()))\n";
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script.str()));
  ASSERT_EQ(ref.size(), 3u);
  // With 20 samples or fewer the slope would be the neutral 1 and the comparison with numpy would
  // mean nothing.
  ASSERT_GT(ref[2], n / 20);
  EXPECT_EQ(count, static_cast<int64_t>(ref[1]));
  EXPECT_NEAR(b, ref[0], 1e-4 * ref[0]);
  EXPECT_NEAR(a, 0.0f, 0.02f);
}
