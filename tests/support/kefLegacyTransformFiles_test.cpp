// Whole legacy transformation texts: combos with grids written and read
// back, a bare grid text, and the texts that are refused.
#include <gtest/gtest.h>

#include <random>

#include "common/kefTestUtil.h"
#include "core/kefComboTransformation.h"
#include "support/kefLegacyFileSupport.h"

namespace {

using L = kefLegacyFileSupport;

// Spacing and origin are short decimals that a float holds exactly, so they can be compared for
// equality after a trip through text. The displacements are scaled to need many digits, so that
// the rounding in the text really takes place.
std::shared_ptr<kefGridTransformation> randomGrid(const int dims[3], int mode, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  auto grid = std::make_shared<kefGridTransformation>("grid");
  const float spacing[3] = {12.5f, 10.0f, 7.25f};
  const float origin[3] = {-20.0f, -15.125f, 3.0f};
  grid->initializeGrid(dims, spacing, origin, mode);
  for (int64_t k = 0; k < grid->getNumberOfDOF(); k++) grid->getData()[k] = u(gen) * 1.23456789f;
  return grid;
}

// The two grids differ in dimensions, mode and seed, so reading them back in the wrong order or
// with mixed settings would show. The linear part mixes sizes from 0.000123456 to 12.3456.
std::unique_ptr<kefComboTransformation> twoGridCombo() {
  auto combo = std::make_unique<kefComboTransformation>("combo");
  const float m[4][4] = {{0.98f, -0.17f, 0.02f, 4.56789f},
                         {0.17f, 0.97f, -0.1f, -12.3456f},
                         {0.0f, 0.1f, 1.05f, 0.000123456f},
                         {0, 0, 0, 1}};
  combo->setInitialTransformation(m);
  const int coarse[3] = {3, 3, 2}, fine[3] = {5, 4, 3};
  combo->addTransformation(randomGrid(coarse, 1, 1));
  combo->addTransformation(randomGrid(fine, 0, 2));
  return combo;
}

// Compares what the combos do and not how they are stored. The 50 points are the same on each run
// and can fall inside or outside the grids; 2e-3 leaves room for the rounded text.
void expectSameMapping(const kefComboTransformation& a, const kefComboTransformation& b) {
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> u(-10.0f, 40.0f);
  for (int k = 0; k < 50; k++) {
    const float p[3] = {u(gen), u(gen), u(gen)};
    float qa[3], qb[3];
    a.transformPoint(p, qa);
    b.transformPoint(p, qb);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(qa[i], qb[i], 2e-3f);
  }
}

// Exact equality is right here: the matrix is expected to stay as it was set, with no trip through
// text.
void expectSameLinearPart(const kefComboTransformation& a, const float want[4][4]) {
  float m[4][4];
  a.getInitialTransformation(m);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(m[i][j], want[i][j]) << i << "," << j;
}

}  // namespace

TEST(LegacyTransformText, ComboWithTwoGridsRoundTrips) {
  const auto owned = twoGridCombo();
  kefComboTransformation& combo = *owned;
  const std::string text = L::writeLegacyGridTransformationFile(&combo, 0);
  // rfind with position 0 looks only at the start, so this asks whether the text begins with the
  // header.
  ASSERT_EQ(text.rfind("#molvrMultiComboTransform File\n", 0), 0u);

  kefComboTransformation back("back");
  ASSERT_EQ(L::parseLegacyGridTransformationFile(text.c_str(), &back, 0), 1);
  ASSERT_EQ(back.getNumberOfGridTransformations(), 2);
  for (int g = 0; g < 2; g++) {
    SCOPED_TRACE(g);
    const auto original = combo.getGridTransformation(g);
    const auto read = back.getGridTransformation(g);
    EXPECT_EQ(read->getBSplineMode(), original->getBSplineMode());
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(read->getDimensions()[i], original->getDimensions()[i]);
      EXPECT_EQ(read->getSpacing()[i], original->getSpacing()[i]);
      EXPECT_EQ(read->getOrigin()[i], original->getOrigin()[i]);
    }
    ASSERT_EQ(read->getNumberOfDOF(), original->getNumberOfDOF());
    // The tolerance is relative because the text rounds to significant digits: a displacement of 2
    // may be off by 1e-4, one of 0.02 only by 1e-6.
    for (int64_t k = 0; k < read->getNumberOfDOF(); k++)
      EXPECT_NEAR(read->getData()[k], original->getData()[k],
                  5e-5 * std::fabs(original->getData()[k]));
  }
  float m[4][4], r[4][4];
  combo.getInitialTransformation(m);
  back.getInitialTransformation(r);
  // Where the original entry is 0 the tolerance is 0 too, so zeros must come back exactly.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_NEAR(r[i][j], m[i][j], 5e-5 * std::fabs(m[i][j]));
  expectSameMapping(combo, back);
  // The text is already rounded: writing what was read gives it again.
  EXPECT_EQ(L::writeLegacyGridTransformationFile(&back, 0), text);
}

TEST(LegacyTransformText, OneGridAndNoGrid) {
  for (int grids : {0, 1}) {
    SCOPED_TRACE(grids);
    kefComboTransformation combo("combo");
    const int dims[3] = {2, 2, 2};
    if (grids == 1) combo.addTransformation(randomGrid(dims, 1, 3));
    const std::string text = L::writeLegacyGridTransformationFile(&combo, 0);
    kefComboTransformation back("back");
    // The target already holds a grid, so parsing has to replace it: the count must end at 0 or 1
    // and not at 1 or 2.
    back.addTransformation(randomGrid(dims, 1, 4));
    ASSERT_EQ(L::parseLegacyGridTransformationFile(text.c_str(), &back, 0), 1);
    EXPECT_EQ(back.getNumberOfGridTransformations(), grids);
    EXPECT_EQ(L::writeLegacyGridTransformationFile(&back, 0), text);
  }
}

TEST(LegacyTransformText, EmptyLinesDoNotMatter) {
  const auto owned = twoGridCombo();
  kefComboTransformation& combo = *owned;
  const std::string text = L::writeLegacyGridTransformationFile(&combo, 0);
  // The spread text has blank lines before, after and between all the lines, and writing the
  // result must give the compact text again.
  std::string spread = "\n\n";
  for (char c : text) {
    spread += c;
    if (c == '\n') spread += "\n";
  }
  spread += "\n\n";
  kefComboTransformation back("back");
  ASSERT_EQ(L::parseLegacyGridTransformationFile(spread.c_str(), &back, 0), 1);
  EXPECT_EQ(L::writeLegacyGridTransformationFile(&back, 0), text);
}

TEST(LegacyTransformText, BareGridTextKeepsTheLinearPart) {
  const int dims[3] = {3, 2, 2};
  const auto grid = randomGrid(dims, 0, 5);
  const std::string text = grid->textSerialize(0);
  ASSERT_EQ(text.rfind("#molvrBaseGridTransform2 File\n", 0), 0u);

  kefComboTransformation combo("combo");
  // Differs from the identity in scale and shift, so a parse that reset it would be noticed. The
  // bare grid text has no linear part to put in its place.
  const float linear[4][4] = {{2, 0, 0, 1}, {0, 3, 0, 2}, {0, 0, 4, 3}, {0, 0, 0, 1}};
  combo.setInitialTransformation(linear);
  ASSERT_EQ(L::parseLegacyGridTransformationFile(text.c_str(), &combo, 0), 1);
  ASSERT_EQ(combo.getNumberOfGridTransformations(), 1);
  expectSameLinearPart(combo, linear);
  // Writing the grid again gives the same text, which covers dimensions, mode and displacements in
  // one comparison.
  EXPECT_EQ(combo.getGridTransformation(0)->textSerialize(0), text);
}

TEST(LegacyTransformText, RefusedTextsLeaveTheComboAlone) {
  const int dims[3] = {2, 2, 1};
  const std::string current = randomGrid(dims, 1, 6)->textSerialize(0);
  // The older grid form: its own header and no interpolation lines.
  std::vector<std::string> lines = L::splitString(current, "\n");
  lines[0] = "#molvrBaseGridTransform File";
  // The end of an erase range is not included, so the lines at indexes 7 and 8 go.
  lines.erase(lines.begin() + 7, lines.begin() + 9);
  std::string older;
  for (const auto& l : lines) older += l + "\n";

  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"older bare grid form", older},
      {"unknown header", "#someOtherTransform File\n1 2 3\n"},
      {"empty text", ""},
      {"only blank lines", "\n\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kefComboTransformation combo("combo");
    const float linear[4][4] = {{1, 0, 0, 5}, {0, 1, 0, 6}, {0, 0, 1, 7}, {0, 0, 0, 1}};
    combo.setInitialTransformation(linear);
    combo.addTransformation(randomGrid(dims, 1, 7));
    // The combo has both a shift and a grid before the parse, so its whole state can be compared
    // as text afterwards. A parser that cleared the combo before checking the header would fail
    // here.
    const std::string before = L::writeLegacyGridTransformationFile(&combo, 0);
    EXPECT_EQ(L::parseLegacyGridTransformationFile(c.text.c_str(), &combo, 0), 0);
    EXPECT_EQ(L::writeLegacyGridTransformationFile(&combo, 0), before);
  }
  // A null text and a null target are each answered with 0.
  kefComboTransformation combo("combo");
  EXPECT_EQ(L::parseLegacyGridTransformationFile(nullptr, &combo, 0), 0);
  EXPECT_EQ(L::parseLegacyGridTransformationFile("#molvrMultiComboTransform File\n", nullptr, 0), 0);
}

TEST(LegacyTransformText, EveryTruncationIsSafe) {
  const auto owned = twoGridCombo();
  kefComboTransformation& combo = *owned;
  const std::string text = L::writeLegacyGridTransformationFile(&combo, 0);
  // Every proper prefix is tried, from the empty text to the one short of the last character,
  // which cuts the header, the numbers and the grids at each possible place.
  for (size_t length = 0; length < text.size(); length++) {
    kefComboTransformation back("back");
    const std::string prefix = text.substr(0, length);
    // The result is not checked, since a prefix that lost very little may still be readable.
    // Capturing keeps the messages of the many attempts out of the test output.
    kefTest::capture([&] { L::parseLegacyGridTransformationFile(prefix.c_str(), &back, 0); });
    // The full text holds two grids, so no part of it may produce more.
    EXPECT_LE(back.getNumberOfGridTransformations(), 2);
  }
}
