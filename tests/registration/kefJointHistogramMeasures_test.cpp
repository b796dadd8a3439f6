// The similarity measures against numpy formulas written from their
// definitions (natural logarithms, bin indices as numbers) and sklearn's
// mutual information on the same table; the degenerate histograms; the
// metric codes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "registration/kefHistogramTestImages.h"
#include "registration/kefJointHistogram.h"

namespace {

using kefHistogramTest::ImagePair;

// Checks the similarity measures computed from a filled joint histogram. The Python test fills one
// histogram per table row, writes the bins into a single script and compares each measure with the
// number the script prints for it. The histograms stay alive between the two loops, because their
// measures are read only after the script has run. The other tests need no Python: they pin
// results that follow from the shape of the histogram, such as a pure diagonal or a single filled
// bin.
struct MeasureCase {
  const char* name;
  int nx, ny, scale, numweights;
  int low, high;
  bool identical;
};

const MeasureCase kMeasureCases[] = {
    {"direct_64", 64, 64, 1, 0, 0, 63, false},
    {"direct_weighted", 32, 48, 1, 2, 0, 40, false},
    {"interpolated_10", 64, 64, 10, 0, 0, 639, false},
    {"interpolated_3_weight1", 20, 30, 3, 1, 0, 80, false},
    {"bins_2x3", 2, 3, 1, 0, 0, 2, false},
    {"identical_direct", 64, 64, 1, 0, 0, 63, true},
};

// y is overwritten after the pair is drawn, so an identical case keeps the x values and weights of
// the plain case with the same range.
ImagePair pairOf(const MeasureCase& c) {
  ImagePair p = kefHistogramTest::randomPair(10, 9, 8, c.low, c.high, 6, 21);
  if (c.identical) p.y = p.x;
  return p;
}

// One script for all cases: the formulas from the exported counts, and
// sklearn's mutual information of the same table.
TEST(kefJointHistogramMeasuresTest, EqualNumpyFormulas) {
  QV_REQUIRE_PYTHON();
  std::ostringstream s;
  // Rows of c are y bins and columns are x bins. The floors 0.01 and 1e-5 are rounded to float32
  // first, as the plain doubles differ from them in about the eighth digit. The entropy form
  // log(n) - sum(t log t) / n equals -sum(p log p): counts 1 and 3 give 1.386 - 0.824 = 0.562.
  // Zero counts are dropped because log(0) is not finite.
  s << "import numpy as np\nfrom sklearn.metrics import mutual_info_score\n" << R"PY(
def measures(c):
    i = np.arange(c.shape[1], dtype=np.float64)[None, :]
    j = np.arange(c.shape[0], dtype=np.float64)[:, None]
    n = c.sum()
    ssd = (c * (i - j) ** 2).sum() / n
    s = max(n, float(np.float32(0.01)))
    mx, my = (c * i).sum() / s, (c * j).sum() / s
    cov = (c * i * j).sum() / s - mx * my
    vx = max((c * i * i).sum() / s - mx * mx, float(np.float32(1e-5)))
    vy = max((c * j * j).sum() / s - my * my, float(np.float32(1e-5)))
    cc = cov * cov / (vx * vy)
    def entropy(t):
        t = t[t > 0]
        return np.log(n) - (t * np.log(t)).sum() / n
    hx, hy, hxy = entropy(c.sum(axis=0)), entropy(c.sum(axis=1)), entropy(c.ravel())
    print(ssd, cc, hx, hy, hxy, hx + hy - hxy, (hx + hy) / hxy - 1,
          mutual_info_score(None, None, contingency=c.T.astype(np.int64)))
)PY";
  std::vector<std::unique_ptr<kefJointHistogram>> histograms;
  for (const MeasureCase& c : kMeasureCases) {
    auto h = std::make_unique<kefJointHistogram>("h");
    kefHistogramTest::fillWithPair(*h, pairOf(c), c.nx, c.ny, c.scale, c.numweights);
    // y is the outer loop, so the flat list reshapes to (ny, nx). With 2 x 3 bins, bin (1, 2) is
    // entry 1 + 2 * 2 = 5.
    std::vector<double> counts;
    for (int j = 0; j < c.ny; j++)
      for (int i = 0; i < c.nx; i++) counts.push_back(static_cast<double>(h->getbin(i, j)));
    s << "measures(np.array(" << kefTest::pyList(counts) << ").reshape(" << c.ny << ", " << c.nx << "))\n";
    histograms.push_back(std::move(h));
  }
  // The script prints 8 numbers per case in table order. A wrong size must stop the test, as the
  // loop below points into this vector at 8 * k.
  const std::vector<double> all = kefTest::numbers(kefTest::runPython(s.str()));
  ASSERT_EQ(all.size(), 8 * histograms.size());
  const char* names[7] = {"SSD", "CC", "Hx", "Hy", "Hxy", "MI", "NMI"};
  for (size_t k = 0; k < histograms.size(); k++) {
    SCOPED_TRACE(kMeasureCases[k].name);
    const kefJointHistogram& h = *histograms[k];
    const double* ref = &all[8 * k];
    const double got[7] = {h.computeSSD(), h.computeCC(), h.entropyX(), h.entropyY(), h.jointEntropy(),
                           h.computeMI(), h.computeNMI()};
    // The tolerance is relative above 1 and absolute below it: a reference of 400 allows 4e-9, one
    // of 0.3 allows 1e-11.
    for (int m = 0; m < 7; m++)
      EXPECT_NEAR(got[m], ref[m], 1e-11 * std::fmax(1.0, std::fabs(ref[m]))) << names[m];
    EXPECT_NEAR(h.computeMI(), ref[7], 1e-11) << "sklearn mutual_info_score";
  }
}

// Identical, non-constant images binned directly: the limits of every
// measure, exactly, in every build.
TEST(kefJointHistogramMeasuresTest, IdenticalImages) {
  ImagePair p = kefHistogramTest::randomPair(10, 9, 8, 0, 63, 6, 21);
  p.y = p.x;
  kefJointHistogram h("h");
  kefHistogramTest::fillWithPair(h, p, 64, 64, 1);
  EXPECT_EQ(h.computeSSD(), 0.0);
  EXPECT_DOUBLE_EQ(h.computeCC(), 1.0);
  EXPECT_EQ(h.computeMetric(1), -h.computeCC());
  // All weight lies on the diagonal, so the marginals and the joint table hold the same nonzero
  // counts. Then Hx = Hy = Hxy, MI is H + H - H and NMI is 2H / H - 1 = 1.
  EXPECT_EQ(h.computeMI(), h.entropyX());
  EXPECT_EQ(h.entropyX(), h.entropyY());
  EXPECT_EQ(h.computeNMI(), 1.0);
  EXPECT_EQ(h.computeMetric(3), -1.0);
}

TEST(kefJointHistogramMeasuresTest, MetricCodesAndSigns) {
  kefJointHistogram h("h");
  kefHistogramTest::fillWithPair(h, kefHistogramTest::randomPair(8, 8, 4, 0, 30, 1, 4), 32, 32, 1);
  // A zero here would hide a wrong sign, since 0 and -0 compare equal.
  ASSERT_GT(h.computeSSD(), 0.0);
  ASSERT_GT(h.computeNMI(), 0.0);
  const struct {
    int code;
    double expected;
  } cases[] = {{0, h.computeSSD()}, {1, -h.computeCC()}, {2, -h.computeMI()}, {3, -h.computeNMI()},
               {7, -h.computeNMI()}, {-1, -h.computeNMI()}, {4, -h.computeNMI()}};
  for (const auto& c : cases) EXPECT_EQ(h.computeMetric(c.code), c.expected) << "code " << c.code;
}

// No weight: SSD, CC, MI and NMI are 0; the entropies are not finite.
TEST(kefJointHistogramMeasuresTest, EmptyHistogram) {
  kefJointHistogram h("h");
  h.initialize(16, 16, 1);
  EXPECT_EQ(h.computeSSD(), 0.0);
  EXPECT_EQ(h.computeCC(), 0.0);
  EXPECT_EQ(h.computeMI(), 0.0);
  EXPECT_EQ(h.computeNMI(), 0.0);
  EXPECT_FALSE(std::isfinite(h.entropyX()));
  EXPECT_FALSE(std::isfinite(h.jointEntropy()));
  for (int code = 0; code <= 3; code++) EXPECT_TRUE(std::isfinite(h.computeMetric(code))) << code;
}

// Two constant images put all weight in one bin: every measure is finite,
// MI and NMI 0 (no 0/0 from a joint entropy of rounding noise).
TEST(kefJointHistogramMeasuresTest, ConstantImagesGiveFiniteMeasures) {
  for (int scale : {1, 10}) {
    ImagePair p = kefHistogramTest::randomPair(7, 7, 7, 0, 5, 0, 2);
    p.x.assign(p.x.size(), static_cast<short>(3 * scale));
    p.y.assign(p.y.size(), static_cast<short>(5 * scale));
    kefJointHistogram h("h");
    kefHistogramTest::fillWithPair(h, p, 8, 8, scale);
    // Each of the 343 voxels counts 1 when binned directly and 100 when interpolated, and all fall
    // in bin (3, 5). That gives an SSD of (3 - 5)^2 = 4 at both scales.
    ASSERT_EQ(h.getbin(3, 5) * (scale >= 2 ? 1 : 100), 343 * 100);
    EXPECT_EQ(h.computeSSD(), 4.0) << scale;
    EXPECT_NEAR(h.entropyX(), 0.0, 1e-12) << scale;
    EXPECT_NEAR(h.jointEntropy(), 0.0, 1e-12) << scale;
    for (int code = 0; code <= 3; code++) EXPECT_TRUE(std::isfinite(h.computeMetric(code))) << code;
    EXPECT_EQ(h.computeMI(), h.entropyX() + h.entropyY() - h.jointEntropy());
    EXPECT_NEAR(h.computeMI(), 0.0, 1e-12);
    EXPECT_EQ(h.computeNMI(), 0.0) << scale;
  }
}

}  // namespace
