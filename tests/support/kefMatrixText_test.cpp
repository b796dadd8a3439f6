// The matrix text file and the string helpers shared by the legacy texts.
#include <gtest/gtest.h>

#include "common/kefTestUtil.h"
#include "support/kefLegacyFileSupport.h"

namespace {

// Gives values with more digits than the text keeps, so rounding shows: (0, 0) is 1.2345678 and is
// written as 1.2346.
Eigen::MatrixXf sample(int rows, int cols) {
  Eigen::MatrixXf m(rows, cols);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) m(i, j) = (i + 1) * 1.2345678f - j * 100.5f + (j == 2 ? 1e-7f : 0);
  return m;
}

// The bare form: four rows of numbers and no header. bareMatrix() holds the same numbers and has
// to change with it.
const char* const kBare = "1 0 0 10\n0 2 0 20\n0 0 3 30\n0 0 0 1\n";

Eigen::Matrix4f bareMatrix() {
  Eigen::Matrix4f m;
  m << 1, 0, 0, 10, 0, 2, 0, 20, 0, 0, 3, 30, 0, 0, 0, 1;
  return m;
}

int parse(const std::string& text, Eigen::MatrixXf& m) {
  return kefLegacyFileSupport::parseMatrixTextFile(text.c_str(), m, 0);
}

}  // namespace

TEST(SplitString, DropsEmptyPieces) {
  using V = std::vector<std::string>;
  // Leading, trailing and repeated delimiters leave no empty pieces; in a--b----c the four dashes
  // are two delimiters with nothing between. An empty text gives an empty list, and an empty
  // delimiter gives the whole text as one piece.
  const struct {
    std::string text, delimiter;
    V pieces;
  } cases[] = {
      {"\n\na\n\n\nb\n\n", "\n", {"a", "b"}},
      {"", "\n", {}},
      {"abc", "\n", {"abc"}},
      {"1  2 3 ", " ", {"1", "2", "3"}},
      {"a--b----c", "--", {"a", "b", "c"}},
      {"x", "", {"x"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kefLegacyFileSupport::splitString(c.text, c.delimiter), c.pieces) << c.text;
}

TEST(StoreString, CharVectorUpToFirstNul) {
  auto empty = kefLegacyFileSupport::storeStringInSimpleVector("");
  ASSERT_EQ(empty->getLength(), 1);
  EXPECT_EQ(empty->getData()[0], 0);
  EXPECT_EQ(empty->getName(), "simplevector");

  // The length 5 is passed because a plain literal would already end at the NUL. The result keeps
  // a, b and a terminating NUL, so its length is 3 and cd is dropped.
  auto v = kefLegacyFileSupport::storeStringInSimpleVector(std::string("ab\0cd", 5));
  ASSERT_EQ(v->getLength(), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->getData())), "ab");
  const unsigned char* block = v->getRawData();
  EXPECT_EQ(kefBlock::readInt(block, 0), kefBlock::VECTOR_MAGIC);
  EXPECT_EQ(kefBlock::readInt(block, 4), 256);
  EXPECT_EQ(kefBlock::readInt(block, 8), 0);
  EXPECT_EQ(kefBlock::readInt(block, 12), 3);
}

TEST(MatrixTextWrite, HeaderFormAndBareForm) {
  Eigen::MatrixXf m(2, 3);
  // Numbers are written with five significant digits: 123456 has six before the point and so
  // becomes 1.2346e+05. Each value is followed by a space, the last of a row too.
  m << 1, 2.5f, -3, 0.000012345f, 123456, 1.23456789f;
  EXPECT_EQ(kefLegacyFileSupport::writeMatrixTextFile(m, "m", 0, 0),
            "#molvrMatrix File\n# name: m\n# type: matrix \n# rows: 2\n# columns: 3\n"
            "1 2.5 -3 \n1.2345e-05 1.2346e+05 1.2346 \n");

  const Eigen::MatrixXf four = bareMatrix();
  std::string text;
  auto r = kefTest::capture([&] { text = kefLegacyFileSupport::writeMatrixTextFile(four, "x", 1, 1); });
  EXPECT_EQ(text, "1 0 0 10 \n0 2 0 20 \n0 0 3 30 \n0 0 0 1 \n");
  EXPECT_EQ(r.out, "Outputing legacy 4x4 matrix file\n");
  // The bare form needs both a legacy argument of 1 and a 4x4 matrix; 0, 2 or a 3x3 matrix give
  // the header form. rfind from position 0 tests for a prefix.
  for (int legacy : {0, 2})
    EXPECT_EQ(kefLegacyFileSupport::writeMatrixTextFile(four, "x", legacy, 0).rfind("#molvrMatrix File\n", 0), 0u);
  EXPECT_EQ(kefLegacyFileSupport::writeMatrixTextFile(sample(3, 3), "x", 1, 0).rfind("#molvrMatrix File\n", 0), 0u);
}

TEST(MatrixTextRead, RoundTripToFiveDigits) {
  for (auto shape : {std::pair<int, int>{2, 3}, {4, 4}, {1, 7}, {0, 3}}) {
    const Eigen::MatrixXf m = sample(shape.first, shape.second);
    for (int legacy : {0, 1}) {
      Eigen::MatrixXf back;
      ASSERT_EQ(parse(kefLegacyFileSupport::writeMatrixTextFile(m, "round", legacy, 0), back), 1);
      ASSERT_EQ(back.rows(), m.rows());
      ASSERT_EQ(back.cols(), m.cols());
      // Five significant digits are off by at most half a unit in the fifth, which relative to the
      // value is largest at a leading 1: 0.00005 / 1 = 5e-5. Of these shapes, just 4x4 with legacy
      // 1 passes through the bare form.
      for (int i = 0; i < m.rows(); i++)
        for (int j = 0; j < m.cols(); j++)
          EXPECT_NEAR(back(i, j), m(i, j), 5e-5 * std::fabs(m(i, j)));
    }
  }
}

TEST(MatrixTextRead, BareFormNeedsFourOrFiveLines) {
  const std::string fifth = std::string(kBare) + "anything at all\n";
  const std::string three = "1 0 0 10\n0 2 0 20\n0 0 3 30\n";
  const std::string six = fifth + "more\n";
  const std::string crlf = "1 0 0 10\r\n0 2 0 20\r\n0 0 3 30\r\n0 0 0 1\r\n";
  // The empty lines are dropped before lines are counted, leaving four, and the 99 after the
  // fourth number is ignored.
  const std::string spaced = "\n1   0 0 10 99\n\n0 2 0  20\n0 0 3 30 \n0 0 0 1";
  const struct {
    const char* what;
    std::string text;
    int result;
  } cases[] = {{"four lines", kBare, 1},     {"five lines", fifth, 1},   {"carriage returns", crlf, 1},
               {"blank runs and a fifth value", spaced, 1}, {"three lines", three, 0},
               {"six lines", six, 0},        {"empty", "", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The 42 marks the matrix, to show that a refused text leaves it untouched.
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(1, 1, 42.0f);
    std::string out;
    EXPECT_EQ(parse(c.text, m), c.result);
    if (c.result == 1)
      EXPECT_EQ(m, Eigen::MatrixXf(bareMatrix()));
    else
      EXPECT_EQ(m, Eigen::MatrixXf::Constant(1, 1, 42.0f));
  }
}

TEST(MatrixTextRead, HeaderLineMustBeExact) {
  const std::string body = "\n# name: m\n# type: matrix \n# rows: 1\n# columns: 2\n5 6 \n";
  Eigen::MatrixXf m;
  EXPECT_EQ(parse("#molvrMatrix File" + body, m), 1);
  EXPECT_EQ(m, (Eigen::MatrixXf(1, 2) << 5, 6).finished());
  // A header line that differs by one character is not a header. The text has six non-empty lines,
  // so it cannot pass as the bare form either. The carriage return that the bare form tolerates is
  // fatal here.
  for (const char* header : {"#molvrMatrix File ", "#molvrMatrix File\r", " #molvrMatrix File"}) {
    Eigen::MatrixXf untouched = Eigen::MatrixXf::Zero(2, 2);
    EXPECT_EQ(parse(header + body, untouched), 0) << header;
    EXPECT_EQ(untouched, Eigen::MatrixXf::Zero(2, 2));
  }
}

TEST(MatrixTextRead, MalformedValuesFail) {
  const std::string head = "#molvrMatrix File\n# name: m\n# type: matrix \n# rows: 2\n# columns: 2\n";
  // These texts pass the size checks, so the matrix is already 2x2 when a value fails. It keeps
  // what came before the bad value: with abc in the second row (0, 0) is 1, while -1e39 in first
  // place leaves it 0. A caller must go by the return value, not by the shape.
  const struct {
    const char* what;
    std::string rows;
    int result;
    float first;  // element (0, 0) afterwards
  } cases[] = {
      {"trailing text after a number is ignored", "1.5x 2\n3 4\n", 1, 1.5f},
      {"exponent notation", "1e-3 2E+2\n3 4\n", 1, 1e-3f},
      {"not a number", "1 2\nabc 4\n", 0, 1.0f},
      {"beyond the float range", "1 2\n3 1e40\n", 0, 1.0f},
      {"negative beyond the float range", "-1e39 2\n3 4\n", 0, 0.0f},
      {"lone sign", "1 -\n3 4\n", 0, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Eigen::MatrixXf m;
    EXPECT_EQ(parse(head + c.rows, m), c.result);
    ASSERT_EQ(m.rows(), 2);
    EXPECT_EQ(m(0, 0), c.first);
  }
}

TEST(MatrixTextRead, SizesThatTheLinesDoNotHold) {
  const auto text = [](const std::string& rows, const std::string& cols, const std::string& body) {
    return "#molvrMatrix File\n# name: m\n# type: matrix \n# rows: " + rows + "\n# columns: " + cols +
           "\n" + body;
  };
  // Sizes are checked against the lines before the matrix is touched. 4294967297 is 2^32 + 1 and
  // would wrap to 1 in 32 bits, which the single line "1 2" would satisfy. A negative count needs
  // its own check, since a text has more lines than -1. The last text has four lines, as the bare
  // form may, but its header rules that out.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"fewer row lines than rows", text("3", "2", "1 2\n3 4\n")},
      {"fewer values than columns", text("2", "3", "1 2 3\n4 5\n")},
      {"negative rows", text("-1", "2", "1 2\n")},
      {"negative columns", text("1", "-2", "1 2\n")},
      {"rows without a number", text("x", "2", "1 2\n")},
      {"rows beyond 32 bits", text("4294967297", "2", "1 2\n")},
      {"a huge matrix announced", text("2000000000", "2000000000", "1 2\n")},
      {"header lines missing", "#molvrMatrix File\n# name: m\n# type: matrix \n# rows: 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Eigen::MatrixXf m = Eigen::MatrixXf::Constant(1, 1, 42.0f);
    EXPECT_EQ(parse(c.text, m), 0);
    EXPECT_EQ(m, Eigen::MatrixXf::Constant(1, 1, 42.0f));
  }
  Eigen::MatrixXf m;
  EXPECT_EQ(kefLegacyFileSupport::parseMatrixTextFile(nullptr, m, 0), 0);
}

TEST(MatrixTextRead, DebugLines) {
  const std::string text = kefLegacyFileSupport::writeMatrixTextFile(sample(2, 3), "m", 0, 0);
  Eigen::MatrixXf m;
  auto r = kefTest::capture([&] { kefLegacyFileSupport::parseMatrixTextFile(text.c_str(), m, 1); });
  // Seven lines are five of header and two rows; the newline at the end adds none.
  EXPECT_EQ(r.out, "Number of lines=7 first line=[#molvrMatrix File]\nMatrix Size=2*3\n");
  r = kefTest::capture([&] { kefLegacyFileSupport::parseMatrixTextFile(kBare, m, 1); });
  EXPECT_EQ(r.out, "Number of lines=4 first line=[1 0 0 10]\nTrying to read legacy 4x4 matrix file\n");
}
