// The joint-histogram self-check's body: which measures it returns, what it
// prints, and the documented inputs.
#include "selfcheck/kefJointHistogramCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"

namespace {

struct CheckRun {
  std::unique_ptr<kefSimpleMatrix<float>> result;
  kefTest::Output out;
};

// The check gets bare pointers without lengths, so `a`, `b` and a non-null weight array must each
// hold dims[0] * dims[1] * dims[2] values, such as 64 for 8 x 4 x 2. Settings come by value, so a
// test can pass {} for the defaults.
CheckRun runCheck(const std::vector<short>& a, const std::vector<short>& b, const short* w1, const short* w2, int numWeights,
             const int dims[3], kefJointHistogramCheckSettings s, int returnHistogram, int debug) {
  CheckRun r;
  const std::streamsize before = std::cout.precision();
  r.out = kefTest::capture(
      [&] { r.result = kefJointHistogramCheck::run(a.data(), b.data(), w1, w2, numWeights, dims, s, returnHistogram, debug); });
  // Its lines print three digits; what later calls print keeps its own.
  EXPECT_EQ(std::cout.precision(), before);
  return r;
}

std::vector<float> dataOf(const kefSimpleMatrix<float>& m) {
  return std::vector<float>(m.getData(), m.getData() + m.getLength());
}

// The product k * step is narrowed to short, so (n - 1) * step has to stay at or below 32767.
std::vector<short> ramp(int n, int step = 1) {
  std::vector<short> v;
  for (int k = 0; k < n; k++) v.push_back(static_cast<short>(k * step));
  return v;
}

TEST(kefJointHistogramCheckTest, IdenticalImagesOfValues0To63) {
  const std::vector<short> image = ramp(64);
  const int dims[3] = {8, 4, 2};
  const CheckRun r = runCheck(image, image, nullptr, nullptr, 0, dims, {}, 0, 0);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.result->getNumRows(), 1);
  EXPECT_EQ(r.result->getNumCols(), 8);
  const std::vector<float> m = dataOf(*r.result);
  // Each of the 64 values occurs once and falls in its own bin, so every probability is 1/64 and
  // the entropy is ln 64 = 4.1589, printed as 4.16. The returned row holds NMI before MI, while
  // the printed line has them the other way round.
  const float h = static_cast<float>(std::log(64.0));
  EXPECT_EQ(m[0], 0.0f);          // SSD
  EXPECT_FLOAT_EQ(m[1], 1.0f);    // squared correlation
  EXPECT_EQ(m[2], 1.0f);          // NMI
  EXPECT_FLOAT_EQ(m[3], h);       // MI equals both marginal entropies
  EXPECT_FLOAT_EQ(m[4], h);
  EXPECT_FLOAT_EQ(m[5], h);
  EXPECT_FLOAT_EQ(m[6], h);
  EXPECT_EQ(m[7], 64.0f);
  EXPECT_EQ(r.out.out,
            "num_weights=0\nComputed metrics: SSD=0, CC=1, MI=4.16, NMI=1\n"
            "Partials: e1=4.16, e2=4.16, joint=4.16, numsamples=64\n");
}

TEST(kefJointHistogramCheckTest, WeightsScaleTheCountNotTheMeasures) {
  const std::vector<short> a = {0, 1, 2, 3, 4, 5, 70, 2}, b = {1, 1, 2, 5, 4, 3, 2, 9}, twos(8, 2);
  const int dims[3] = {4, 2, 1};
  const CheckRun plain = runCheck(a, b, nullptr, nullptr, 0, dims, {}, 0, 0);
  const CheckRun weighted = runCheck(a, b, twos.data(), nullptr, 1, dims, {}, 0, 0);
  // A count of -1 with null weights must give the same numbers as the unweighted run; only the
  // echoed num_weights differs.
  const CheckRun any = runCheck(a, b, nullptr, nullptr, -1, dims, {}, 0, 0);
  const std::vector<float> p = dataOf(*plain.result), w = dataOf(*weighted.result), n = dataOf(*any.result);
  EXPECT_EQ(p[7], 7.0f);  // 70 lies beyond 64 bins
  // Seven counted voxels of weight 2 make 14. A common factor cancels once the bins are divided by
  // the total, which is why the first seven measures must not move.
  EXPECT_EQ(w[7], 14.0f);
  for (int k = 0; k < 7; k++) EXPECT_FLOAT_EQ(w[k], p[k]) << k;
  EXPECT_EQ(n, p);
  EXPECT_EQ(any.out.out.substr(0, 15), "num_weights=-1\n");
}

TEST(kefJointHistogramCheckTest, HistogramOfClampedBins) {
  const std::vector<short> a = {0, 1, 1, 0}, b = {0, 1023, 1023, 4000};
  const int dims[3] = {2, 2, 1};
  kefJointHistogramCheckSettings s;
  // Both bin counts lie outside the accepted range on purpose: 1 is raised to 2 columns and 5000
  // lowered to 1024 rows, as the result's size shows.
  s.numbinsx = 1;
  s.numbinsy = 5000;
  const CheckRun r = runCheck(a, b, nullptr, nullptr, 0, dims, s, 1, 1);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.result->getName(), "histo_matrix");
  EXPECT_EQ(r.result->getNumRows(), 1024);
  EXPECT_EQ(r.result->getNumCols(), 2);
  std::vector<float> expected(2048, 0.0f);
  expected[0] = 1;              // (0, 0)
  // x runs fastest, so bin (x, y) sits at x + 2 * y. Here 1 + 2 * 1023 = 2047, the last element of
  // the 2048.
  expected[1 + 2 * 1023] = 2;   // (1, 1023) twice; 4000 is beyond the bins
  EXPECT_EQ(dataOf(*r.result), expected);
  // The debug lines show the values as read; 4 voxels hold no voxel 55.
  EXPECT_NE(r.out.out.find("Image Dims = 2,2,1\nImage Bounds = 0:1, 0:1, 0:0\nAllocating histogram 1*5000 with "
                           "scale=1\nCalling unweighted\n"),
            std::string::npos)
      << r.out.out;
  EXPECT_EQ(r.out.out.find("values at 55"), std::string::npos);
  EXPECT_EQ(r.out.out.find("Computed metrics"), std::string::npos);
}

TEST(kefJointHistogramCheckTest, IntensityScale10SkipsTheTopValues) {
  const std::vector<short> image = ramp(640);
  const int dims[3] = {16, 8, 5};
  kefJointHistogramCheckSettings s;
  s.intscale = 10;
  const CheckRun r = runCheck(image, image, nullptr, nullptr, 0, dims, s, 0, 1);
  // Values 0 to 629 are counted and 630 to 639 are not, which leaves 630 of the 640 voxels. The
  // factor 100 is the scale applied once for each image, 10 * 10.
  EXPECT_EQ(dataOf(*r.result)[7], 630.0f * 100);
  EXPECT_NE(r.out.out.find(" values at 55=55,55\nAllocating histogram 64*64 with scale=10\n"), std::string::npos)
      << r.out.out;
}

}  // namespace
