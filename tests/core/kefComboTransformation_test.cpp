// The combo transformation: the chain, the 20005 block and the legacy text.
#include <gtest/gtest.h>

#include "common/kefTestUtil.h"
#include "core/kefComboTransformation.h"
#include "core/kefTextNumbers.h"
#include "kefTransformTestBlocks.h"

using kefTest::Bytes;
using kefTest::RegisteredBlock;
using kefTextNumbers::splitLines;

namespace {

// Fills all degrees of freedom with a ramp, base, base + 0.125, base + 0.25 and so on, so that a
// value read from the wrong place shows up. There are three per control point: a 2x2x2 grid has
// 24.
std::shared_ptr<kefGridTransformation> grid(int d0, int d1, int d2, int mode, float base) {
  auto g = std::make_shared<kefGridTransformation>("grid");
  const int dims[3] = {d0, d1, d2};
  const float spacing[3] = {1, 1, 1};
  const float origin[3] = {0, 0, 0};
  g->initializeGrid(dims, spacing, origin, mode);
  for (int64_t i = 0; i < g->getNumberOfDOF(); i++) g->getData()[i] = base + 0.125f * i;
  return g;
}

// Starts from the identity, so m[3][3] stays 1 and the translation stays 0; tests add further
// entries after this call.
void doubling(float m[4][4]) {
  kefMatrixTransformation::inPlaceIdentity(m);
  m[0][0] = m[1][1] = m[2][2] = 2;
}

std::vector<unsigned char> blockOf(kefComboTransformation& c) {
  std::vector<unsigned char> b;
  kefTest::capture([&] { b = kefTest::serialized(c); });  // the writer prints two line ends
  return b;
}

}  // namespace

// Follows one point through the combo as parts are added: nothing, the matrix alone, then the
// matrix with two grids.
TEST(ComboTransformation, ChainRunsTheLastGridFirstAndTheLinearPartLast) {
  kefComboTransformation c("combo");
  EXPECT_EQ(c.isLinear(), -1);
  EXPECT_EQ(c.getMagicType(), 20005);
  EXPECT_EQ(c.getLinearTransformation()->getName(), "combo:grid_linear");
  const float p[3] = {2, 0, 0};
  float q[3];
  // A new combo maps a point to itself, which is the base for the later expectations.
  c.transformPoint(p, q);
  EXPECT_EQ(q[0], 2.0f);
  float m[4][4];
  doubling(m);
  c.setInitialTransformation(m);
  c.transformPoint(p, q);
  EXPECT_EQ(q[0], 4.0f);

  // shift: x + 1 everywhere; stretch: x + 0.5 x on the lattice 0..9.
  auto shift = std::make_shared<kefGridTransformation>("shift");
  auto stretch = std::make_shared<kefGridTransformation>("stretch");
  const int dims[3] = {10, 1, 1};
  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
  shift->initializeGrid(dims, one, zero, 0);
  stretch->initializeGrid(dims, one, zero, 0);
  // Sets the ten x displacements alone. The lattice has unit spacing and origin 0, so index i is
  // also the x position, and stretch moves x = 3 by 1.5.
  for (int i = 0; i < 10; i++) {
    shift->getData()[i] = 1;
    stretch->getData()[i] = 0.5f * i;
  }
  c.addTransformation(stretch);  // g0
  c.addTransformation(shift);    // g1, applied first
  c.transformPoint(p, q);
  // The value tells the orders apart: with stretch before shift the result would be 2 -> 3 -> 4 ->
  // 8, and with the matrix first 2 -> 4 -> 5 -> 7.5.
  EXPECT_FLOAT_EQ(q[0], 9.0f);  // 2 -> 3 -> 4.5 -> 9
  // An index outside the list is clamped, below to the first grid and above to the last. With an
  // empty list, as after identity() below, the answer is null instead.
  EXPECT_EQ(c.getGridTransformation(-4), stretch);
  EXPECT_EQ(c.getGridTransformation(40), shift);
  c.identity();
  EXPECT_EQ(c.getNumberOfGridTransformations(), 0);
  EXPECT_EQ(c.getGridTransformation(0), nullptr);
  c.transformPoint(p, q);
  EXPECT_EQ(q[0], 2.0f);
  // The locals hold their own shares, so a count of 1 shows that neither the combo nor an earlier
  // getter result still keeps the grid alive.
  EXPECT_EQ(shift.use_count(), 1);  // the combo's share was released
}

// Sizes add up from the parts. The combo head takes 16 bytes and the grid count 4, the float
// matrix block 88, which gives 108. A grid adds 56 bytes and 12 per control point, so the 2x2x2
// grid adds 56 + 96 = 152 and the total is 260.
TEST(ComboBlock, SizesAndByteIdenticalRoundTrips) {
  struct Case {
    int grids;
    size_t bytes;
  } cases[] = {{0, 108}, {1, 260}, {2, 260 + 56 + 12 * 6}};
  for (auto& k : cases) {
    kefComboTransformation c("combo");
    float m[4][4];
    doubling(m);
    m[1][3] = -3.5f;
    c.setInitialTransformation(m);
    if (k.grids >= 1) c.addTransformation(grid(2, 2, 2, 1, 0.5f));
    if (k.grids >= 2) c.addTransformation(grid(3, 2, 1, 0, -1));
    std::vector<unsigned char> b;
    auto o = kefTest::capture([&] { b = kefTest::serialized(c); });
    EXPECT_EQ(o.out, "\n\n");
    ASSERT_EQ(b.size(), k.bytes);
    EXPECT_EQ(kefTest::intAt(b, 0), 20005);
    EXPECT_EQ(kefTest::intAt(b, 8), 4);
    // The stored length leaves out the 16-byte head and the 4-byte grid count, so it covers just
    // the nested blocks: 88 when there are no grids.
    EXPECT_EQ(kefTest::intAt(b, 12), int(k.bytes) - 20);
    EXPECT_EQ(kefTest::intAt(b, 16), k.grids);
    EXPECT_EQ(kefTest::intAt(b, 20), 20002);
    // The first grid block follows the matrix block directly, at 20 + 88 = 108.
    if (k.grids) EXPECT_EQ(kefTest::intAt(b, 108), 20004);

    RegisteredBlock rb(b);
    kefComboTransformation back("back");
    ASSERT_EQ(back.deSerialize(rb.get()), 1);
    EXPECT_EQ(back.getNumberOfGridTransformations(), k.grids);
    // A grid read from a block does not get its old name "grid" back; the text reader gives yet
    // another one, "combogrid".
    if (k.grids) EXPECT_EQ(back.getGridTransformation(0)->getName(), "gridxform");
    // Writing the copy again and comparing bytes covers the matrix, the grid geometry and the
    // displacements in one check.
    EXPECT_EQ(blockOf(back), b);
  }
}

// The reader has to step over the matrix by the size in its head. With doubles the grid starts at
// 20 + 152 = 172; assuming the usual 88-byte float matrix would look for it at 108, inside the
// matrix data.
TEST(ComboBlock, LinearPartIsPlacedByItsOwnSize) {
  // A 4x4 double matrix (152 bytes) as the linear part, then a grid.
  Bytes linear;
  // Head of the matrix block: magic number, element type (64 is double), 8 bytes of dimensions, 16
  // * 8 = 128 bytes of data, then the dimensions 4 and 4.
  linear.i32(20002).i32(64).i32(8).i32(128).i32(4).i32(4);
  for (int i = 0; i < 16; i++) {
    double v = (i % 5 == 0) ? 1.0 : 0.0;
    // Element 3 in row-major order is row 0, column 3, the x translation checked below.
    if (i == 3) v = 7;
    linear.raw(reinterpret_cast<unsigned char*>(&v), 8);
  }
  auto g = grid(1, 1, 1, 1, 2);
  auto gb = kefTest::serialized(*g);
  Bytes b;
  b.i32(20005).i32(16).i32(4).i32(152 + int(gb.size())).i32(1).raw(linear.b).raw(gb);
  RegisteredBlock rb(b.b);
  kefComboTransformation c("c");
  ASSERT_EQ(c.deSerialize(rb.get()), 1);
  float m[4][4];
  c.getInitialTransformation(m);
  EXPECT_EQ(m[0][3], 7.0f);
  ASSERT_EQ(c.getNumberOfGridTransformations(), 1);
  // The ramp starts at 2, so element 2 is 2 + 2 * 0.125 = 2.25; a wrong start of the grid block
  // would give another value.
  EXPECT_EQ(c.getGridTransformation(0)->getData()[2], 2.25f);
}

TEST(ComboBlock, WrongHeadIsRefusedWithItsMessage) {
  kefComboTransformation good("g");
  auto b = blockOf(good);
  const std::string message =
      "Bad Magic Type or not float or bad header size. Can not deserialize pointer as kefComboTransform \n";
  // Offsets of the magic number, the element type and the header size. Flipping the lowest bit
  // makes each wrong on its own, for example 20004 for 20005 on a little-endian machine, so each
  // of the three checks is exercised separately.
  for (size_t field : {0, 4, 8}) {
    auto bad = b;
    bad[field] ^= 1;
    RegisteredBlock rb(bad);
    kefComboTransformation c("c");
    // Starts at -1, a value the test does not expect, so the 0 must come from deSerialize.
    int r = -1;
    auto o = kefTest::capture([&] { r = c.deSerialize(rb.get()); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(o.err, message);
  }
}

// A combo with exactly one grid is written under its own header, without a count. The 26 lines are
// 8 for the head and 18 for the grid, which takes 10 lines and one per control point.
TEST(ComboText, OneGridTextAndRoundTrip) {
  kefComboTransformation c("combo");
  float m[4][4];
  doubling(m);
  m[0][3] = 1.234567f;
  m[2][1] = -0.5f;
  c.setInitialTransformation(m);
  c.addTransformation(grid(2, 2, 2, 1, 0.3f));
  const std::string text = c.textSerialize(0);
  auto lines = splitLines(text);
  ASSERT_EQ(lines.size(), 26u);
  const std::vector<std::string> head = {"#molvrNewComboTransform File", "#NonLinearFirst ", "1",
                                         "#Linear Component", "2 0 0 1.2346 ", "0 2 0 0 ",
                                         "0 -0.5 2 0 ", "0 0 0 1 "};
  for (size_t i = 0; i < head.size(); i++) EXPECT_EQ(lines[i], head[i]) << i;
  EXPECT_EQ(lines[8], "#molvrBaseGridTransform2 File");

  kefComboTransformation back("back");
  int offset = 0;
  ASSERT_EQ(back.textParse(lines, offset, 0), 1);
  EXPECT_EQ(offset, 26);
  // Text keeps fewer digits than the matrix, 1.234567 becoming 1.2346, so the round trip is exact
  // between texts but not between the original and the parsed matrix.
  EXPECT_EQ(back.textSerialize(0), text);
  float n[4][4];
  back.getInitialTransformation(n);
  EXPECT_EQ(n[0][3], 1.2346f);
  EXPECT_EQ(back.getGridTransformation(0)->getName(), "combogrid");
}

// One grid is left out because it is written in the other form. Here the head takes 10 lines, and
// each grid of two control points takes 10 + 2 = 12.
TEST(ComboText, SeveralGridHeadCountsAndForms) {
  for (int grids : {0, 2, 3}) {
    kefComboTransformation c("combo");
    // Modes alternate 0, 1, 0, so the loop at the end can tell whether the grids come back in
    // order.
    for (int i = 0; i < grids; i++) c.addTransformation(grid(2, 1, 1, i % 2, float(i)));
    auto lines = splitLines(c.textSerialize(0));
    ASSERT_EQ(lines.size(), size_t(10 + 12 * grids));
    EXPECT_EQ(lines[0], "#molvrMultiComboTransform File");
    EXPECT_EQ(lines[1], "#Number of Non Linear Transformations ");
    EXPECT_EQ(lines[2], std::to_string(grids));
    kefComboTransformation back("back");
    // Gives the target a grid beforehand: parsing must replace the list, and for a count of 0
    // leave it empty, not append to it.
    back.addTransformation(grid(1, 1, 1, 1, 0));
    int offset = 0;
    ASSERT_EQ(back.textParse(lines, offset, 0), 1);
    EXPECT_EQ(back.getNumberOfGridTransformations(), grids);
    for (int i = 0; i < grids; i++) EXPECT_EQ(back.getGridTransformation(i)->getBSplineMode(), i % 2);
  }
}

// A text with just a grid says nothing about the matrix, so the doubling stays, while the two
// grids already in the combo give way to the one read.
TEST(ComboText, BareGridKeepsTheLinearPart) {
  auto g = grid(2, 2, 1, 0, 1);
  auto lines = splitLines(g->textSerialize(0));
  kefComboTransformation c("combo");
  float m[4][4];
  doubling(m);
  c.setInitialTransformation(m);
  c.addTransformation(grid(1, 1, 1, 1, 0));
  c.addTransformation(grid(1, 1, 1, 1, 0));
  int offset = 0;
  ASSERT_EQ(c.textParse(lines, offset, 0), 1);
  ASSERT_EQ(c.getNumberOfGridTransformations(), 1);
  EXPECT_EQ(c.getGridTransformation(0)->getNumberOfControlPoints(), 4);
  float n[4][4];
  c.getInitialTransformation(n);
  EXPECT_EQ(n[0][0], 2.0f);
}

TEST(ComboText, NonLinearFirstValues) {
  // The translation of 5 serves as a marker: finding it in the combo afterwards shows that the
  // rows were taken over.
  const std::string tail =
      "#Linear Component\n1 0 0 5\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  // Several-grid form: the count two lines below the header, the
  // non-linear-first value four lines below.
  struct Case {
    std::string text;
    int result;
    int offsetAfter;
    std::string err;
  } cases[] = {
      {"#molvrMultiComboTransform File\n#N\n0\n#NonLinearFirst \n2\n" + tail, 1, 10, ""},
      {"#molvrMultiComboTransform File\n#N\n0\n#NonLinearFirst \n0\n" + tail, 0, 4,
       "Bad Grid Transformation as nonlinearfirst=0 is not supported here\n"},
      {"#molvrMultiComboTransform File\n#N\n0\n#NonLinearFirst \n  +3 and more\n" + tail, 1, 10, ""},
  };
  for (auto& c : cases) {
    kefComboTransformation combo("combo");
    auto lines = splitLines(c.text);
    int offset = 0, r = -1;
    auto o = kefTest::capture([&] { r = combo.textParse(lines, offset, 0); });
    EXPECT_EQ(r, c.result) << c.text;
    // An accepted text moves the offset past all ten lines. The refused value leaves it on its own
    // line, index 4, unlike the refusals in the next test, which leave it at 0.
    EXPECT_EQ(offset, c.offsetAfter);
    EXPECT_EQ(o.err, c.err);
    float m[4][4];
    combo.getInitialTransformation(m);
    // The third text shows that leading blanks, a plus sign and trailing words do not spoil the
    // number. After a refusal the translation is still 0, as in a new combo.
    EXPECT_EQ(m[0][3], c.result ? 5.0f : 0.0f);
  }
}

// Each text is parsed into a combo that already has a doubling matrix and one grid. A parser that
// stored parts before the whole text was read would change one of them, for instance when the rows
// are good but the second grid does not follow.
TEST(ComboText, RefusedTextsLeaveTheComboUnchanged) {
  const std::string rows = "1 0 0 5\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  const std::string gridText = grid(2, 1, 1, 1, 0)->textSerialize(0);
  struct Case {
    const char* what;
    std::string text;
    // Whether something must appear on standard error. A header the combo does not accept is
    // refused quietly without the debug flag; faults after an accepted header are reported.
    bool message;
  } cases[] = {
      {"unknown header", "#molvrMatrix File\n", false},
      {"older bare grid", "#molvrBaseGridTransform File\n#O\n0 0 0\n", false},
      {"count not a number", "#molvrMultiComboTransform File\n#N\nabc\n#NL\n1\n#L\n" + rows, true},
      {"count beyond 32 bits", "#molvrMultiComboTransform File\n#N\n99999999999\n#NL\n1\n#L\n" + rows, true},
      {"negative count", "#molvrMultiComboTransform File\n#N\n-1\n#NL\n1\n#L\n" + rows, true},
      {"ends after the header", "#molvrNewComboTransform File\n", true},
      {"ends inside the rows", "#molvrNewComboTransform File\n#NL\n1\n#L\n1 0 0 5\n0 1 0 0\n", true},
      {"row of three numbers", "#molvrNewComboTransform File\n#NL\n1\n#L\n1 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n" + gridText, true},
      {"grid missing", "#molvrNewComboTransform File\n#NL\n1\n#L\n" + rows, true},
      {"second grid missing", "#molvrMultiComboTransform File\n#N\n2\n#NL\n1\n#L\n" + rows + gridText, true},
      {"count far beyond the text", "#molvrMultiComboTransform File\n#N\n2147483647\n#NL\n1\n#L\n" + rows + gridText, true},
      {"broken grid", "#molvrNewComboTransform File\n#NL\n1\n#L\n" + rows + gridText.substr(0, gridText.size() - 12), true},
  };
  for (auto& c : cases) {
    kefComboTransformation combo("combo");
    float m[4][4];
    doubling(m);
    combo.setInitialTransformation(m);
    combo.addTransformation(grid(1, 1, 1, 1, 0));
    auto lines = splitLines(c.text);
    int offset = 0, r = -1;
    auto o = kefTest::capture([&] { r = combo.textParse(lines, offset, 0); });
    EXPECT_EQ(r, 0) << c.what;
    EXPECT_EQ(offset, 0) << c.what;
    EXPECT_EQ(combo.getNumberOfGridTransformations(), 1) << c.what;
    float n[4][4];
    combo.getInitialTransformation(n);
    EXPECT_EQ(n[0][0], 2.0f) << c.what;
    // The complete matrix texts carry a translation of 5, so 0 here shows that their rows were not
    // adopted.
    EXPECT_EQ(n[0][3], 0.0f) << c.what;
    EXPECT_EQ(!o.err.empty(), c.message) << c.what << ": " << o.err;
  }
  // With the debug flag an unknown header is named on standard error.
  kefComboTransformation combo("combo");
  std::vector<std::string> lines = {"#molvrMatrix File"};
  int offset = 0;
  auto o = kefTest::capture([&] { combo.textParse(lines, offset, 1); });
  EXPECT_EQ(o.err, "Bad header line #molvrMatrix File\n");
  EXPECT_EQ(o.out, "#molvrMatrix File1\n");
}
