// Binning and the histogram's state: clamps, the two binnings against
// numpy, exact removal, 64-bit totals, backup and restore, output forms.
#include "registration/kefJointHistogram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "registration/kefHistogramTestImages.h"

namespace {

using kefHistogramTest::ImagePair;

// Checks which bins a pair of values changes and by how much, and that the running total equals
// the sum of the bins. The tests initialize a histogram, change it through fill or the single-pair
// calls, then read it back with allBins, which lists the bins with x running fastest, so bin (i,
// j) is entry i + nx * j. The parameterized test compares that list with numpy's result for the
// same box of voxels. The rest cover state between calls: clearing, removal, backup and restore,
// and calls made before initialize.
std::vector<int64_t> allBins(const kefJointHistogram& h) {
  int n[2];
  h.getnumbins(n);
  std::vector<int64_t> out;
  for (int j = 0; j < n[1]; j++)
    for (int i = 0; i < n[0]; i++) out.push_back(h.getbin(i, j));
  return out;
}

// The 64-bit start value sets the type of the sum; a plain 0 would add in int and overflow on
// totals such as 5.4e9.
int64_t sumOf(const std::vector<int64_t>& v) { return std::accumulate(v.begin(), v.end(), int64_t(0)); }

// bounds holds the inclusive first and last index for x, then y, then z. A factor of 1 adds the
// box and -1 removes it; a nonzero reset clears the histogram before counting.
void fill(kefJointHistogram& h, const ImagePair& p, int numweights, int factor, int reset, const int* bounds) {
  h.weightedFillHistogram(p.x.data(), p.y.data(), p.weight1.data(), p.weight2.data(), numweights, factor, reset,
                          p.dims, bounds);
}

struct BinningCase {
  const char* name;
  int nx, ny, scale, numweights, factor;
  int dims[3];
  int bounds[6];
  int low, high;
};

// Values reach below 0 and past the top bin, so the skipped pairs are
// compared too; boxes smaller than the image check the index arithmetic.
const BinningCase kBinningCases[] = {
    {"direct_64", 64, 64, 1, 0, 1, {9, 7, 5}, {0, 8, 0, 6, 0, 4}, -3, 70},
    {"direct_box_weight1", 16, 40, 1, 1, 1, {8, 9, 4}, {1, 6, 2, 8, 1, 2}, -2, 45},
    {"direct_weight2", 20, 20, 1, 2, 1, {6, 6, 6}, {0, 5, 0, 5, 0, 5}, 0, 24},
    {"direct_numweights3_is_unweighted", 12, 12, 1, 3, 1, {5, 5, 2}, {0, 4, 0, 4, 0, 1}, 0, 13},
    {"interpolated_10", 64, 64, 10, 0, 1, {9, 7, 5}, {0, 8, 0, 6, 0, 4}, -5, 660},
    {"interpolated_3_weight1", 32, 48, 3, 1, 1, {7, 6, 5}, {0, 6, 1, 5, 0, 4}, 0, 150},
    {"interpolated_4_weight2_removal", 24, 24, 4, 2, -1, {6, 7, 5}, {1, 4, 0, 6, 2, 4}, -1, 100},
    {"interpolated_2_bins_2x3", 2, 3, 2, 0, 1, {5, 4, 3}, {0, 4, 0, 3, 0, 2}, 0, 6},
};

class kefJointHistogramBinningTest : public testing::TestWithParam<BinningCase> {};

TEST_P(kefJointHistogramBinningTest, EqualsNumpyCountForCount) {
  QV_REQUIRE_PYTHON();
  const BinningCase& c = GetParam();
  const ImagePair p = kefHistogramTest::randomPair(c.dims[0], c.dims[1], c.dims[2], c.low, c.high, 9, 11);
  kefJointHistogram h("h");
  h.initialize(c.nx, c.ny, c.scale);
  fill(h, p, c.numweights, c.factor, 1, c.bounds);

  std::ostringstream s;
  const std::vector<int> dims(c.dims, c.dims + 3), bounds(c.bounds, c.bounds + 6);
  // The lists are built from doubles, so the script turns dims and bounds back into integers,
  // which reshape and slicing need. The box and the weight rule are applied again in Python, from
  // the raw images.
  s << kefHistogramTest::numpyBinning() << "dims = " << kefTest::pyList({dims.begin(), dims.end()})
    << "\nbounds = [int(b) for b in " << kefTest::pyList({bounds.begin(), bounds.end()}) << "]\n"
    << "dims = [int(d) for d in dims]\n"
    << "x = box(" << kefTest::pyList(kefHistogramTest::asDoubles(p.x)) << ", dims, bounds)\n"
    << "y = box(" << kefTest::pyList(kefHistogramTest::asDoubles(p.y)) << ", dims, bounds)\n"
    << "w1 = box(" << kefTest::pyList(kefHistogramTest::asDoubles(p.weight1)) << ", dims, bounds)\n"
    << "w2 = box(" << kefTest::pyList(kefHistogramTest::asDoubles(p.weight2)) << ", dims, bounds)\n"
    << "w = weights(" << c.numweights << ", w1, w2, x.size, " << c.factor << ")\n"
    << (c.scale >= 2 ? "h = interpolated(x, y, w, " + std::to_string(c.nx) + ", " + std::to_string(c.ny) + ", " +
                           std::to_string(c.scale) + ")\n"
                     : "h = direct(x, y, w, " + std::to_string(c.nx) + ", " + std::to_string(c.ny) + ")\n")
    << "print(' '.join(str(v) for v in h.ravel()))\n";
  const std::vector<double> expected = kefTest::numbers(kefTest::runPython(s.str()));
  // allBins and h.ravel() both run through x first, so equal positions mean the same bin: with nx
  // = 16, entry 35 is bin (3, 2).
  const std::vector<int64_t> got = allBins(h);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t k = 0; k < got.size(); k++)
    EXPECT_EQ(got[k], static_cast<int64_t>(expected[k])) << "bin " << k % c.nx << "," << k / c.nx;
  EXPECT_EQ(h.getnumsamples(), sumOf(got));
}

// The case names become part of the test names, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, kefJointHistogramBinningTest, testing::ValuesIn(kBinningCases),
                         [](const testing::TestParamInfo<BinningCase>& i) { return std::string(i.param.name); });

TEST(kefJointHistogramTest, InitializeClampsBinsAndScale) {
  // Bins are limited to 2..1024 and the scale to 1..10. The first row becomes 2 x 1024 at scale 1,
  // a scale of 25 becomes 10, and negative values go to the lower limits.
  struct Case {
    int nx, ny, scale, binsx, binsy, clampedScale;
  } cases[] = {{1, 5000, 0, 2, 1024, 1}, {64, 64, 25, 64, 64, 10}, {2, 1024, 1, 2, 1024, 1},
               {-7, 3, -2, 2, 3, 1},    {64, 32, 10, 64, 32, 10}};
  for (const Case& c : cases) {
    kefJointHistogram h("h");
    h.initialize(c.nx, c.ny, c.scale);
    int n[2];
    h.getnumbins(n);
    EXPECT_EQ(n[0], c.binsx) << c.nx;
    EXPECT_EQ(n[1], c.binsy) << c.ny;
    EXPECT_EQ(h.getintscale(), c.clampedScale) << c.scale;
    EXPECT_EQ(h.getnumsamples(), 0);
  }
}

// The documented single pairs: (bin, expected count) after one call on a
// fresh 64 x 64 histogram.
TEST(kefJointHistogramTest, SinglePairsLandInTheirBins) {
  struct Expect {
    int i, j;
    int64_t count;
  };
  // At scale 10, (15, 22) sits at 1.5 and 2.2, so x splits 0.5 / 0.5 and y 0.8 / 0.2, and 100
  // counts become 40, 10, 40 and 10. Each share is rounded by itself and the total adds the
  // rounded shares, so the tie case of weight 2 totals 113 + 38 + 38 + 13 = 202 and not 200.
  // Interpolation skips positions above bins - 1.001: 62.9 is kept and 63 is not.
  struct Case {
    const char* name;
    int scale;
    short x, y;
    int weight;
    std::vector<Expect> bins;
    int64_t total;
  } cases[] = {
      {"direct (63,0)", 1, 63, 0, 1, {{63, 0, 1}}, 1},
      {"direct (64,0) skipped", 1, 64, 0, 1, {}, 0},
      {"direct (-1,3) skipped", 1, -1, 3, 1, {}, 0},
      {"direct (0,64) skipped", 1, 0, 64, 1, {}, 0},
      {"direct weight 7", 1, 5, 9, 7, {{5, 9, 7}}, 7},
      {"shares of (15,22)", 10, 15, 22, 1, {{1, 2, 40}, {1, 3, 10}, {2, 2, 40}, {2, 3, 10}}, 100},
      {"shares of (15,22) removed", 10, 15, 22, -1, {{1, 2, -40}, {1, 3, -10}, {2, 2, -40}, {2, 3, -10}}, -100},
      {"629 spreads over 62 and 63", 10, 629, 0, 1, {{62, 0, 10}, {63, 0, 90}}, 100},
      {"630 skipped", 10, 630, 0, 1, {}, 0},
      {"y 630 skipped", 10, 0, 630, 1, {}, 0},
      {"negative skipped", 10, -1, 5, 1, {}, 0},
      // Quarter shares of weight 2 are 12.5, 37.5 and 112.5: ties rounded
      // away from zero in both directions.
      {"ties of weight 2", 4, 1, 1, 2, {{0, 0, 113}, {0, 1, 38}, {1, 0, 38}, {1, 1, 13}}, 202},
      {"ties of weight -2", 4, 1, 1, -2, {{0, 0, -113}, {0, 1, -38}, {1, 0, -38}, {1, 1, -13}}, -202},
      // Interpolated binning asked for directly at scale 1: whole shares,
      // and the top bin only as an upper neighbour.
      {"interpolated at scale 1", -1, 5, 9, 3, {{5, 9, 300}}, 300},
      {"interpolated at scale 1, top bin skipped", -1, 63, 9, 3, {}, 0},
  };
  for (const Case& c : cases) {
    kefJointHistogram h("h");
    // scale -1: interpolated binning called at the clamped scale 1.
    h.initialize(64, 64, c.scale);
    if (c.scale >= 2 || c.scale < 0)
      h.interpolatemodifybin(c.x, c.y, c.weight);
    else
      h.modifybin(c.x, c.y, c.weight);
    // Comparing the full list also catches stray writes, as bins that a case doesn't name must be
    // 0.
    std::vector<int64_t> expected(64 * 64, 0);
    for (const Expect& e : c.bins) expected[e.i + 64 * e.j] = e.count;
    EXPECT_EQ(allBins(h), expected) << c.name;
    EXPECT_EQ(h.getnumsamples(), c.total) << c.name;
  }
}

TEST(kefJointHistogramTest, FillWithEmptyBoundsOnlyClears) {
  const ImagePair p = kefHistogramTest::randomPair(4, 4, 2, 0, 10, 3, 5);
  const int whole[6] = {0, 3, 0, 3, 0, 1}, emptyZ[6] = {0, 3, 0, 3, 1, 0};
  for (int reset : {0, 1}) {
    kefJointHistogram h("h");
    h.initialize(16, 16, 1);
    fill(h, p, 0, 1, 1, whole);
    const std::vector<int64_t> before = allBins(h);
    // The z range 1 to 0 holds no voxel, so only the reset flag can change the bins.
    fill(h, p, 0, 1, reset, emptyZ);
    EXPECT_EQ(allBins(h), reset ? std::vector<int64_t>(256, 0) : before) << "reset " << reset;
    EXPECT_EQ(h.getnumsamples(), reset ? 0 : sumOf(before));
  }
}

// Removal cancels addition: every bin back to 0, for every scale and
// weight rule, including the tie shares of scales 2, 4 and 8.
TEST(kefJointHistogramTest, FillThenRemoveLeavesEveryBinZero) {
  const ImagePair p = kefHistogramTest::randomPair(9, 8, 6, -2, 330, 300, 3);
  const int bounds[6] = {0, 8, 0, 7, 0, 5};
  for (int scale = 1; scale <= 10; scale++) {
    for (int numweights = 0; numweights <= 2; numweights++) {
      kefJointHistogram h("h");
      h.initialize(40, 36, scale);
      fill(h, p, numweights, 1, 1, bounds);
      // Without this, a fill that skipped every pair would pass the zero checks below.
      ASSERT_GT(h.getnumsamples(), 0);
      // reset must be 0 here, or clearing would hide a removal that fails. Cancelling needs
      // rounding that is symmetric about zero: a share of 12.5 goes in as 13 and must come out as
      // -13, where rounding half up would give -12 and leave 1 behind.
      fill(h, p, numweights, -1, 0, bounds);
      EXPECT_EQ(allBins(h), std::vector<int64_t>(40 * 36, 0)) << "scale " << scale << " weights " << numweights;
      EXPECT_EQ(h.getnumsamples(), 0) << "scale " << scale << " weights " << numweights;
    }
  }
}

// 900 voxels of weight 30000 + 30000 count 5.4e9 with interpolation (values
// on whole bins, so each voxel counts exactly 100 x its weight): far past
// 2^31, and the total still equals the sum of the bins.
TEST(kefJointHistogramTest, WeightedTotalPastTwoToThe31) {
  ImagePair p;
  p.dims[0] = 30;
  p.dims[1] = 30;
  p.dims[2] = 1;
  for (int k = 0; k < 900; k++) {
    // Bins run from 0 to 6, below the limit of 6.999 for 8 bins, so no voxel is skipped. y depends
    // only on x, which leaves 7 filled bins of at most 129 * 6,000,000 = 774,000,000 counts: each
    // bin would fit in 32 bits and only their sum would not.
    p.x.push_back(static_cast<short>(10 * (k % 7)));
    p.y.push_back(static_cast<short>(10 * ((k * 3) % 7)));
    p.weight1.push_back(30000);
    p.weight2.push_back(30000);
  }
  const int bounds[6] = {0, 29, 0, 29, 0, 0};
  kefJointHistogram h("h");
  h.initialize(8, 8, 10);
  fill(h, p, 2, 1, 1, bounds);
  EXPECT_EQ(h.getnumsamples(), int64_t(900) * 60000 * 100);
  EXPECT_EQ(sumOf(allBins(h)), h.getnumsamples());
  EXPECT_GT(h.getnumsamples(), int64_t(1) << 32);
}

TEST(kefJointHistogramTest, BackupAndRestoreBracketALocalChange) {
  const ImagePair p = kefHistogramTest::randomPair(6, 6, 3, 0, 200, 5, 9);
  const int whole[6] = {0, 5, 0, 5, 0, 2}, part[6] = {1, 3, 2, 4, 0, 1};
  kefJointHistogram h("h");
  h.initialize(24, 24, 10);
  fill(h, p, 1, 1, 1, whole);
  const std::vector<int64_t> saved = allBins(h);
  const int64_t savedTotal = h.getnumsamples();
  h.backup();
  // The box is removed with the weight rule it was filled with, then the whole image is added
  // unweighted. Both calls pass reset 0, so they alter the current bins and don't start afresh.
  fill(h, p, 1, -1, 0, part);
  fill(h, p, 0, 1, 0, whole);
  // If the two changes had cancelled out, the restore check would prove nothing.
  ASSERT_NE(allBins(h), saved);
  h.restore();
  EXPECT_EQ(allBins(h), saved);
  EXPECT_EQ(h.getnumsamples(), savedTotal);
}

// Nothing to count before initialize: no write anywhere (the sanitizer
// build would see one), backup and restore do nothing, measures are those
// of an empty histogram.
TEST(kefJointHistogramTest, UninitializedHistogramWritesNothing) {
  const ImagePair p = kefHistogramTest::randomPair(4, 4, 1, 0, 3, 2, 1);
  const int bounds[6] = {0, 3, 0, 3, 0, 0};
  kefJointHistogram h("h");
  h.modifybin(0, 0, 1);
  h.interpolatemodifybin(0, 0, 1);
  fill(h, p, 0, 1, 0, bounds);
  fill(h, p, 2, 1, 1, bounds);
  h.backup();
  h.restore();
  EXPECT_EQ(h.getnumsamples(), 0);
  EXPECT_EQ(h.computeSSD(), 0.0);
  EXPECT_EQ(h.computeMI(), 0.0);
  EXPECT_EQ(h.getbin(0, 0), 0);
}

TEST(kefJointHistogramTest, PrintAndExportKeepTheBinOrder) {
  kefJointHistogram h("h");
  h.initialize(3, 2, 1);
  // Row y = 0 gets x values 0, 1, 2, 2, which count as 1 1 2; row y = 1 gets 0, 1, 1, which count
  // as 1 2 0. With 3 columns and 2 rows, swapped axes would change both the text and the matrix
  // size.
  const short xs[] = {0, 1, 2, 2, 0, 1, 1};
  const short ys[] = {0, 0, 0, 0, 1, 1, 1};
  for (int k = 0; k < 7; k++) h.modifybin(xs[k], ys[k], 1);
  const kefTest::Output printed = kefTest::capture([&] { h.print(); });
  EXPECT_EQ(printed.out, "[ 1 1 2 ] \n[ 1 2 0 ] \nMax = 2,1\n\n");

  auto m = h.exportHistogram("histo_matrix");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->getNumRows(), 2);
  EXPECT_EQ(m->getNumCols(), 3);
  EXPECT_EQ(m->getName(), "histo_matrix");
  const std::vector<float> data(m->getData(), m->getData() + 6);
  EXPECT_EQ(data, (std::vector<float>{1, 1, 2, 1, 2, 0}));
}

}  // namespace
