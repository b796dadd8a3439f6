/*
 * Checks how a bias field is applied to an image: a voxel is multiplied by 100 / field, and one
 * field volume serves every frame and component. Images and fields come from small formulas, the
 * correction runs inside kefTest::capture, and both the returned image and the exact console text
 * are compared. Refused input shows as a null result, empty standard output and a message on the
 * error stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/kefTestUtil.h"
#include "imaging/kefBiasFieldAlgorithms.h"
#include "imaging/kefBiasFieldTestImages.h"

using kefBiasTest::makeImage;

namespace {

std::unique_ptr<kefSimpleImage<float>> constantField(const int* dims, float value) {
  return makeImage<float>(dims, [&](int, int, int, int) { return value; });
}

}  // namespace

TEST(KefBiasFieldCorrection, FieldValuesTable) {
  const int dims[5] = {4, 5, 6, 2, 1};
  auto image = makeImage<int>(dims, [](int i, int j, int k, int f) {
    return 3 * i - 7 * j + 11 * k + 1000 * f - 5;
  });
  struct Case { float field; double factor; };
  // Positive fields give factor = 100 / field; zero, negative and NaN fields give 0 instead. The
  // first voxel is -5, so it becomes -2.5 under field 200 and -10 under field 50.
  const Case cases[] = {{200.0f, 0.5},
                        {100.0f, 1.0},
                        {50.0f, 2.0},
                        {0.0f, 0.0},
                        {-5.0f, 0.0},
                        {std::numeric_limits<float>::quiet_NaN(), 0.0}};
  const int fieldDims[5] = {4, 5, 6, 1, 1};
  for (const Case& c : cases) {
    auto field = constantField(fieldDims, c.field);
    std::unique_ptr<kefSimpleImage<float>> out;
    auto printed = kefTest::capture([&] {
      out = kefBiasFieldAlgorithms::biasFieldCorrection<int>(image.get(), field.get());
    });
    ASSERT_TRUE(out) << c.field;
    EXPECT_EQ(printed.out,
              "volsize = 120 numcompframes=2 dims=4,5,6,2\nDone computing bias field correction \n");
    EXPECT_EQ(printed.err, "");
    for (int d = 0; d < 5; d++) EXPECT_EQ(out->getDimensions()[d], dims[d]);
    ASSERT_EQ(out->getLength(), 240);
    // The field has 120 voxels and the image 240 elements, so element 120 + v uses field voxel v
    // again. Exact comparison works because the nonzero factors are powers of two.
    for (int64_t e = 0; e < 240; e++)
      EXPECT_EQ(out->getData()[e], static_cast<float>(image->getData()[e] * c.factor))
          << "field " << c.field << " element " << e;
  }
}

TEST(KefBiasFieldCorrection, OnlyTheFieldsFirstVolumeMatters) {
  const int dims[5] = {3, 2, 2, 1, 2};
  const float spacing[5] = {0.5f, 2, 3, 4, 5};
  auto image = makeImage<unsigned char>(dims, [](int i, int j, int k, int f) {
    return 10 * (i + j + k) + f;
  }, spacing);
  // Three frames and another spacing; voxel 0 of the first volume is 0.
  const int fieldDims[5] = {3, 2, 2, 3, 1};
  // If the image's second component took the field's second volume, the -1 there would turn it to
  // 0 instead of a quarter of its value.
  auto field = makeImage<float>(fieldDims, [](int i, int j, int k, int f) {
    return f > 0 ? -1.0 : (i + j + k == 0 ? 0.0 : 400.0);
  });
  std::unique_ptr<kefSimpleImage<float>> out;
  kefTest::capture([&] {
    out = kefBiasFieldAlgorithms::biasFieldCorrection<unsigned char>(image.get(), field.get());
  });
  ASSERT_TRUE(out);
  for (int d = 0; d < 5; d++) {
    EXPECT_EQ(out->getDimensions()[d], dims[d]);
    EXPECT_EQ(out->getSpacing()[d], spacing[d]);
  }
  for (int f = 0; f < 2; f++) {
    // Image voxel 0 is already 0 in frame 0 but 1 in frame 1, so frame 1 is where the zero must
    // come from the field.
    EXPECT_EQ(out->getData()[12 * f], 0.0f);  // zero field: 0 in every frame
    for (int v = 1; v < 12; v++)
      EXPECT_FLOAT_EQ(out->getData()[v + 12 * f], image->getData()[v + 12 * f] / 4.0f);
  }
}

TEST(KefBiasFieldCorrection, MismatchedDimensionsAreRefused) {
  const int dims[5] = {4, 5, 6, 1, 1};
  auto image = constantField(dims, 7.0f);
  for (int axis = 0; axis < 3; axis++) {
    int other[5] = {4, 5, 6, 1, 1};
    other[axis]++;
    auto field = constantField(other, 100.0f);
    std::unique_ptr<kefSimpleImage<float>> out;
    auto printed = kefTest::capture([&] {
      out = kefBiasFieldAlgorithms::biasFieldCorrection<float>(image.get(), field.get());
    });
    EXPECT_FALSE(out);
    // The refusal has to come before the volsize line is printed.
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, "Can not perform bias field correction, dimensions do not match \n");
  }
}

TEST(KefBiasFieldCorrection, ImageWithoutVoxelsIsRefused) {
  const int dims[5] = {4, 5, 6, 0, 1};
  const int fieldDims[5] = {4, 5, 6, 1, 1};
  // With zero frames there is nothing to correct, although the three spatial sizes match the
  // field's.
  auto image = makeImage<short>(dims, [](int, int, int, int) { return 1; });
  auto field = constantField(fieldDims, 100.0f);
  kefSimpleImage<float> unallocated("unallocated");
  std::unique_ptr<kefSimpleImage<float>> out, out2;
  auto printed = kefTest::capture([&] {
    out = kefBiasFieldAlgorithms::biasFieldCorrection<short>(image.get(), field.get());
    // One unallocated image for both arguments rules out a size mismatch, so the message must come
    // from the missing voxels.
    out2 = kefBiasFieldAlgorithms::biasFieldCorrection<float>(&unallocated, &unallocated);
  });
  EXPECT_FALSE(out);
  EXPECT_FALSE(out2);
  EXPECT_EQ(printed.out, "");
  EXPECT_EQ(printed.err,
            "Can not perform bias field correction, image has no voxels\n"
            "Can not perform bias field correction, image has no voxels\n");
}
