// The file-format and transformation exports as a host calls them: MAT-file
// bytes, matrix and combination texts, the NIfTI-1 quaternion and the
// displacement field. Fixtures are built with the library's own classes;
// references come from scipy, GNU Octave, nibabel and numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefBlock.h"
#include "core/kefComboTransformation.h"
#include "core/kefGridTransformation.h"
#include "core/kefMatrixTransformation.h"
#include "core/kefMemoryManagement.h"
#include "core/kefTransformationCollection.h"
#include "interface/quorvex.h"

namespace {

// The text print_memory writes about the blocks it knows of. run() compares two such texts, so a
// block that stays registered shows up as a difference.
std::string listing() {
  return kefTest::capture([] { print_memory(); }).out;
}

// A registered copy of bytes, as a host writes a block.
unsigned char* hostBlock(const std::vector<unsigned char>& bytes) {
  // The caller keeps the pointer and must pass it to jsdel_array. A block allocated before run()
  // stands in both of its listings, so inputs do not disturb the comparison there.
  unsigned char* b = allocate_js_array(static_cast<int>(bytes.size()));
  std::memcpy(b, bytes.data(), bytes.size());
  return b;
}

// Lays out a block by hand: four 32-bit integers, then for magic 20002 the rows and columns, then
// the floats. A 2x2 matrix takes 16 + 8 + 16 = 40 bytes. With another magic, rows and cols are
// ignored and the floats follow at byte 16, which gives the tests blocks of the wrong kind.
std::vector<unsigned char> matrixBytes(const std::vector<float>& values, int rows, int cols, int magic = 20002) {
  std::vector<unsigned char> b(16 + (magic == 20002 ? 8 : 0) + 4 * values.size());
  // Entries three and four are the byte counts of the extra header and of the data. run() finds
  // the length of a returned block from the same two fields, at offsets 8 and 12.
  const int32_t head[4] = {magic, 16, magic == 20002 ? 8 : 0, static_cast<int32_t>(4 * values.size())};
  std::memcpy(b.data(), head, 16);
  size_t at = 16;
  if (magic == 20002) {
    std::memcpy(&b[16], &rows, 4);
    std::memcpy(&b[20], &cols, 4);
    at = 24;
  }
  std::memcpy(&b[at], values.data(), 4 * values.size());
  return b;
}

// A block of magic 20001 with type code 2 that carries raw file bytes. It has no extra header, so
// the third entry is 0 and the content starts at byte 16.
std::vector<unsigned char> byteVector(const std::vector<unsigned char>& content) {
  std::vector<unsigned char> b(16 + content.size());
  const int32_t head[4] = {20001, 2, 0, static_cast<int32_t>(content.size())};
  std::memcpy(b.data(), head, 16);
  std::memcpy(b.data() + 16, content.data(), content.size());
  return b;
}

struct Matrix {
  int rows = 0, cols = 0;
  std::vector<float> values;
};
// Copies the values out, so the result outlives the block. The checks are EXPECT and not ASSERT
// because ASSERT needs a function that returns void; after a wrong magic the reading goes on.
Matrix readMatrix(const unsigned char* b) {
  Matrix m;
  EXPECT_EQ(kefBlock::readInt(b, 0), 20002);
  EXPECT_EQ(kefBlock::readInt(b, 4), 16);
  m.rows = kefBlock::readInt(b, 16);
  m.cols = kefBlock::readInt(b, 20);
  m.values.resize(static_cast<size_t>(m.rows) * m.cols);
  // The values start at 24, after the 16-byte header and the two integers for rows and columns.
  // They stay in block order, row by row.
  std::memcpy(m.values.data(), b + 24, 4 * m.values.size());
  return m;
}

// The text of a text vector: type code 256, the text and its NUL.
std::string readText(const unsigned char* b) {
  EXPECT_EQ(kefBlock::readInt(b, 0), 20001);
  EXPECT_EQ(kefBlock::readInt(b, 4), 256);
  // The stored length counts the NUL, so a text of 77 characters has 78 here.
  const int n = kefBlock::readInt(b, 12);
  EXPECT_GT(n, 0);
  EXPECT_EQ(b[16 + n - 1], 0) << "no NUL at the end";
  // The test on n keeps a length of 0 from becoming -1, which would turn into a huge size_t.
  return std::string(reinterpret_cast<const char*>(b + 16), static_cast<size_t>(n > 0 ? n - 1 : 0));
}

// Calls f, which returns a block or null; the registry afterwards holds what
// it held before plus that block, which is handed back as bytes and freed.
struct Result {
  std::vector<unsigned char> bytes;  // empty for null
  std::string out, err;
  // A block has at least its 16-byte header, so an empty byte vector can stand for null without
  // ambiguity.
  bool null() const { return bytes.empty(); }
};
template <class F>
Result run(F&& f) {
  // Taken before f runs, so the inputs of f must already be registered and must not be freed
  // inside f. Either would make the two listings differ.
  const std::string before = listing();
  unsigned char* block = nullptr;
  kefTest::Output o = kefTest::capture([&] { block = f(); });
  Result r{{}, o.out, o.err};
  if (block) {
    // The full length is the fixed header plus both byte counts. For a 2x2 matrix that is 16 + 8 +
    // 16 = 40.
    const int64_t size = 16 + kefBlock::readInt(block, 8) + kefBlock::readInt(block, 12);
    r.bytes.assign(block, block + size);
    // The bytes are copied first, as the block is gone after this call. It has to be freed before
    // the second listing, or the result itself would count as left over.
    jsdel_array(block);
  }
  EXPECT_EQ(listing(), before);
  return r;
}

// Turns null into a visible marker, so a failed export shows up as a text mismatch and readText is
// not handed the data pointer of an empty vector.
std::string textOf(const Result& r) { return r.null() ? std::string("<null>") : readText(r.bytes.data()); }

std::vector<float> identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// ---- Matrix texts -------------------------------------------------------

TEST(MatrixTextExports, WritesTheHeaderFormExactly) {
  unsigned char* m = hostBlock(matrixBytes({1, 0, 0, 1}, 2, 2));
  Result r = run([&] { return createMatrixTextFileWASM(m, "A", 0, 0); });
  jsdel_array(m);
  ASSERT_FALSE(r.null());
  // The blank after "matrix" and the one at the end of each row belong to the format and are
  // pinned here. The lines add up to 18 + 10 + 16 + 10 + 13 + 5 + 5 = 77 characters.
  const std::string expected =
      "#molvrMatrix File\n# name: A\n# type: matrix \n# rows: 2\n# columns: 2\n1 0 \n0 1 \n";
  EXPECT_EQ(readText(r.bytes.data()), expected);
  EXPECT_EQ(expected.size(), 77u);
  EXPECT_EQ(kefBlock::readInt(r.bytes.data(), 12), 78);  // 78 signed 8-bit elements
  EXPECT_EQ(r.out + r.err, "");
}

// Bare rows need both a 4x4 matrix and a flag of exactly 1. A 3x3 matrix with flag 1 and a 4x4
// matrix with flag 2 still get the header.
TEST(MatrixTextExports, LegacyFlagWritesBareRowsOnlyForAFourByFour) {
  struct Case {
    int n;
    int legacy;
    bool header;
  };
  for (Case c : {Case{4, 1, false}, Case{4, 0, true}, Case{3, 1, true}, Case{4, 2, true}}) {
    std::vector<float> values(static_cast<size_t>(c.n) * c.n, 0.0f);
    // Sets the diagonal of a row-by-row matrix. For n = 3 these are the indices 0, 4 and 8.
    for (int i = 0; i < c.n; i++) values[static_cast<size_t>(i) * c.n + i] = 1;
    unsigned char* m = hostBlock(matrixBytes(values, c.n, c.n));
    const std::string text = textOf(run([&] { return createMatrixTextFileWASM(m, "M", c.legacy, 0); }));
    jsdel_array(m);
    // rfind with position 0 can match at the very start alone, so this asks whether the text
    // begins with the header line.
    EXPECT_EQ(text.rfind("#molvrMatrix File\n", 0) == 0, c.header) << c.n << " legacy " << c.legacy;
    if (!c.header) EXPECT_EQ(text, "1 0 0 0 \n0 1 0 0 \n0 0 1 0 \n0 0 0 1 \n");
  }
}

TEST(MatrixTextExports, RandomMatricesRoundTripToFiveSignificantDigits) {
  // A fixed seed gives the same values on each run of the same library, so a failure can be
  // repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1000, 1000);
  std::uniform_real_distribution<float> exponent(-6, 6);
  for (int shape : {0, 1, 2}) {
    // The shapes are 4x4, 4x6 and 5x5. The 4x6 case would expose swapped rows and columns, which a
    // square matrix cannot show by its size.
    const int rows = shape == 0 ? 4 : 3 + shape, cols = shape == 0 ? 4 : 7 - shape;
    std::vector<float> values(static_cast<size_t>(rows) * cols);
    // The power of ten spreads the magnitudes up to about 1e9, so large and small numbers both
    // pass through the text.
    for (float& v : values) v = value(random) * std::pow(10.0f, exponent(random));
    // A negative zero has to come back as a zero. The tolerance for this value is 0, but -0 and 0
    // compare equal, so its sign is not tested.
    values[0] = -0.0f;
    unsigned char* m = hostBlock(matrixBytes(values, rows, cols));
    const std::string text = textOf(run([&] { return createMatrixTextFileWASM(m, "random", 0, 0); }));
    jsdel_array(m);
    Result back = run([&] { return parseMatrixTextFileWASM(text.c_str(), 0); });
    ASSERT_FALSE(back.null());
    const Matrix got = readMatrix(back.bytes.data());
    ASSERT_EQ(got.rows, rows);
    ASSERT_EQ(got.cols, cols);
    // Rounding to five significant digits moves a value by at most half a unit of the fifth digit.
    // The worst relative error is near 1.0000, where half of 0.0001 gives the factor 5e-5.
    for (size_t i = 0; i < values.size(); i++)
      EXPECT_NEAR(got.values[i], values[i], 5e-5 * std::fabs(values[i])) << text;
  }
}

// The rows field doubles as the expected outcome: 4 means the text is read as the identity, 1
// means it is refused and answered with a single zero. A fifth bare line is still tolerated, while
// six lines are refused.
TEST(MatrixTextExports, TextsTheReaderRefusesGiveTheOneByOneZeroMatrix) {
  const std::string identityRows = "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
  struct Case {
    const char* what;
    std::string text;
    int rows;
  };
  const std::vector<Case> cases = {
      {"empty", "", 1},
      {"four bare rows", identityRows, 4},
      {"a fifth line ignored", identityRows + "7 7 7 7\n", 4},
      {"six bare lines", identityRows + "7 7 7 7\n8 8 8 8\n", 1},
      {"not numbers", "#molvrMatrix File\n# name: x\n# type: matrix \n# rows: 1\n# columns: 2\n1 zz\n", 1},
  };
  for (const Case& c : cases) {
    Result r = run([&] { return parseMatrixTextFileWASM(c.text.c_str(), 0); });
    ASSERT_FALSE(r.null()) << c.what;
    const Matrix m = readMatrix(r.bytes.data());
    EXPECT_EQ(m.rows, c.rows) << c.what;
    if (c.rows == 1) {
      EXPECT_EQ(m.cols, 1) << c.what;
      EXPECT_EQ(m.values, std::vector<float>{0.0f}) << c.what;
    } else {
      EXPECT_EQ(m.values, identity4()) << c.what;
    }
    // A refusal is not reported as an error. Without debug the caller can recognise it just by the
    // 1x1 zero matrix.
    EXPECT_EQ(r.err, "") << c.what;
  }
  // With debug the refusal is announced, and on standard output, not on the error stream.
  Result debug = run([] { return parseMatrixTextFileWASM("", 1); });
  EXPECT_NE(debug.out.find("parse failed returning zero matrix\n"), std::string::npos) << debug.out;
}

// The line feed and the carriage return each become one blank, so "two\nlines\r" turns into "two
// lines " with a blank at its end. Left as it was, the line feed would cut the name line in two
// and put a stray line into the header.
TEST(MatrixTextExports, ANameWithLineBreaksIsWrittenOnOneLineAndReadsBack) {
  unsigned char* m = hostBlock(matrixBytes({1, 2, 3, 4, 5, 6}, 2, 3));
  const std::string text = textOf(run([&] { return createMatrixTextFileWASM(m, "two\nlines\r", 0, 0); }));
  jsdel_array(m);
  EXPECT_NE(text.find("# name: two lines \n# type: matrix \n"), std::string::npos) << text;
  // The temporary Result lives until the end of this full expression, and readMatrix copies the
  // values before that, so passing its data pointer is valid.
  const Matrix back = readMatrix(run([&] { return parseMatrixTextFileWASM(text.c_str(), 0); }).bytes.data());
  EXPECT_EQ(back.rows, 2);
  EXPECT_EQ(back.values, (std::vector<float>{1, 2, 3, 4, 5, 6}));
}

TEST(MatrixTextExports, NullAndUnreadableInputsGiveNullWithOneLine) {
  unsigned char* m = hostBlock(matrixBytes({1, 0, 0, 1}, 2, 2));
  // A matrix payload under magic 20003 without rows and columns. It is neither of the two kinds
  // the text export tries.
  unsigned char* image = hostBlock(matrixBytes({1, 0, 0, 1}, 2, 2, 20003));
  struct Case {
    const char* what;
    std::function<unsigned char*()> call;
  };
  const std::vector<Case> cases = {
      {"null matrix text", [] { return parseMatrixTextFileWASM(nullptr, 0); }},
      {"null name", [&] { return createMatrixTextFileWASM(m, nullptr, 0, 0); }},
      {"null matrix block", [] { return createMatrixTextFileWASM(nullptr, "A", 0, 0); }},
  };
  for (const Case& c : cases) {
    Result r = run(c.call);
    EXPECT_TRUE(r.null()) << c.what;
    // Counting line feeds checks that exactly one message was written, without fixing its wording.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
  }
  // A block of neither kind is tried as a matrix and as a vector; each says why not.
  Result image0 = run([&] { return createMatrixTextFileWASM(image, "A", 0, 0); });
  EXPECT_TRUE(image0.null());
  EXPECT_EQ(image0.err, "Invalid magic code 20002vs 20003\nInvalid magic code 20001vs 20003\n"
                        "Failed to deserialize matrix as vector\n");
  // Only with debug does the export add a line of its own.
  Result debug = run([&] { return createMatrixTextFileWASM(image, "A", 0, 1); });
  EXPECT_NE(debug.err.find("Failed to deserialize matrix pointer\n"), std::string::npos) << debug.err;
  // The lambdas above hold m and image by reference and use them when called, so both are freed
  // after the last run.
  jsdel_array(m);
  jsdel_array(image);
}

// ---- Combination texts --------------------------------------------------

std::shared_ptr<kefGridTransformation> randomGrid(std::mt19937& random, const std::string& name, float spacing,
                                                  float origin) {
  // A grid of 5x4x4 control points with a different spacing and origin on each axis, so a mix-up
  // of axes changes the result. Spacing 6 gives 6, 7.5 and 9; origin -3 gives -3, -2 and -5.
  auto grid = std::make_shared<kefGridTransformation>(name);
  const int dims[3] = {5, 4, 4};
  const float space[3] = {spacing, spacing * 1.25f, spacing * 1.5f};
  const float start[3] = {origin, origin + 1, origin - 2};
  grid->initializeGrid(dims, space, start, 1);
  std::uniform_real_distribution<float> d(-2.5f, 2.5f);
  std::vector<float> values(static_cast<size_t>(grid->getNumberOfDOF()));
  // The generator is passed by reference and moves on, so two grids made in a row get different
  // values.
  for (float& v : values) v = d(random);
  grid->setParameterVector(values);
  return grid;
}

// The block of any transformation, as a host would hold it (what writing
// it prints is not this test's business).
std::vector<unsigned char> blockOf(kefDataObject& object) {
  // Copies the serialized bytes and then releases the block that serialize() returned; the copy
  // has to come first. A test that needs a registered block passes these bytes to hostBlock().
  std::vector<unsigned char> bytes;
  kefTest::capture([&] {
    unsigned char* block = object.serialize();
    bytes.assign(block, block + object.getRawSize());
    kefMemoryManagement::release_memory(block, "test");
  });
  return bytes;
}

// Goes from object to block to text to block to object, then compares the linear part, the grid
// parameters and the mapping of points with the original.
TEST(ComboTextExports, CombinationsOfOneAndTwoGridsRoundTripThroughBothExports) {
  std::mt19937 random(11);
  for (int grids : {1, 2}) {
    kefComboTransformation combo("original");
    const float linear[4][4] = {{0.98f, -0.17f, 0.02f, 4.5f}, {0.17f, 0.97f, 0.1f, -3.25f},
                                {0.0f, -0.1f, 1.05f, 2.0f}, {0, 0, 0, 1}};
    combo.setInitialTransformation(linear);
    // The first grid has a base spacing of 6 and the second of 8, so two grids read back in the
    // wrong order would not match.
    for (int g = 0; g < grids; g++) combo.addTransformation(randomGrid(random, "g", 6.0f + 2 * g, -3.0f));
    unsigned char* block = hostBlock(blockOf(combo));
    Result written = run([&] { return createComboTransformationTextFileWASM(block, 0); });
    jsdel_array(block);
    const std::string text = textOf(written);
    // The number of grids selects the header line: one grid gives the "New" form, two give the
    // "Multi" form.
    EXPECT_EQ(text.rfind(grids == 1 ? "#molvrNewComboTransform File\n" : "#molvrMultiComboTransform File\n", 0), 0u)
        << text.substr(0, 80);

    Result parsed = run([&] { return parseComboTransformTextFileWASM(text.c_str(), 0); });
    ASSERT_FALSE(parsed.null());
    EXPECT_EQ(parsed.out, "\n\n") << "writing a combination block prints two empty lines";
    kefComboTransformation back("back");
    // Reads from the copy in the Result, because run() has already freed the block itself.
    ASSERT_TRUE(back.deSerialize(parsed.bytes.data()));
    // This has to stop the test on failure, since the loop below asks back for a grid at each
    // index up to this count.
    ASSERT_EQ(back.getNumberOfGridTransformations(), grids);
    float m[4][4];
    back.getInitialTransformation(m);
    // The relative part covers five significant digits in the text. The small constant keeps the
    // tolerance above 0 for the entries that are 0.
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) EXPECT_NEAR(m[i][j], linear[i][j], 5e-5f * std::fabs(linear[i][j]) + 1e-7f);
    for (int g = 0; g < grids; g++) {
      // The vectors get their full size before getParameterVector fills them. The sizes are
      // compared before the values, as the last loop indexes both with one counter.
      std::vector<float> want(static_cast<size_t>(combo.getGridTransformation(g)->getNumberOfDOF()));
      std::vector<float> got(static_cast<size_t>(back.getGridTransformation(g)->getNumberOfDOF()));
      ASSERT_EQ(got.size(), want.size());
      ASSERT_EQ(combo.getGridTransformation(g)->getParameterVector(want), 1);
      ASSERT_EQ(back.getGridTransformation(g)->getParameterVector(got), 1);
      for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], 5e-5f * std::fabs(want[i]) + 1e-7f);
    }
    // The read combination maps points as the original does.
    std::uniform_real_distribution<float> p(-5, 30);
    // The range from -5 to 30 reaches beyond the control points on both sides: on the first axis
    // the first grid starts at -3 and four steps of 6 end at 21. The tolerance is absolute and
    // wider than above, because the rounding errors of several parameters add up in one point.
    for (int i = 0; i < 20; i++) {
      const float x[3] = {p(random), p(random), p(random)};
      float a[3], b[3];
      combo.transformPoint(x, a);
      back.transformPoint(x, b);
      for (int c = 0; c < 3; c++) EXPECT_NEAR(a[c], b[c], 1e-3f);
    }
  }
}

// Both the empty text and one with an unknown header give a usable combination, not null, so a
// host cannot tell a refusal by the pointer.
TEST(ComboTextExports, ATextTheReaderRefusesGivesTheIdentityWithoutGrids) {
  for (const char* text : {"", "#someOtherTransform File\n1 2 3\n"}) {
    Result r = run([&] { return parseComboTransformTextFileWASM(text, 0); });
    // The 88 bytes equal the length of a 4x4 matrix block: 16 + 8 + 64. With no grids, nothing
    // follows them.
    ASSERT_EQ(r.bytes.size(), 108u) << text;  // 16 + 4 + the 88-byte linear part
    kefComboTransformation back("back");
    ASSERT_TRUE(back.deSerialize(r.bytes.data()));
    EXPECT_EQ(back.getNumberOfGridTransformations(), 0);
    float m[4][4];
    back.getInitialTransformation(m);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) EXPECT_EQ(m[i][j], i == j ? 1.0f : 0.0f);
  }
  Result debug = run([] { return parseComboTransformTextFileWASM("", 1); });
  EXPECT_NE(debug.out.find(" Parsed file for combo transformation status=0\n"), std::string::npos) << debug.out;
}

TEST(ComboTextExports, NullAndForeignInputsGiveNull) {
  Result nullText = run([] { return parseComboTransformTextFileWASM(nullptr, 0); });
  EXPECT_TRUE(nullText.null());
  EXPECT_EQ(std::count(nullText.err.begin(), nullText.err.end(), '\n'), 1) << nullText.err;
  Result nullBlock = run([] { return createComboTransformationTextFileWASM(nullptr, 0); });
  EXPECT_TRUE(nullBlock.null());
  EXPECT_EQ(std::count(nullBlock.err.begin(), nullBlock.err.end(), '\n'), 1) << nullBlock.err;
  // A well-formed block of another kind: the export has to refuse it by its type, not because it
  // is damaged.
  unsigned char* matrix = hostBlock(matrixBytes(identity4(), 4, 4));
  Result foreign = run([&] { return createComboTransformationTextFileWASM(matrix, 0); });
  jsdel_array(matrix);
  EXPECT_TRUE(foreign.null());
  EXPECT_NE(foreign.err.find("Failed to serialize ptr for combo\n"), std::string::npos) << foreign.err;
}

// ---- MAT-files ------------------------------------------------------------

// A MAT-file written by a reference tool: its path and its bytes.
struct ReferenceFile {
  std::string path;
  std::vector<unsigned char> bytes;
};
// Puts the path of a temporary file in place of each PATH in the script, runs it and reads the
// file back. The search restarts at the beginning after each replacement, so name must not contain
// PATH itself.
ReferenceFile referenceFile(const std::string& script, const std::string& name) {
  ReferenceFile file{kefTest::tempPath(name), {}};
  std::string s = script;
  for (size_t at; (at = s.find("PATH")) != std::string::npos;) s.replace(at, 4, file.path);
  kefTest::runPython(s);
  file.bytes = kefTest::readFile(file.path);
  return file;
}

// Uncompressed, since the reader skips compressed elements. The text comes first to test that the
// default choice passes over it; the others cover doubles, single precision and a 6x1 column.
const char* kScipyFile = R"(
import numpy as np, scipy.io
rng = np.random.default_rng(3)
scipy.io.savemat('PATH', {
    'a_text': np.array(['some text']),
    'first': rng.normal(size=(3, 4)),
    'single': rng.normal(size=(2, 5)).astype(np.float32),
    'column': np.arange(6.0).reshape(6, 1),
}, format='5', do_compression=False)
)";

// The reference values of one variable of a MAT-file, row by row.
std::vector<double> loadmat(const std::string& path, const std::string& name) {
  // Returns rows, columns and then the values, so a 3x4 matrix gives 14 numbers. ravel() goes row
  // by row like the block, although a MAT-file stores column after column. The values are rounded
  // to float32 as in the block, and repr keeps enough digits to restore them exactly.
  return kefTest::numbers(kefTest::runPython("import scipy.io, numpy as np\nm = scipy.io.loadmat('" + path +
                                             "')['" + name + "']\nprint(m.shape[0], m.shape[1], ' '.join("
                                             "repr(float(x)) for x in np.asarray(m, dtype=np.float32).ravel()))"));
}

// A failed ASSERT leaves just this helper; the calling test continues with its next line. The size
// checks come first because the loop takes its length from the block and indexes the reference
// with it.
void expectMatrix(const Result& r, const std::vector<double>& reference, const std::string& what) {
  ASSERT_FALSE(r.null()) << what << ": " << r.err;
  const Matrix m = readMatrix(r.bytes.data());
  ASSERT_GE(reference.size(), 2u);
  ASSERT_EQ(m.rows, reference[0]) << what;
  ASSERT_EQ(m.cols, reference[1]) << what;
  // Exact equality is possible because both sides are the same stored number rounded once to
  // float.
  for (size_t i = 0; i < m.values.size(); i++) EXPECT_EQ(m.values[i], static_cast<float>(reference[2 + i])) << what;
}

TEST(MatFileExport, ReadsScipyFilesByNameAndTheFirstMatrixByDefault) {
  QV_REQUIRE_PYTHON();
  const ReferenceFile file = referenceFile(kScipyFile, "scipy_export.mat");
  unsigned char* block = hostBlock(byteVector(file.bytes));
  struct Case {
    const char* json;
    const char* variable;
  };
  // The char array comes first in the file and is skipped.
  for (Case c : {Case{"{}", "first"}, Case{"{\"name\": \"first\"}", "first"}, Case{"{\"name\": \"single\"}", "single"},
                 Case{"{\"name\": \"column\"}", "column"}}) {
    Result r = run([&] { return parseMatlabV6WASM(block, c.json, 0); });
    expectMatrix(r, loadmat(file.path, c.variable), c.json);
    EXPECT_EQ(r.err, "") << c.json;
  }
  // A name that is not in the file gives null and does not fall back to the first matrix.
  Result missing = run([&] { return parseMatlabV6WASM(block, "{\"name\": \"absent\"}", 0); });
  EXPECT_TRUE(missing.null());
  Result debug = run([&] { return parseMatlabV6WASM(block, "{\"name\": \"single\"}", 1); });
  // The length in the message is that of the file content, without the 16-byte block header.
  EXPECT_NE(debug.out.find("\nLooking for matrix *single* in vector of length=" + std::to_string(file.bytes.size()) +
                           "\nOk=1\n"),
            std::string::npos)
      << debug.out;
  EXPECT_NE(debug.out.find("from parseMatlabV6"), std::string::npos) << debug.out;
  jsdel_array(block);
}

TEST(MatFileExport, SkipsACompressedElementInAFileOfTwoMatrices) {
  QV_REQUIRE_PYTHON();
  // A compressed file holds every variable compressed; one uncompressed
  // matrix appended after it is the only one the reader can use.
  const ReferenceFile compressed = referenceFile(
      "import numpy as np, scipy.io\nscipy.io.savemat('PATH', {'packed': np.ones((3, 3))}, do_compression=True)\n",
      "compressed.mat");
  const ReferenceFile plain = referenceFile(
      "import numpy as np, scipy.io\nscipy.io.savemat('PATH', {'a': np.eye(2) * 3, 'b': np.arange(4.0).reshape(1, 4)},"
      " format='5', do_compression=False)\n",
      "plain.mat");
  std::vector<unsigned char> both(compressed.bytes);
  // A MAT-file of this format starts with a 128-byte header and its elements follow one after
  // another. Without the second header the joined bytes read as one file with three variables.
  both.insert(both.end(), plain.bytes.begin() + 128, plain.bytes.end());  // without its 128-byte header
  unsigned char* block = hostBlock(byteVector(both));
  const std::string plainPath = plain.path;
  expectMatrix(run([&] { return parseMatlabV6WASM(block, "{}", 0); }), loadmat(plainPath, "a"), "first");
  expectMatrix(run([&] { return parseMatlabV6WASM(block, "{\"name\": \"b\"}", 0); }), loadmat(plainPath, "b"), "b");
  // Asking for the compressed variable by name gives null: it is skipped, not unpacked.
  EXPECT_TRUE(run([&] { return parseMatlabV6WASM(block, "{\"name\": \"packed\"}", 0); }).null());
  jsdel_array(block);
}

TEST(MatFileExport, ReadsOctaveFiles) {
  QV_REQUIRE_PYTHON();
  // The -v6 option makes Octave write without compression. The text s is saved first, so the
  // default choice has to pass over it to reach x.
  const std::string path = kefTest::tempPath("octave_export.mat");
  const std::string command = "octave --no-gui --no-window-system --quiet --eval \"x = [1 2 3; 4 5 6.5]; "
                              "y = single(magic(4)); s = 'skip me'; save('-v6', '" +
                              path + "', 's', 'x', 'y')\" >/dev/null 2>&1";
  // A nonzero status, as when the octave command does not exist, skips the test and does not fail
  // it.
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no GNU Octave";
  unsigned char* block = hostBlock(byteVector(kefTest::readFile(path)));
  expectMatrix(run([&] { return parseMatlabV6WASM(block, "{}", 0); }), loadmat(path, "x"), "first");
  expectMatrix(run([&] { return parseMatlabV6WASM(block, "{\"name\": \"y\"}", 0); }), loadmat(path, "y"), "y");
  jsdel_array(block);
}

TEST(MatFileExport, RefusalsAndTheirLines) {
  unsigned char* matrix = hostBlock(matrixBytes(identity4(), 4, 4));
  // A matrix block where a vector of file bytes is expected. The error text is compared in full,
  // so the order of the two lines counts.
  Result notVector = run([&] { return parseMatlabV6WASM(matrix, "{}", 0); });
  EXPECT_TRUE(notVector.null());
  EXPECT_EQ(notVector.err, "Invalid magic code 20001vs 20002\nFailed to deserialize vector from mat stuff\n");
  Result badJson = run([&] { return parseMatlabV6WASM(matrix, "{\"name\": ", 0); });
  EXPECT_TRUE(badJson.null());
  // The message repeats the JSON text as it was given. It is searched for and not compared, so the
  // parser may print lines of its own as well.
  EXPECT_NE(badJson.err.find("Failed to parse{\"name\": \n"), std::string::npos) << badJson.err;
  Result nullText = run([&] { return parseMatlabV6WASM(matrix, nullptr, 0); });
  EXPECT_TRUE(nullText.null());
  EXPECT_EQ(std::count(nullText.err.begin(), nullText.err.end(), '\n'), 1) << nullText.err;
  Result nullBlock = run([] { return parseMatlabV6WASM(nullptr, "{}", 0); });
  EXPECT_TRUE(nullBlock.null());
  EXPECT_EQ(std::count(nullBlock.err.begin(), nullBlock.err.end(), '\n'), 1) << nullBlock.err;
  // Bytes that are no MAT-file: nothing found.
  unsigned char* junk = hostBlock(byteVector(std::vector<unsigned char>(300, 7)));
  EXPECT_TRUE(run([&] { return parseMatlabV6WASM(junk, "{}", 0); }).null());
  jsdel_array(junk);
  jsdel_array(matrix);
}

// ---- NIfTI-1 quaternion ---------------------------------------------------

std::vector<float> quaternionOf(const std::vector<float>& m16) {
  unsigned char* m = hostBlock(matrixBytes(m16, 4, 4));
  Result r = run([&] { return niftiMat44ToQuaternionWASM(m, 0); });
  jsdel_array(m);
  if (r.null()) return {};
  const Matrix q = readMatrix(r.bytes.data());
  EXPECT_EQ(q.rows, 10);
  EXPECT_EQ(q.cols, 1);
  return q.values;
}

TEST(QuaternionExport, IdentityGivesZeroRotationUnitSpacingAndPositiveQfac) {
  EXPECT_EQ(quaternionOf(identity4()), (std::vector<float>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST(QuaternionExport, RigidAndScaledMatricesAgreeWithNibabel) {
  QV_REQUIRE_PYTHON();
  // Random rotations with scales, about half of them mirrored.
  const std::string out = kefTest::runPython(R"(
import numpy as np, nibabel as nib
from scipy.spatial.transform import Rotation
rng = np.random.default_rng(5)
for i in range(12):
    R = Rotation.from_rotvec(rng.normal(size=3)).as_matrix()
    s = rng.uniform(0.5, 3.0, size=3)
    if i % 2: s[2] = -s[2]
    A = np.eye(4); A[:3, :3] = R * s; A[:3, 3] = rng.uniform(-100, 100, size=3)
    A = A.astype(np.float32).astype(np.float64)
    h = nib.Nifti1Header(); h.set_qform(A, code=1)
    q = [h['quatern_b'], h['quatern_c'], h['quatern_d'], h['qoffset_x'], h['qoffset_y'], h['qoffset_z'],
         h['pixdim'][1], h['pixdim'][2], h['pixdim'][3], h['pixdim'][0]]
    print(' '.join(repr(float(v)) for v in list(A.ravel()) + q))
)");
  const std::vector<double> v = kefTest::numbers(out);
  // Each of the 12 lines holds 16 matrix entries and 10 expected parameters, 26 numbers in a row.
  // The total is checked before the offsets below rely on it.
  ASSERT_EQ(v.size(), 12u * 26);
  for (size_t i = 0; i < 12; i++) {
    // The script rounded the matrix to float32 before giving it to nibabel, so this conversion
    // loses nothing and both sides start from the same numbers.
    std::vector<float> m(v.begin() + i * 26, v.begin() + i * 26 + 16);
    const std::vector<float> got = quaternionOf(m);
    ASSERT_EQ(got.size(), 10u);
    // The quaternion and its negation are the same rotation.
    const double sign = (got[0] * v[i * 26 + 16] + got[1] * v[i * 26 + 17] + got[2] * v[i * 26 + 18]) < 0 ? -1 : 1;
    for (int k = 0; k < 10; k++) {
      const double want = v[i * 26 + 16 + k] * (k < 3 ? sign : 1);
      // The error limit is absolute up to 1 and relative above it: an offset of 100 may differ by
      // 1e-3, a quaternion component by 1e-5.
      EXPECT_NEAR(got[k], want, 1e-5 * std::max(1.0, std::fabs(want))) << "matrix " << i << " parameter " << k;
    }
  }
}

TEST(QuaternionExport, AVectorBlockOrAMissingBlockGivesNullWithOneLine) {
  // Sixteen values as a 4x4 matrix has, but marked as a vector. The right amount of data must not
  // be enough to be accepted.
  unsigned char* vector = hostBlock(matrixBytes({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 16, 1, 20001));
  // The cast gives both list elements the same type; a bare nullptr would keep the compiler from
  // deducing the type of the list.
  for (unsigned char* block : {vector, static_cast<unsigned char*>(nullptr)}) {
    Result r = run([&] { return niftiMat44ToQuaternionWASM(block, 0); });
    EXPECT_TRUE(r.null());
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  jsdel_array(vector);
}

// ---- Displacement fields ----------------------------------------------------

struct Field {
  int dims[5];
  float spacing[5];
  std::vector<float> values;
};
// The sizes start at 16, the spacings at 36 and the values at 56, that is 16 + 20 + 20. A 7x5x3
// field with three components has 315 floats, so its block is 56 + 1260 = 1316 bytes long.
Field readField(const Result& r) {
  Field f{};
  const unsigned char* b = r.bytes.data();
  EXPECT_EQ(kefBlock::readInt(b, 0), 20003);
  EXPECT_EQ(kefBlock::readInt(b, 4), 16);
  for (int i = 0; i < 5; i++) f.dims[i] = kefBlock::readInt(b, 16 + 4 * i);
  for (int i = 0; i < 5; i++) f.spacing[i] = kefBlock::readFloat(b, 36 + 4 * i);
  f.values.resize((r.bytes.size() - 56) / 4);
  std::memcpy(f.values.data(), b + 56, 4 * f.values.size());
  return f;
}

TEST(DisplacementFieldExport, AnAffineMatrixAgreesWithNumpy) {
  QV_REQUIRE_PYTHON();
  // Rows of an affine matrix with an offset in the last column. No two spatial axes behave alike,
  // so a transposed matrix or swapped axes would show.
  const std::vector<float> A = {1.02f, -0.1f, 0.05f, 3.5f, 0.12f, 0.97f, -0.2f, -2.0f, 0.0f, 0.15f, 1.1f, 1.25f,
                                0, 0, 0, 1};
  unsigned char* m = hostBlock(matrixBytes(A, 4, 4));
  Result r = run([&] {
    return computeDisplacementFieldWASM(m, "{\"dimensions\": [7, 5, 3], \"spacing\": [1.5, 2, 2.5]}", 0);
  });
  jsdel_array(m);
  ASSERT_FALSE(r.null()) << r.err;
  const Field f = readField(r);
  EXPECT_EQ(std::vector<int>(f.dims, f.dims + 5), (std::vector<int>{7, 5, 3, 3, 1}));
  EXPECT_EQ(std::vector<float>(f.spacing, f.spacing + 5), (std::vector<float>{1.5f, 2, 2.5f, 1, 1}));
  // The reference is A p - p with p = index times spacing. Voxel (1, 0, 0) lies at (1.5, 0, 0) and
  // gives 1.02 * 1.5 + 3.5 - 1.5 = 3.53 at index 1, then -1.82 at 106 and 1.25 at 211, as one
  // component fills 105 values. The 'ij' grid over k, j, i makes i run fastest, as in the block.
  const std::vector<double> want = kefTest::numbers(kefTest::runPython(
      "import numpy as np\nA = np.array(" + kefTest::pyList(std::vector<double>(A.begin(), A.end())) +
      ", dtype=np.float32).reshape(4, 4).astype(np.float64)\n"
      "k, j, i = np.meshgrid(np.arange(3), np.arange(5), np.arange(7), indexing='ij')\n"
      "p = np.stack([i * 1.5, j * 2.0, k * 2.5, np.ones_like(i, dtype=float)]).reshape(4, -1)\n"
      "d = (A @ p - p)[:3]\nprint(' '.join(repr(float(x)) for x in d.ravel()))\n"));
  ASSERT_EQ(want.size(), f.values.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(f.values[i], want[i], 2e-5 * std::max(1.0, std::fabs(want[i])));
}

TEST(DisplacementFieldExport, IdentityDefaultsAndATranslation) {
  unsigned char* identity = hostBlock(matrixBytes(identity4(), 4, 4));
  // An empty JSON object selects the default size of 64x64x64, so the result has 786432 values.
  Result r = run([&] { return computeDisplacementFieldWASM(identity, "{}", 0); });
  const Field f = readField(r);
  EXPECT_EQ(std::vector<int>(f.dims, f.dims + 5), (std::vector<int>{64, 64, 64, 3, 1}));
  EXPECT_EQ(f.values, std::vector<float>(64 * 64 * 64 * 3, 0.0f));
  jsdel_array(identity);

  unsigned char* shift = hostBlock(matrixBytes({1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}, 4, 4));
  const Field t = readField(run([&] { return computeDisplacementFieldWASM(shift, "{\"dimensions\": [4, 3, 2]}", 0); }));
  // The field holds one whole component after another, 4 * 3 * 2 = 24 voxels each. The translation
  // (1, 2, 3) therefore gives 24 ones, 24 twos and 24 threes.
  for (int c = 0; c < 3; c++)
    for (int v = 0; v < 24; v++) EXPECT_EQ(t.values[c * 24 + v], static_cast<float>(c + 1));
  Result debug = run([&] {
    return computeDisplacementFieldWASM(shift, "{\"dimensions\": [4, 3, 2], \"spacing\": [0.5, 1, 2]}", 1);
  });
  EXPECT_EQ(debug.out.rfind("_____ Beginning computeDisplacementFieldJSON\n", 0), 0u) << debug.out;
  EXPECT_NE(debug.out.find("from computeDisplacementField"), std::string::npos) << debug.out;
  // The debug text includes one sample point; the translation by (1, 2, 3) takes (20, 20, 20) to
  // (21, 22, 23).
  EXPECT_NE(debug.out.find("Computing Displacement Field dim=4,3,2  spa=0.5,1,2 with kefMatrixTransformation\n"
                           "Mapping kefMatrixTransformation (20,20,20) -> 21, 22, 23\n"),
            std::string::npos)
      << debug.out;
  jsdel_array(shift);
}

// The field computed from a block must match what the original object does with each point. This
// tests the recognition of the three block kinds as well as their reading.
TEST(DisplacementFieldExport, GridComboAndCollectionBlocksAgreeWithTheirOwnMapping) {
  std::mt19937 random(23);
  auto grid = randomGrid(random, "grid", 4.0f, -2.0f);
  kefComboTransformation combo("combo");
  const float linear[4][4] = {{1, 0.1f, 0, 2}, {-0.1f, 1, 0, -1}, {0, 0, 1, 0.5f}, {0, 0, 0, 1}};
  combo.setInitialTransformation(linear);
  combo.addTransformation(randomGrid(random, "g2", 5.0f, -1.0f));
  kefTransformationCollection collection("collection");
  auto shift = std::make_shared<kefMatrixTransformation>("shift");
  const float translation[4][4] = {{1, 0, 0, -3}, {0, 1, 0, 1.5f}, {0, 0, 1, 2}, {0, 0, 0, 1}};
  shift->setMatrix(translation);
  collection.addTransformation(grid);
  collection.addTransformation(shift);
  // The raw pointers refer to objects declared earlier in this test, so they stay valid as long as
  // this list.
  std::vector<std::pair<kefAbstractTransformation*, std::vector<unsigned char>>> kinds;
  kinds.emplace_back(grid.get(), blockOf(*grid));
  kinds.emplace_back(&combo, blockOf(combo));
  kinds.emplace_back(&collection, blockOf(collection));
  for (auto& [xform, bytes] : kinds) {
    unsigned char* block = hostBlock(bytes);
    Result r = run([&] {
      return computeDisplacementFieldWASM(block, "{\"dimensions\": [6, 5, 4], \"spacing\": [2, 2.5, 3]}", 0);
    });
    jsdel_array(block);
    ASSERT_FALSE(r.null()) << xform->getClassName() << ": " << r.err;
    const Field f = readField(r);
    for (int k = 0; k < 4; k++)
      for (int j = 0; j < 5; j++)
        for (int i = 0; i < 6; i++) {
          const float p[3] = {i * 2.0f, j * 2.5f, k * 3.0f};
          float q[3];
          xform->transformPoint(p, q);
          // The index runs over i first, then j, then k. For i = 1, j = 2, k = 3 it is 1 + 6 * (2
          // + 15) = 103, and component c adds c times the 120 voxels.
          const int v = i + 6 * (j + 5 * k);
          // EXPECT_FLOAT_EQ allows a difference of four units in the last place, so the
          // subtraction is compared almost exactly.
          for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(f.values[c * 120 + v], q[c] - p[c]) << xform->getClassName();
        }
  }
}

TEST(DisplacementFieldExport, RefusalsGiveNullWithTheirLine) {
  unsigned char* identity = hostBlock(matrixBytes(identity4(), 4, 4));
  unsigned char* notMatrix = hostBlock(matrixBytes({1, 2, 3}, 3, 1, 20001));
  struct Case {
    const char* what;
    unsigned char* block;
    const char* json;
    const char* line;
  };
  // The oversized case asks for 8e18 voxels. That still fits a signed 64-bit integer, but three
  // components for each would not, so a plain product could not be relied on to detect it.
  for (Case c : {Case{"no kind accepts it", notMatrix, "{}", "Failed to deserialize transformation \n"},
                 Case{"null block", nullptr, "{}", "Failed to deserialize transformation \n"},
                 Case{"zero dimension", identity, "{\"dimensions\": [4, 0, 2]}", "dimensions must be at least 1"},
                 Case{"negative dimension", identity, "{\"dimensions\": [-4, 3, 2]}", "dimensions must be at least 1"},
                 Case{"too many voxels", identity, "{\"dimensions\": [2000000, 2000000, 2000000]}", ""},
                 Case{"bad json", identity, "[1, 2]", "Object Expected"},
                 Case{"null json", identity, nullptr, "null JSON text"}}) {
    Result r = run([&] { return computeDisplacementFieldWASM(c.block, c.json, 0); });
    EXPECT_TRUE(r.null()) << c.what;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.what << ": " << r.err;
    // The count of one line holds for the identity block, which is accepted as a matrix. The other
    // two cases are excluded, because further lines may come before the final message there.
    if (c.block == identity)
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
  }
  // The cases share both blocks, so they are freed after the loop and not inside it.
  jsdel_array(identity);
  jsdel_array(notMatrix);
}

}  // namespace
