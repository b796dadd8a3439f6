/*
 * Tests the estimation of a bias field from neighbouring slices, along one axis and along all
 * three in turn. The estimate starts at the middle slice and works outwards, first up and then
 * down, and yields a one-volume field in which 100 means no change. Degenerate images pin the
 * progress text and the neutral field. The phantom is multiplied by a known drift, and the spread
 * left after dividing by the field shows how much of it was removed. The triple version applies a
 * correction after each axis.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/kefTestUtil.h"
#include "imaging/kefBiasFieldAlgorithms.h"
#include "imaging/kefBiasFieldTestImages.h"

using kefBiasTest::makeImage;

namespace {

// Runs the estimate with its console output captured. T is deduced from the image, and the
// standard output is handed back only when `out` is given.
template <class T>
std::unique_ptr<kefSimpleImage<float>> sliceField(const kefSimpleImage<T>* image, int axis,
                                                  float threshold, std::string* out = nullptr) {
  std::unique_ptr<kefSimpleImage<float>> field;
  auto printed = kefTest::capture([&] {
    field = kefBiasFieldAlgorithms::computeSliceBiasField<T>(image, axis, threshold);
  });
  if (out) *out = printed.out;
  return field;
}

}  // namespace

TEST(KefBiasFieldSlice, ProgressLinesOfASmallImage) {
  // Five z slices, each constant (10, 20, ... 50): every fit is degenerate,
  // so the model stays neutral and the overall scale is exactly 1.
  const int dims[5] = {3, 3, 5, 1, 1};
  // The middle slice is 5 / 2 = 2, so the upward pass starts at 3 and the downward pass at 1.
  // Within a slice x does not vary, so no slope can be determined.
  auto image = makeImage<short>(dims, [](int, int, int k, int) { return 10 * (k + 1); });
  std::string out;
  auto field = sliceField(image.get(), 2, 0.05f, &out);
  ASSERT_TRUE(field);
  EXPECT_EQ(out,
            "Slice=3 endslice=5 increm=1 maxcount=2\n"
            "Slice=1 endslice=-1 increm=-1 maxcount=2\n"
            "\t Overall scale=1\n");
  for (int64_t v = 0; v < field->getLength(); v++) EXPECT_EQ(field->getData()[v], 100.0f);

  // Two slices: the upward pass has nothing to do.
  const int two[5] = {4, 4, 2, 1, 1};
  // The middle slice is 2 / 2 = 1, already the last one; the upward pass starts at 2, which is
  // also its end.
  auto pair = makeImage<float>(two, [](int, int, int k, int) { return k == 0 ? 20 : 10; });
  sliceField(pair.get(), 2, 0.05f, &out);
  EXPECT_EQ(out,
            "Slice=2 endslice=2 increm=1 maxcount=-1\n"
            "Slice=0 endslice=-1 increm=-1 maxcount=1\n"
            "\t Overall scale=1\n");
}

TEST(KefBiasFieldSlice, OneSliceGivesNeutralFieldSilently) {
  const int dims[5] = {5, 1, 4, 2, 1};
  const float spacing[5] = {1, 2, 3, 4, 5};
  auto image = makeImage<double>(dims, [](int i, int, int k, int) { return i * k; }, spacing);
  std::string out;
  auto field = sliceField(image.get(), 1, 0.05f, &out);
  ASSERT_TRUE(field);
  EXPECT_EQ(out, "");
  // The image has two frames, but the field keeps a single volume. The spacing is still taken over
  // in all five entries.
  const int expected[5] = {5, 1, 4, 1, 1};
  for (int d = 0; d < 5; d++) {
    EXPECT_EQ(field->getDimensions()[d], expected[d]);
    EXPECT_EQ(field->getSpacing()[d], spacing[d]);
  }
  for (int64_t v = 0; v < field->getLength(); v++) EXPECT_EQ(field->getData()[v], 100.0f);
}

TEST(KefBiasFieldSlice, AxisIsClamped) {
  const int* dims = kefBiasTest::kPhantomDims;
  // Drift along x and z makes the estimate depend on the axis. The grid is 32 x 30 x 28, so the
  // starting slice in the progress text also tells the axes apart.
  auto image = makeImage<float>(dims, [&](int i, int j, int k, int) {
    return kefBiasTest::phantom(i, j, k) * kefBiasTest::drift(i, dims[0]) *
           kefBiasTest::drift(k, dims[2]);
  });
  struct Case { int given, used; };
  for (Case c : {Case{-1, 0}, Case{7, 2}}) {
    std::string outGiven, outUsed;
    auto a = sliceField(image.get(), c.given, 0.05f, &outGiven);
    auto b = sliceField(image.get(), c.used, 0.05f, &outUsed);
    EXPECT_EQ(outGiven, outUsed);
    // ASSERT stops at the first difference instead of reporting up to 26880 voxels.
    for (int64_t v = 0; v < a->getLength(); v++) ASSERT_EQ(a->getData()[v], b->getData()[v]);
  }
}

TEST(KefBiasFieldSlice, IdenticalSlicesGiveNeutralField) {
  const int dims[5] = {12, 10, 6, 1, 1};
  auto image = makeImage<int>(dims, [](int i, int j, int, int) { return 20 + (i * 7 + j * 13) % 90; });
  std::string out;
  auto field = sliceField(image.get(), 2, 0.05f, &out);
  ASSERT_TRUE(field);
  EXPECT_NE(out.find("\t Overall scale=1\n"), std::string::npos) << out;
  // Identical slices still go through a real fit with slope 1, so rounding is allowed for here,
  // unlike in the degenerate cases.
  for (int64_t v = 0; v < field->getLength(); v++) EXPECT_NEAR(field->getData()[v], 100.0f, 1e-4);
}

// The parameter is the axis along which the drift is applied and then estimated.
class KefBiasFieldDrift : public ::testing::TestWithParam<int> {};

TEST_P(KefBiasFieldDrift, MultiplicativeDriftIsFlattened) {
  const int axis = GetParam();
  const int* dims = kefBiasTest::kPhantomDims;
  auto image = makeImage<float>(dims, [&](int i, int j, int k, int) {
    const int s[3] = {i, j, k};
    return kefBiasTest::phantom(i, j, k) * kefBiasTest::drift(s[axis], dims[axis]);
  });
  auto neutral = makeImage<float>(dims, [](int, int, int, int) { return 100.0; });
  const float* data = image->getData();
  // Confirms that there is a drift to remove: a field of 100 leaves the image as it is. Along x
  // the core spans slices 7 to 24, where the drift runs from about 0.945 to 1.055, a spread of
  // about 0.116.
  ASSERT_GT(kefBiasTest::spreadAfterCorrection(dims, data, neutral->getData()), 0.08);
  auto field = sliceField(image.get(), axis, 0.05f);
  ASSERT_TRUE(field);
  EXPECT_LT(kefBiasTest::spreadAfterCorrection(dims, data, field->getData()), 0.01);
}

INSTANTIATE_TEST_SUITE_P(EachAxis, KefBiasFieldDrift, ::testing::Values(0, 1, 2));

TEST(KefBiasFieldSlice, StepScaleIsClamped) {
  // Slice 0 is `ratio` times slice 1; the middle slice (1) is the reference.
  // A zero voxel in both keeps the threshold low.
  struct Case { double ratio; float clamped; };
  // Slice 0 would need a scale of 2 or 0.5 to match slice 1, but a single step is held to the
  // range 0.666 to 1.5.
  for (Case c : {Case{2.0, 1.5f}, Case{0.5, 0.666f}}) {
    const int dims[5] = {8, 8, 2, 1, 1};
    auto image = makeImage<float>(dims, [&](int i, int j, int k, int) {
      const double texture = (i + j == 0) ? 0.0 : 20.0 + (i * 7 + j * 3) % 71;
      return k == 0 ? c.ratio * texture : texture;
    });
    auto field = sliceField(image.get(), 2, 0.05f);
    ASSERT_TRUE(field);
    const float* f = field->getData();
    // There are 64 voxels per slice, so v and v + 64 are the same position in slices 0 and 1.
    // Their quotient cancels the overall scale, which is applied to both.
    for (int v = 1; v < 64; v++) EXPECT_NEAR(f[v] / f[v + 64], c.clamped, 1e-5) << c.ratio;
    // Voxel 0 is zero in both slices, hence not above the threshold, and keeps the neutral value.
    EXPECT_EQ(f[0], 100.0f);
    EXPECT_EQ(f[64], 100.0f);
  }
}

TEST(KefBiasFieldSlice, OnlyTheFirstVolumeIsCorrectedButAllSetTheThreshold) {
  const int dims[5] = {6, 6, 4, 2, 1};
  auto image = makeImage<unsigned short>(dims, [](int i, int j, int k, int f) {
    return f == 0 ? 100 + 10 * ((i + j + k) % 3) : 30000;
  });
  auto field = sliceField(image.get(), 0, 0.05f);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->getDimensions()[3], 1);
  EXPECT_EQ(field->getLength(), 144);
  // t lies near 1585, above every voxel of the first volume: nothing is
  // corrected, so the overall scale is not a number and the field is 100.
  for (int64_t v = 0; v < 144; v++) EXPECT_EQ(field->getData()[v], 100.0f);
}

TEST(KefBiasFieldSlice, ImageWithoutVoxelsGivesNoField) {
  const int dims[5] = {0, 4, 4, 1, 1};
  auto image = makeImage<float>(dims, [](int, int, int, int) { return 0; });
  std::unique_ptr<kefSimpleImage<float>> field, triple;
  auto printed = kefTest::capture([&] {
    field = kefBiasFieldAlgorithms::computeSliceBiasField<float>(image.get(), 2, 0.05f);
    // The triple version must give up at once: it adds one message, not one per axis.
    triple = kefBiasFieldAlgorithms::computeTripleSliceBiasField<float>(image.get(), 0.05f);
  });
  EXPECT_FALSE(field);
  EXPECT_FALSE(triple);
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(printed.err,
            "Can not compute bias field, image has no voxels\n"
            "Can not compute bias field, image has no voxels\n");
}

TEST(KefBiasFieldTriple, DriftAlongAllAxesIsFlattened) {
  const int* dims = kefBiasTest::kPhantomDims;
  // Integer voxels: the drift along x and z rises, along y it falls.
  auto image = makeImage<unsigned short>(dims, [&](int i, int j, int k, int) {
    // The factor 10 keeps rounding small: the darkest rod stays above 360, so half a unit is under
    // 0.2 %. The largest value is below 2000 and fits the type. The factor cancels in the spread,
    // which is a ratio.
    return std::round(10.0 * kefBiasTest::phantom(i, j, k) * kefBiasTest::drift(i, dims[0]) *
                      (2.0 - kefBiasTest::drift(j, dims[1])) * kefBiasTest::drift(k, dims[2]));
  });
  // The spread is computed on float data, so the integer voxels are converted first.
  std::vector<float> asFloat(image->getData(), image->getData() + image->getLength());
  const std::vector<float> neutral(asFloat.size(), 100.0f);
  ASSERT_GT(kefBiasTest::spreadAfterCorrection(dims, asFloat.data(), neutral.data()), 0.15);
  std::unique_ptr<kefSimpleImage<float>> field;
  kefTest::capture([&] {
    field = kefBiasFieldAlgorithms::computeTripleSliceBiasField<unsigned short>(image.get(), 0.05f);
  });
  ASSERT_TRUE(field);
  EXPECT_LT(kefBiasTest::spreadAfterCorrection(dims, asFloat.data(), field->getData()), 0.01);
}

TEST(KefBiasFieldTriple, ProgressLinesAndOneVolume) {
  const int dims[5] = {3, 3, 5, 2, 1};
  const float spacing[5] = {1, 2, 3, 4, 5};
  auto image = makeImage<short>(dims, [](int, int, int k, int) { return 10 * (k + 1); }, spacing);
  std::unique_ptr<kefSimpleImage<float>> field;
  auto printed = kefTest::capture([&] {
    field = kefBiasFieldAlgorithms::computeTripleSliceBiasField<short>(image.get(), 0.05f);
  });
  const std::string correction =
      "volsize = 45 numcompframes=2 dims=3,3,5,2\nDone computing bias field correction \n";
  const std::string threeSlices =
      "Slice=2 endslice=3 increm=1 maxcount=1\nSlice=0 endslice=-1 increm=-1 maxcount=1\n"
      "\t Overall scale=1\n";
  // The order is x, y, z, with a correction after each, the last included. The x and y passes see
  // three slices and the z pass five. The corrections cover both frames, although the field has
  // one volume.
  EXPECT_EQ(printed.out, threeSlices + correction + threeSlices + correction +
                             "Slice=3 endslice=5 increm=1 maxcount=2\n"
                             "Slice=1 endslice=-1 increm=-1 maxcount=2\n"
                             "\t Overall scale=1\n" +
                             correction);
  EXPECT_EQ(printed.err, "");
  ASSERT_TRUE(field);
  const int expected[5] = {3, 3, 5, 1, 1};
  for (int d = 0; d < 5; d++) {
    EXPECT_EQ(field->getDimensions()[d], expected[d]);
    EXPECT_EQ(field->getSpacing()[d], spacing[d]);
  }
  for (int64_t v = 0; v < field->getLength(); v++) EXPECT_EQ(field->getData()[v], 100.0f);
}
