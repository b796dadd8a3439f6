// The histogram of the mixture fit and the starting class parameters: the
// documented cases as one table, the mended requests (bin counts below 1,
// non-finite voxels, ranges wider than 32 bits, images without voxels).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/kefTestUtil.h"
#include "imaging/kefImagingTestUtil.h"
#include "segmentation/kefImageSegmentationAlgorithms.h"

using kefImagingTest::makeImage;
using Seg = kefImageSegmentationAlgorithms;

namespace {

struct Histogram {
  std::vector<float> bins;
  float origin = 0, spacing = 0;
  std::string out;
};

template <class T>
Histogram histogramOf(const std::vector<double>& values, int numbins, int robust, int smooth) {
  auto image = makeImage<T>({static_cast<int>(values.size()), 1, 1, 1, 1}, values);
  Histogram h;
  h.out = kefTest::capture([&] {
            h.bins = Seg::createHistogram<T>(image.get(), numbins, robust, smooth, h.origin, h.spacing);
          }).out;
  return h;
}

std::vector<double> ramp(int from, int to) {
  std::vector<double> v;
  for (int i = from; i <= to; i++) v.push_back(i);
  return v;
}

struct HistogramCase {
  const char* name;
  Histogram h;
  float origin, spacing;
  size_t nb;
  std::vector<std::pair<int, float>> bins;  // (bin, count) checked
};

}  // namespace

TEST(SegmentationHistogram, DocumentedCases) {
  std::vector<double> uniform(50, 7.0);
  std::vector<double> unit;
  for (int i = 0; i <= 100; i++) unit.push_back(i / 100.0);
  const HistogramCase cases[] = {
      {"one_value_plain", histogramOf<short>(uniform, 256, 0, 0), 7, 1, 4, {{0, 50}, {1, 0}, {3, 0}}},
      {"one_value_smoothed", histogramOf<short>(uniform, 256, 0, 1), 7, 1, 4,
       {{0, 0.7f * 50}, {1, 0.3f * 50}, {2, 0.05f * 50}, {3, 0}}},
      {"uchar_0_255", histogramOf<unsigned char>(ramp(0, 255), 256, 0, 0), 0, 1, 256, {{0, 1}, {128, 1}, {255, 1}}},
      // Width 1001 needs spacing 4 (3 * 256 = 768 is too small): 250 bins,
      // bins centred on multiples of 4, and 994 .. 1000 (up to bin 250) counted
      // in the last one.
      {"short_0_1000", histogramOf<short>(ramp(0, 1000), 256, 0, 0), 0, 4, 250, {{0, 2}, {1, 4}, {249, 7}}},
      // A float image in [0, 1] gets two useful bins of width 1.
      {"float_unit", histogramOf<float>(unit, 256, 0, 0), 0, 1, 4, {{0, 50}, {1, 51}, {2, 0}}},
      // A count above 1024 that leaves spacing 1: 1024 bins of width 1.
      {"cap_1024", histogramOf<int>(ramp(0, 3000), 4000, 0, 0), 0, 1, 1024, {{0, 1}, {1022, 1}, {1023, 3001 - 1023}}},
  };
  for (const HistogramCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(c.h.origin, c.origin);
    EXPECT_FLOAT_EQ(c.h.spacing, c.spacing);
    ASSERT_EQ(c.h.bins.size(), c.nb);
    for (const auto& b : c.bins) EXPECT_FLOAT_EQ(c.h.bins[b.first], b.second) << "bin " << b.first;
  }
  EXPECT_NE(cases[3].h.out.find("Computing Histogram\n\t Input Range = 0,1000 (robust=0)\n"
                                "\t Numbins 250(from 256) origin=0, spacing=4\n\t Smoothing histogram = 0\n"),
            std::string::npos)
      << cases[3].h.out;
}

TEST(SegmentationHistogram, InitialParameters) {
  struct Case {
    int numbins;
    float origin, spacing;
    std::vector<float> means;
    float variance;
    const char* line;
  } cases[] = {
      {256, 0, 1, {42.5f, 127.5f, 212.5f}, 7225, "Beginning range=0:255\n"},
      {91, 100, 1, {115, 145, 175}, 900, "Beginning range=100:190\n"},
  };
  for (const Case& c : cases) {
    std::vector<float> means(3, -1), variances(3, -1);
    int ok = 0;
    const std::string out = kefTest::capture([&] {
                              ok = Seg::initializeParameters(c.numbins, c.origin, c.spacing, 3, means, variances);
                            }).out;
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(out, c.line);
    for (int i = 0; i < 3; i++) {
      EXPECT_FLOAT_EQ(means[i], c.means[i]);
      EXPECT_FLOAT_EQ(variances[i], c.variance);
    }
  }
  std::vector<float> untouched(2, -1);
  kefTest::capture([&] { EXPECT_EQ(Seg::initializeParameters(10, 0, 1, 0, untouched, untouched), 1); });
  EXPECT_FLOAT_EQ(untouched[0], -1);
}

TEST(SegmentationHistogram, BinCountsBelowOneActAsOne) {
  const std::vector<double> values = ramp(0, 99);
  const Histogram one = histogramOf<short>(values, 1, 0, 1);
  for (int request : {0, -5, std::numeric_limits<int>::min()}) {
    const Histogram h = histogramOf<short>(values, request, 0, 1);
    EXPECT_EQ(h.bins, one.bins) << request;
    EXPECT_EQ(h.spacing, one.spacing);
  }
  EXPECT_FLOAT_EQ(one.spacing, 100);  // the whole range in one bin, padded to four
  EXPECT_EQ(one.bins.size(), 4u);
}

TEST(SegmentationHistogram, NonFiniteVoxelsAndWideRanges) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The range comes from the finite voxels; NaN and -inf count in bin 0,
  // +inf in the last bin.
  const Histogram h = histogramOf<double>({10, 20, 30, nan, inf, -inf, nan}, 256, 0, 0);
  EXPECT_FLOAT_EQ(h.origin, 10);
  ASSERT_EQ(h.bins.size(), 21u);
  EXPECT_FLOAT_EQ(h.bins[0], 1 + 2 + 1);
  EXPECT_FLOAT_EQ(h.bins[20], 1 + 1);
  const Histogram robust = histogramOf<float>({10, 20, 30, nan, inf, -inf}, 256, 1, 0);
  EXPECT_GE(robust.bins.size(), 4u);
  EXPECT_TRUE(std::isfinite(robust.origin));

  // Four billion units wide: no 32-bit overflow, no loop over the range.
  const Histogram wide = histogramOf<unsigned int>({0, 4294967295.0, 2147483648.0}, 256, 0, 0);
  EXPECT_EQ(wide.bins.size(), 256u);
  EXPECT_GE(static_cast<double>(wide.spacing) * 256, 4294967296.0);
  EXPECT_FLOAT_EQ(wide.bins[0] + wide.bins[128] + wide.bins[255], 3);
  const Histogram huge = histogramOf<double>({-1e300, 1e300, 0}, 256, 0, 0);
  double total = 0;
  for (float b : huge.bins) total += b;
  EXPECT_EQ(total, 3);

  // All voxels not finite, or none at all: range -1 .. -2, four empty-ish bins.
  const Histogram none = histogramOf<float>({nan, nan}, 256, 0, 0);
  EXPECT_FLOAT_EQ(none.origin, -1);
  EXPECT_EQ(none.bins.size(), 4u);
  EXPECT_NE(none.out.find("Input Range = -1,-2"), std::string::npos);
}
