// Frame and slice extraction, robust range and normalization.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImagingTestUtil.h"

using kefImagingTest::Dims;
using kefImagingTest::makeImage;
using kefImagingTest::pyImage;
using kefImagingTest::randomValues;
using kefImagingTest::valuesOf;
using KA = kefImageAlgorithms;

namespace {

// Each value is its own index, so a voxel in an extracted image tells where it came from.
std::vector<double> iota(size_t n) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<double>(i);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames

TEST(ExtractFrame, ClampedFrameAndComponent) {
  // 3 frames, 2 components of 2 x 2 x 2: volume (f, c) starts at 8 * (3c + f).
  auto image = makeImage<short>({2, 2, 2, 3, 2}, iota(48), {1, 2, 3, 4, 5});
  struct Case {
    int frame, component, volume;
  };
  // Each index is limited on its own axis: frame 5 of 3 acts as 2, component 9 of 2 as 1, so (2,
  // 9) reads volume 3 + 2 = 5.
  for (const Case& c : std::vector<Case>{{0, 0, 0}, {-1, 0, 0}, {5, 0, 2}, {1, 1, 4}, {2, 9, 5}, {0, -3, 0}}) {
    auto out = KA::imageExtractFrame(image.get(), c.frame, c.component);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getName(), "extract_frame");
    const int wantDims[5] = {2, 2, 2, 1, 1};
    for (int i = 0; i < 5; i++) {
      EXPECT_EQ(out->getDimensions()[i], wantDims[i]);
      // The frame and component spacings are kept too, although both extents shrink to 1.
      EXPECT_EQ(out->getSpacing()[i], static_cast<float>(i + 1));
    }
    std::vector<double> want(8);
    // Volume 4, for example, holds 32 to 39.
    for (int i = 0; i < 8; i++) want[i] = 8 * c.volume + i;
    EXPECT_EQ(valuesOf(*out), want) << c.frame << "," << c.component;
  }
}

TEST(ExtractFrame, EmptyInputFails) {
  // One zero extent at a time: no frames, no components, no columns. Each must give null and not
  // an empty image.
  for (const Dims& d : std::vector<Dims>{{2, 2, 2, 0, 1}, {2, 2, 2, 1, 0}, {0, 2, 2, 1, 1}}) {
    auto image = makeImage<float>(d, {});
    EXPECT_FALSE(KA::imageExtractFrame(image.get(), 0, 0));
  }
}

// ---------------------------------------------------------------------------
// Slices

TEST(ExtractSlice, PlanesAgainstNumpy) {
  QV_REQUIRE_PYTHON();
  const Dims dims = {5, 4, 3, 2, 2};
  // Five distinct spacings, so that a swapped axis shows in the result.
  auto image = makeImage<int>(dims, iota(5 * 4 * 3 * 4), {1.5f, 2.5f, 3.5f, 4.5f, 5.5f});
  struct Case {
    int plane, slice, frame, component;
  };
  // Planes 5 and -1 act as 2 and 0, and slice 99 of plane 1 acts as 3, the last of its four.
  const std::vector<Case> cases = {{0, 2, 1, 1}, {1, 3, 0, 1}, {2, 1, 1, 0}, {0, -1, 0, 0},
                                   {2, -1, 0, 0}, {1, 99, 0, 0}, {5, 0, 0, 0}, {-1, 4, 0, 0}};
  std::ostringstream py;
  // `a[c, f]` has the axes z, y, x. Fixing x leaves (z, y), which ravel reads with y fastest, so
  // the lower of the two remaining axes comes first in the slice, as it must in the library's
  // output.
  py << "import numpy as np\na = " << pyImage(valuesOf(*image), dims) << "\n"
     << "def sl(p, s, f, c):\n"
     << "    v = a[c, f]\n"
     << "    return v[:, :, s] if p == 0 else (v[:, s, :] if p == 1 else v[s])\n";
  // Clamped plane and slice (negative slice: the middle) as numpy indices.
  const int extents[3] = {5, 4, 3};
  for (const Case& c : cases) {
    // The plane is clamped first, because the number of slices depends on it. Slice -1 then means
    // 5 / 2 = 2 in plane 0 and 3 / 2 = 1 in plane 2.
    const int plane = std::min(std::max(c.plane, 0), 2);
    int slice = c.slice < 0 ? extents[plane] / 2 : c.slice;
    slice = std::min(slice, extents[plane] - 1);
    py << "print(' '.join(str(int(x)) for x in sl(" << plane << "," << slice << "," << c.frame << ","
       << c.component << ").ravel()))\n";
  }
  std::istringstream lines(kefTest::runPython(py.str()));
  // One row per plane: the two spacings within the slice, then that of the axis cut through, then
  // frame and component.
  const float spacing[3][5] = {{2.5f, 3.5f, 1.5f, 4.5f, 5.5f}, {1.5f, 3.5f, 2.5f, 4.5f, 5.5f}, {1.5f, 2.5f, 3.5f, 4.5f, 5.5f}};
  // Plane 0 leaves y and z, plane 1 leaves x and z, plane 2 leaves x and y.
  const int sliceDims[3][2] = {{4, 3}, {5, 3}, {5, 4}};
  for (const Case& c : cases) {
    std::string line;
    // The script printed one line per case in table order, so each pass must consume exactly one.
    std::getline(lines, line);
    kefSimpleImage<int> out("slice");
    ASSERT_EQ(KA::imageExtractSlice(image.get(), &out, c.plane, c.slice, c.frame, c.component), 1);
    const int plane = std::min(std::max(c.plane, 0), 2);
    EXPECT_EQ(out.getDimensions()[0], sliceDims[plane][0]);
    EXPECT_EQ(out.getDimensions()[1], sliceDims[plane][1]);
    for (int i = 2; i < 5; i++) EXPECT_EQ(out.getDimensions()[i], 1);
    for (int i = 0; i < 5; i++) EXPECT_EQ(out.getSpacing()[i], spacing[plane][i]) << "plane " << plane;
    EXPECT_EQ(valuesOf(out), kefTest::numbers(line)) << "plane " << c.plane << " slice " << c.slice;
    // The output keeps the name its caller gave it, unlike a frame extraction, whose result is
    // named by the operation.
    EXPECT_EQ(out.getName(), "slice");
  }
}

TEST(ExtractSlice, MiddleSliceOfNegativeIndex) {
  for (int depth : {10, 9, 1}) {
    auto image = makeImage<unsigned char>({2, 1, depth, 1, 1}, iota(2 * depth));
    // A slice holds two voxels, so slice z starts with the value 2 * z. Depth 10 gives slice 5 and
    // value 10, depth 9 gives slice 4 and value 8, and depth 1 has slice 0 alone.
    kefSimpleImage<unsigned char> out("out");
    KA::imageExtractSlice(image.get(), &out, 2, -1, 0, 0);
    EXPECT_EQ(out.getData()[0], 2 * (depth / 2)) << depth;
  }
}

TEST(ExtractSlice, ReusesMatchingOutput) {
  auto image = makeImage<float>({6, 5, 4, 1, 1}, iota(120));
  kefSimpleImage<float> out("out");
  KA::imageExtractSlice(image.get(), &out, 2, 0, 0, 0);
  // The same address after the next call shows that an output of fitting extents is written in
  // place. Code that holds this pointer would see the new slice.
  const unsigned char* block = out.getRawData();
  KA::imageExtractSlice(image.get(), &out, 2, 3, 0, 0);
  EXPECT_EQ(out.getRawData(), block);
  // A slice has 30 voxels, so slice 3 starts at 90; the block was kept but its content was
  // replaced.
  EXPECT_EQ(out.getData()[0], 90.0f);
  // Another plane changes the extents from 6 x 5 to 5 x 4, so the earlier geometry must not stay.
  KA::imageExtractSlice(image.get(), &out, 0, 0, 0, 0);
  EXPECT_EQ(out.getDimensions()[0], 5);
  EXPECT_EQ(out.getDimensions()[1], 4);
  EXPECT_EQ(out.getLength(), 20);
}

TEST(ExtractSlice, NullOrEmptyFails) {
  auto image = makeImage<float>({3, 3, 3, 1, 1}, iota(27));
  kefSimpleImage<float> out("out");
  // The voxel type is spelled out because it cannot be deduced from a null pointer.
  EXPECT_EQ(KA::imageExtractSlice<float>(nullptr, &out, 2, 0, 0, 0), 0);
  EXPECT_EQ(KA::imageExtractSlice<float>(image.get(), nullptr, 2, 0, 0, 0), 0);
  // A failing call leaves the output unallocated, so its state does not look like a result.
  EXPECT_EQ(out.getRawData(), nullptr);
  auto empty = makeImage<float>({3, 3, 3, 0, 1}, {});
  EXPECT_EQ(KA::imageExtractSlice(empty.get(), &out, 2, 0, 0, 0), 0);
  EXPECT_EQ(out.getRawData(), nullptr);
}

// ---------------------------------------------------------------------------
// Robust range

TEST(RobustRange, WorkedCases) {
  double range[2];
  // 256 different values put one voxel into each histogram bin, so bin number and voxel value
  // agree.
  auto ramp = makeImage<unsigned char>({256, 1, 1, 1, 1}, iota(256));
  struct Case {
    float lo, hi;
    double low, high;
  };
  // An end is the first bin after which the cumulative share exceeds its fraction. For 0.5,
  // 128/256 is equal and not enough, while 129/256 = 0.504 passes after bin 128. In the third row
  // the raised upper fraction of 0.501 is passed at the same bin. In the fourth, 255/256 = 0.996
  // stays below 0.999, so the low end is 255 as well.
  const std::vector<Case> cases = {
      {0.01f, 0.99f, 2, 253},  // m = 1: 3/256 > 0.01 after bin 2, 254/256 > 0.99 after bin 253
      {0.0f, 1.0f, 0, 255},    // no histogram
      {0.5f, 0.2f, 128, 128},  // hi raised to lo + 0.001: both set at one bin
      {1.5f, 2.0f, 255, 255},  // lo 0.999, hi 1: high is the maximum
      {-1.0f, 0.5f, 0, 128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KA::imageRobustRange(ramp.get(), c.lo, c.hi, range), 1);
    EXPECT_DOUBLE_EQ(range[0], c.low) << c.lo << ":" << c.hi;
    EXPECT_DOUBLE_EQ(range[1], c.high) << c.lo << ":" << c.hi;
  }

  // 9999 zeros and one 1000: only the shortcut sees the outlier.
  std::vector<double> outlier(10000, 0.0);
  outlier[5000] = 1000;
  auto spike = makeImage<float>({100, 100, 1, 1, 1}, outlier);
  // The zeros have a share of 9999/10000 = 0.9999, which is below 0.99995, so the upper end moves
  // on to 1000.
  KA::imageRobustRange(spike.get(), 0.0001f, 0.99995f, range);
  EXPECT_EQ(range[1], 1000.0);
  // Here the zeros alone reach the fraction and the upper end stays at 0.
  KA::imageRobustRange(spike.get(), 0.0001f, 0.9999f, range);
  EXPECT_EQ(range[1], 0.0);

  auto constant = makeImage<short>({3, 3, 3, 1, 1}, std::vector<double>(27, -7));
  // Minimum and maximum coincide, so there is no span to divide into bins; both ends must be the
  // one value.
  KA::imageRobustRange(constant.get(), 0.01f, 0.99f, range);
  EXPECT_EQ(range[0], -7.0);
  EXPECT_EQ(range[1], -7.0);
}

TEST(RobustRange, WithinOneBinOfNumpyPercentile) {
  QV_REQUIRE_PYTHON();
  const std::vector<double> values = randomValues(4000, -20, 80, false, 21);
  // 20 * 20 * 5 * 2 = 4000: the voxels of both frames count toward the range, not those of the
  // first volume alone.
  auto image = makeImage<double>({20, 20, 5, 2, 1}, values);
  const std::vector<std::pair<float, float>> fractions = {{0.01f, 0.99f}, {0.1f, 0.9f}, {0.25f, 0.75f}, {0.5f, 0.6f}};
  std::ostringstream py;
  py << "import numpy as np\nx = np.array(" << kefTest::pyList(values) << ")\n";
  for (const auto& f : fractions)
    py << "print(np.percentile(x, " << 100.0 * f.first << "), np.percentile(x, " << 100.0 * f.second << "), x.min(), x.max())\n";
  std::istringstream lines(kefTest::runPython(py.str()));
  for (const auto& f : fractions) {
    std::string line;
    std::getline(lines, line);
    const std::vector<double> p = kefTest::numbers(line);
    // `p` holds the low and high percentiles, the minimum and the maximum. numpy interpolates
    // between sorted voxels while the histogram resolves a value to its bin, so the two may differ
    // by about 1/255 of the span; the checks allow one percent more than that.
    const double bin = (p[3] - p[2]) / 255.0;
    double range[2];
    KA::imageRobustRange(image.get(), f.first, f.second, range);
    EXPECT_NEAR(range[0], p[0], bin * 1.01) << f.first;
    EXPECT_NEAR(range[1], p[1], bin * 1.01) << f.second;
  }
}

TEST(RobustRange, NonFiniteValuesAreSkipped) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v = iota(10);
  v.push_back(std::nan(""));
  v.push_back(inf);
  v.push_back(-inf);
  v.push_back(std::nan(""));
  auto image = makeImage<float>({14, 1, 1, 1, 1}, v);
  double range[2];
  EXPECT_EQ(KA::imageRobustRange(image.get(), 0.0f, 1.0f, range), 1);
  EXPECT_EQ(range[0], 0.0);
  EXPECT_EQ(range[1], 9.0);
  EXPECT_EQ(KA::imageRobustRange(image.get(), 0.05f, 0.95f, range), 1);
  EXPECT_GE(range[0], 0.0);
  EXPECT_LE(range[1], 9.0);

  // Mapping 0 to 9 onto a maximum of 9 is a scale of 1, so finite voxels come back unchanged. The
  // infinities are clamped to the ends, 9 and 0, and NaN becomes 0.
  auto normalized = KA::imageNormalize(image.get(), 0.0f, 1.0f, 9, range, "n");
  const std::vector<double> want = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 9, 0, 0};
  EXPECT_EQ(valuesOf(*normalized), want);

  auto allNaN = makeImage<double>({3, 1, 1, 1, 1}, {std::nan(""), std::nan(""), std::nan("")});
  // Without a finite voxel there is no range, and the call returns 0. Normalizing such an image
  // still gives zeros, whereas an input without voxels gives null.
  EXPECT_EQ(KA::imageRobustRange(allNaN.get(), 0.01f, 0.99f, range), 0);
  auto zeros = KA::imageNormalize(allNaN.get(), 0.01f, 0.99f, 100, range, "n");
  ASSERT_TRUE(zeros);
  EXPECT_EQ(valuesOf(*zeros), std::vector<double>(3, 0.0));
}

// Non-finite values before the first finite one, on both sides of a block
// boundary of the histogram pass and at the end: the range is that of the
// finite values alone, with or without the histogram.
TEST(RobustRange, NonFiniteValuesAnywhereChangeNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> finite = randomValues(700, -20, 80, false, 5);
  std::vector<double> mixed = {std::nan(""), -inf, inf};
  for (size_t i = 0; i < finite.size(); i++) {
    // Three values come first, so the NaNs land at positions 255 and 257 with the finite value 252
    // between them at 256. The negative infinity lands at 505.
    if (i == 252 || i == 253 || i == 500) mixed.push_back(i == 500 ? -inf : std::nan(""));
    mixed.push_back(finite[i]);
  }
  mixed.push_back(inf);
  auto clean = makeImage<float>({static_cast<int>(finite.size()), 1, 1, 1, 1}, finite);
  auto dirty = makeImage<float>({static_cast<int>(mixed.size()), 1, 1, 1, 1}, mixed);
  const std::vector<std::pair<float, float>> fractions = {{0.0f, 1.0f}, {0.01f, 0.99f}, {0.3f, 0.6f}};
  for (const auto& f : fractions) {
    double want[2], got[2];
    ASSERT_EQ(KA::imageRobustRange(clean.get(), f.first, f.second, want), 1);
    ASSERT_EQ(KA::imageRobustRange(dirty.get(), f.first, f.second, got), 1);
    // Equality is exact, because both calls should find the same minimum, maximum and counts; a
    // skipped value that still entered the total would shift a threshold.
    EXPECT_EQ(got[0], want[0]) << f.first;
    EXPECT_EQ(got[1], want[1]) << f.second;
  }
}

// ---------------------------------------------------------------------------
// Normalization

TEST(Normalize, MapsRangeOntoZeroToMax) {
  double range[2];
  auto five = makeImage<int>({5, 1, 1, 1, 1}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5});
  struct Case {
    short maxValue;
    std::vector<double> want;
  };
  // The expected values fit adding 0.5 and cutting toward zero. For 10 the scale is 2.5, so 2.5
  // gives 3 and 7.5 gives 8. For -10, -2.5 gives -2 and -10 gives -9, so a negative maximum is not
  // quite reached. A maximum of 20000 acts as 16384.
  const std::vector<Case> cases = {
      {10, {0, 3, 5, 8, 10}},  // halves round up
      {-10, {0, -2, -4, -7, -9}},
      {16384, {0, 4096, 8192, 12288, 16384}},
      {20000, {0, 4096, 8192, 12288, 16384}},
  };
  for (const Case& c : cases) {
    auto out = KA::imageNormalize(five.get(), 0.0f, 1.0f, c.maxValue, range, "normalized");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getName(), "normalized");
    EXPECT_EQ(valuesOf(*out), c.want) << c.maxValue;
    EXPECT_EQ(range[0], 0.0);
    EXPECT_EQ(range[1], 4.0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(out->getSpacing()[i], static_cast<float>(i + 1));
  }
}

TEST(Normalize, ClampsOutsideTheRobustRangeAndKeepsGeometry) {
  double range[2];
  auto ramp = makeImage<unsigned char>({16, 4, 2, 2, 1}, iota(256));
  // The robust range of 2 to 253 spans 251, the same as the output, so the scale is 1: inside the
  // range voxel i gives i - 2, and outside it the ends 0 and 251.
  auto out = KA::imageNormalize(ramp.get(), 0.01f, 0.99f, 251, range, "");
  ASSERT_TRUE(out);
  EXPECT_EQ(range[0], 2.0);
  EXPECT_EQ(range[1], 253.0);
  for (int i = 0; i < 5; i++) EXPECT_EQ(out->getDimensions()[i], ramp->getDimensions()[i]);
  for (int i = 0; i < 256; i++) {
    const int want = i <= 2 ? 0 : (i >= 253 ? 251 : i - 2);
    EXPECT_EQ(out->getData()[i], want) << i;
  }
}

TEST(Normalize, ConstantGivesZerosAndEmptyFails) {
  double range[2];
  auto constant = makeImage<float>({4, 4, 4, 1, 1}, std::vector<double>(64, 3.25));
  auto out = KA::imageNormalize(constant.get(), 0.01f, 0.99f, 100, range, "c");
  EXPECT_EQ(range[0], 3.25);
  EXPECT_EQ(range[1], 3.25);
  // Both ends of the range are equal, so a scale would divide by zero; a constant image maps to
  // zeros instead.
  EXPECT_EQ(valuesOf(*out), std::vector<double>(64, 0.0));
  auto empty = makeImage<float>({4, 0, 4, 1, 1}, {});
  EXPECT_FALSE(KA::imageNormalize(empty.get(), 0.01f, 0.99f, 100, range, "e"));
}
