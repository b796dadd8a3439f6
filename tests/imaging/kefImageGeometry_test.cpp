/*
 * Checks the comparison of two images' geometry: dimensions first, then the spacing differences
 * added up and held against one small tolerance. The table-driven test allocates a fixed float
 * image and a short image shaped by the case, then compares the returned flag and the exact text
 * on both output streams. A separate test passes null images, alone and together. The data
 * pointers never matter, so the voxels stay unset.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <string>

#include "common/kefTestUtil.h"
#include "imaging/kefImageGeometry.h"

namespace {

const std::string kDims = "Cannot process images that have different dimensions \n";
const std::string kSpacing = "Cannot process images that have different spacing \n";

// Array order is x, y, z, frames, components. With fullComparison 0 the last two entries may
// differ freely; with 1 they count too. The spacing differences add up: 0.006 alone passes, but
// 0.006 + 0.006 = 0.012 fails.
struct GeometryCase {
  const char* name;
  int dims2[5];
  float spacing2[5];
  int fullComparison;
  int expected;
  std::string err;
};

// The first image is always 3 x 4 x 2 voxels, 2 frames, 1 component, spacing 1.
const GeometryCase kCases[] = {
    {"identical", {3, 4, 2, 2, 1}, {1, 1, 1, 1, 1}, 0, 1, ""},
    {"more frames, spatial only", {3, 4, 2, 7, 3}, {1, 1, 1, 1, 1}, 0, 1, ""},
    {"more frames, full", {3, 4, 2, 7, 1}, {1, 1, 1, 1, 1}, 1, 0, kDims},
    {"more components, full", {3, 4, 2, 2, 2}, {1, 1, 1, 1, 1}, 1, 0, kDims},
    {"other z", {3, 4, 3, 2, 1}, {1, 1, 1, 1, 1}, 0, 0, kDims},
    {"frame spacing 2, spatial only", {3, 4, 2, 2, 1}, {1, 1, 1, 2, 1}, 0, 1, ""},
    {"component spacing 5, spatial only", {3, 4, 2, 2, 1}, {1, 1, 1, 1, 5}, 0, 1, ""},
    {"frame spacing 2, full", {3, 4, 2, 2, 1}, {1, 1, 1, 2, 1}, 1, 0, kSpacing},
    {"x spacing 1.01 passes", {3, 4, 2, 2, 1}, {1.01f, 1, 1, 1, 1}, 0, 1, ""},
    {"x spacing 1.02 fails", {3, 4, 2, 2, 1}, {1.02f, 1, 1, 1, 1}, 0, 0, kSpacing},
    {"one difference of 0.006 passes", {3, 4, 2, 2, 1}, {1.006f, 1, 1, 1, 1}, 0, 1, ""},
    {"two differences of 0.006 fail together", {3, 4, 2, 2, 1}, {1.006f, 0.994f, 1, 1, 1}, 0, 0, kSpacing},
    {"dimensions and spacing differ: one line", {3, 5, 2, 2, 1}, {2, 2, 2, 1, 1}, 0, 0, kDims},
    {"NaN spacing passes", {3, 4, 2, 2, 1}, {NAN, 1, 1, 1, 1}, 0, 1, ""},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// GeometryCase.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class ImageGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ImageGeometry, ComparesDimensionsThenSummedSpacing) {
  const GeometryCase& c = GetParam();
  const int dims1[5] = {3, 4, 2, 2, 1};
  const float spacing1[5] = {1, 1, 1, 1, 1};
  kefSimpleImage<float> first("first");
  first.allocate(dims1, spacing1);
  kefSimpleImage<short> second("second");
  second.allocate(c.dims2, c.spacing2);
  // Starts at -1, which is neither outcome, so a call that never assigns cannot pass as 0 or 1.
  int result = -1;
  auto out = kefTest::capture(
      [&] { result = kefImageGeometry::doImagesHaveSameSize(&first, &second, c.fullComparison); });
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(out.err, c.err);
  EXPECT_EQ(out.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ImageGeometry, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores here, so "x
                           // spacing 1.01 passes" becomes "x_spacing_1_01_passes". Names must
                           // still differ after this replacement.
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(ImageGeometryNull, EitherOrBothNullRefused) {
  const int dims[5] = {2, 2, 2, 1, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  kefSimpleImage<unsigned char> mask("mask");
  mask.allocate(dims, spacing);
  const kefSimpleImage<float>* none = nullptr;
  const kefSimpleImage<unsigned char>* noMask = nullptr;
  for (int which = 0; which < 3; which++) {
    int result = -1;
    auto out = kefTest::capture([&] {
      if (which == 0) result = kefImageGeometry::doImagesHaveSameSize(none, &mask, 0);
      if (which == 1) result = kefImageGeometry::doImagesHaveSameSize(&mask, noMask, 0);
      if (which == 2) result = kefImageGeometry::doImagesHaveSameSize(none, noMask, 1);
    });
    EXPECT_EQ(result, 0) << which;
    EXPECT_EQ(out.err, "null images in checkimages\n") << which;
  }
}

}  // namespace
