// The legacy grid text: writing, reading back, the older header, and the
// texts a reader must refuse.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/kefTestUtil.h"
#include "core/kefGridTransformation.h"
#include "core/kefTextNumbers.h"

using kefTextNumbers::splitLines;

namespace {

// Checks the text form of a grid: textSerialize writes it, splitLines cuts it into lines, and
// textParse reads them from an offset passed by reference. On success the offset ends just behind
// the grid's lines; on refusal both the grid and the offset keep their old values. The text keeps
// five significant digits, so fiveDigits puts an expected float through the same printing and
// reading before an exact comparison. The last test checks the number scanner and the line
// splitter by themselves.
float fiveDigits(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5g", v);
  return std::strtof(text, nullptr);
}

}  // namespace

TEST(GridText, TwoControlPointsWriteTwelveLines) {
  kefGridTransformation g("g");
  const int dims[3] = {2, 1, 1};
  const float spacing[3] = {2.5f, 1, 100000};
  const float origin[3] = {0.5f, -3, 0.00001f};
  g.initializeGrid(dims, spacing, origin, 1);
  float* d = g.getData();
  d[0] = 1.234567f;
  d[1] = -2;
  d[3] = 0.25f;
  d[5] = 1e-7f;
  const std::string expected =
      "#molvrBaseGridTransform2 File\n#Origin\n0.5 -3 1e-05\n#Spacing\n2.5 1 1e+05\n"
      "#Dimensions\n2 1 1\n#Interpolation Mode\n4\n#Displacements\n"
      "0 1.2346 0 0\n1 -2 0.25 1e-07\n";
  EXPECT_EQ(g.textSerialize(0), expected);
  EXPECT_EQ(splitLines(expected).size(), 12u);
  // B-spline mode 1 was written as the number 4 above; trilinear mode 0 is written as the number
  // 1. The two numberings must not be mixed up.
  g.initializeGrid(dims, spacing, origin, 0);
  EXPECT_NE(g.textSerialize(0).find("#Interpolation Mode\n1\n"), std::string::npos);
}

TEST(GridText, NeverInitializedGridWritesAnEmptyLatticeThatIsNotReadBack) {
  kefGridTransformation g("g");
  const std::string text = g.textSerialize(0);
  EXPECT_EQ(text,
            "#molvrBaseGridTransform2 File\n#Origin\n0 0 0\n#Spacing\n1 1 1\n#Dimensions\n0 0 0\n"
            "#Interpolation Mode\n4\n#Displacements\n");
  auto lines = splitLines(text);
  int offset = 0;
  kefGridTransformation back("back");
  kefTest::capture([&] { EXPECT_EQ(back.textParse(lines, offset, 0), 0); });
}

TEST(GridText, RoundTripKeepsFiveSignificantDigits) {
  for (int mode : {1, 0}) {
    kefGridTransformation g("g");
    const int dims[3] = {3, 2, 2};
    const float spacing[3] = {1.234567f, 20.5f, 3};
    const float origin[3] = {-7.654321f, 0, 12345.678f};
    g.initializeGrid(dims, spacing, origin, mode);
    // 3*2*2 is 12 points, hence 36 floats. They run from about -2.0988 at i = 0 through 0 at i =
    // 17 to 2.2222 at i = 35, so both signs and zero pass through the text.
    for (int i = 0; i < 36; i++) g.getData()[i] = 0.1234567f * (i - 17);
    // splitLines drops the two leading empty lines, so the grid takes 10 head lines and 12
    // displacement lines, and the offset stops at 22, on the trailing line.
    auto lines = splitLines("\n\n" + g.textSerialize(0) + "#trailing\n");
    kefGridTransformation back("back");
    int offset = 0;
    ASSERT_EQ(back.textParse(lines, offset, 0), 1);
    EXPECT_EQ(offset, 22);
    EXPECT_EQ(lines[offset], "#trailing");
    EXPECT_EQ(back.getBSplineMode(), mode);
    for (int a = 0; a < 3; a++) {
      EXPECT_EQ(back.getDimensions()[a], dims[a]);
      // Origin 12345.678 comes back as 12346, so a comparison with the unrounded value would fail.
      EXPECT_EQ(back.getSpacing()[a], fiveDigits(spacing[a]));
      EXPECT_EQ(back.getOrigin()[a], fiveDigits(origin[a]));
    }
    for (int i = 0; i < 36; i++) EXPECT_EQ(back.getData()[i], fiveDigits(g.getData()[i])) << i;
  }
}

// Label lines count by position, not by wording: #D stands before both the dimensions and the
// displacements here. Mode number 4, a mode line without a number and the older header without a
// mode section give B-spline mode 1, whereas 0 and 1 give trilinear mode 0.
TEST(GridText, HeaderFormsModesAndLayout) {
  const std::string displacements = "5 1 2 3\n7 4 5 6\n";
  struct Case {
    const char* what;
    std::string text;
    int bspline;
  } cases[] = {
      {"mode 1", "#molvrBaseGridTransform2 File\n#O\n0 0 0\n#S\n1 1 1\n#D\n2 1 1\n#I\n1\n#D\n" + displacements, 0},
      {"mode 0", "#molvrBaseGridTransform2 File\n#O\n0 0 0\n#S\n1 1 1\n#D\n2 1 1\n#I\n0\n#D\n" + displacements, 0},
      {"mode 4", "#molvrBaseGridTransform2 File\n#O\n0 0 0\n#S\n1 1 1\n#D\n2 1 1\n#I\n4\n#D\n" + displacements, 1},
      {"mode line without a number", "#molvrBaseGridTransform2 File\n#O\n0 0 0\n#S\n1 1 1\n#D\n2 1 1\n#I\n#none\n#D\n" + displacements, 1},
      {"older form", "#molvrBaseGridTransform File\n#O\n0 0 0\n#S\n1 1 1\n#D\n2 1 1\n#D\n" + displacements, 1},
      {"text around the header", "xx #molvrBaseGridTransform2 File yy\n#O\n0 0 0\n#S\n1 1 1\n#D\n2 1 1\n#I\n1\n#D\n" + displacements, 0},
      {"empty lines", "\n#molvrBaseGridTransform2 File\n\n\n#O\n0 0 0\n#S\n1 1 1\n\n#D\n2 1 1\n#I\n1\n#D\n\n" + displacements, 0},
      {"exponents and trailing text", "#molvrBaseGridTransform2 File\n#O\n0 0 0 extra\n#S\n1e0 1 1\n#D\n2 1 1\n#I\n1\n#D\n5 1e0 2 3 x\n7 4 5 6\n", 0},
  };
  for (auto& c : cases) {
    auto lines = splitLines(c.text);
    kefGridTransformation g("g");
    int offset = 0;
    ASSERT_EQ(g.textParse(lines, offset, 0), 1) << c.what;
    EXPECT_EQ(offset, static_cast<int>(lines.size())) << c.what;
    EXPECT_EQ(g.getBSplineMode(), c.bspline) << c.what;
    EXPECT_EQ(g.getNumberOfControlPoints(), 2) << c.what;
    // The index column (5, 7) is ignored: lines are points 0 and 1.
    const float expected[6] = {1, 4, 2, 5, 3, 6};
    for (int i = 0; i < 6; i++) EXPECT_EQ(g.getData()[i], expected[i]) << c.what;
  }
}

// Some limits at work: 2 2 1 asks for four displacement lines and gets three; 4294967296 is 2^32,
// which would wrap to 0 in 32 bits; 100000 cubed is 10^15 points against a single line.
TEST(GridText, RefusedTextsLeaveGridAndOffsetAlone) {
  const std::string head = "#molvrBaseGridTransform2 File\n#O\n0 0 0\n#S\n1 1 1\n#D\n";
  struct Case {
    const char* what;
    std::string text;
    // Serves both as the start offset and as the value expected afterwards.
    int offset;
    // True where the refusal must also print to stderr; a foreign header or an offset outside the
    // list is refused silently.
    bool message;
  } cases[] = {
      {"unknown header", "#molvrMatrix File\n1 0 0 0\n", 0, false},
      {"offset past the list", head + "1 1 1\n#I\n1\n#D\n0 1 2 3\n", 40, false},
      {"negative offset", head + "1 1 1\n#I\n1\n#D\n0 1 2 3\n", -1, false},
      {"displacements end early", head + "2 2 1\n#I\n1\n#D\n0 1 2 3\n1 1 2 3\n2 1 2 3\n", 0, true},
      {"head ends early", head + "2 2 1\n#I\n", 0, true},
      {"older head ends early", "#molvrBaseGridTransform File\n#O\n0 0 0\n#S\n1 1 1\n#D\n1 1 1\n", 0, true},
      {"origin with two numbers", "#molvrBaseGridTransform2 File\n#O\n0 0\n#S\n1 1 1\n#D\n1 1 1\n#I\n1\n#D\n0 1 2 3\n", 0, true},
      {"spacing not numbers", "#molvrBaseGridTransform2 File\n#O\n0 0 0\n#S\na b c\n#D\n1 1 1\n#I\n1\n#D\n0 1 2 3\n", 0, true},
      {"two dimensions", head + "1 1\n#I\n1\n#D\n0 1 2 3\n", 0, true},
      {"zero dimension", head + "1 0 1\n#I\n1\n#D\n", 0, true},
      {"dimension beyond 32 bits", head + "1 1 4294967296\n#I\n1\n#D\n0 1 2 3\n", 0, true},
      {"huge lattice, few lines", head + "100000 100000 100000\n#I\n1\n#D\n0 1 2 3\n", 0, true},
      {"displacement line of three numbers", head + "2 1 1\n#I\n1\n#D\n0 1 2 3\n1 4 5\n", 0, true},
      {"displacement line without index", head + "1 1 1\n#I\n1\n#D\nx 1 2 3\n", 0, true},
  };
  for (auto& c : cases) {
    kefGridTransformation g("g");
    const int dims[3] = {1, 1, 1};
    const float one[3] = {1, 1, 1};
    g.initializeGrid(dims, one, one, 0);
    // A known value in a one-point grid shows whether a refused text touched the data before it
    // failed.
    g.getData()[0] = 42;
    auto lines = splitLines(c.text);
    int offset = c.offset;
    int r = -1;
    auto o = kefTest::capture([&] { r = g.textParse(lines, offset, 0); });
    EXPECT_EQ(r, 0) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;
    EXPECT_EQ(g.getNumberOfControlPoints(), 1) << c.what;
    EXPECT_EQ(g.getData()[0], 42.0f) << c.what;
    EXPECT_EQ(g.getBSplineMode(), 0) << c.what;
    EXPECT_EQ(!o.err.empty(), c.message) << c.what << ": " << o.err;
  }
}

TEST(GridText, DebugLines) {
  kefGridTransformation g("g");
  const int dims[3] = {2, 1, 1};
  const float one[3] = {1, 1, 1};
  g.initializeGrid(dims, one, one, 1);
  std::string text;
  auto o = kefTest::capture([&] { text = g.textSerialize(1); });
  // The last argument turns on progress lines on stdout; l counts the floats, 3 * 2 = 6.
  EXPECT_EQ(o.out, "Grid: np=2 l=6\n");
  auto lines = splitLines(text);
  int offset = 0;
  kefGridTransformation back("back");
  o = kefTest::capture([&] { back.textParse(lines, offset, 1); });
  EXPECT_EQ(o.out,
            "offset=0line=#molvrBaseGridTransform2 File\nread_interp_mode=1\nInitializing grid 2*1*1\n"
            "data point = 0 = 0 0 0 0\ndata point = 1 = 1 0 0 0\n");
}

TEST(TextNumbers, ScannerFollowsTheFormattedInputRules) {
  float f[3];
  EXPECT_TRUE(kefTextNumbers::readFloats("  1.5\t-2e3 +.25 tail", 3, f));
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], -2000.0f);
  EXPECT_EQ(f[2], 0.25f);
  EXPECT_FALSE(kefTextNumbers::readFloats("1.5 , 2 3", 3, f));
  int i[2];
  EXPECT_TRUE(kefTextNumbers::readInts("-7 12abc", 2, i));
  EXPECT_EQ(i[0], -7);
  EXPECT_EQ(i[1], 12);
  EXPECT_FALSE(kefTextNumbers::readInts("2147483648 1", 2, i));
  int v = 5;
  EXPECT_TRUE(kefTextNumbers::leadingInt("  -2147483648 rest", v));
  EXPECT_EQ(v, INT32_MIN);
  EXPECT_FALSE(kefTextNumbers::leadingInt("#1", v));
  EXPECT_EQ(splitLines("a\n\nb\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(splitLines("").empty());
}
