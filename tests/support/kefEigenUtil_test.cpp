// The dense-matrix bridge: blocks in and out, products and least squares
// checked against numpy.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "common/kefTestUtil.h"
#include "core/kefMemoryManagement.h"
#include "support/kefEigenUtil.h"

namespace {

// The seed alone fixes the numbers: a given size and seed give the same matrix on each call, so
// tests can name their inputs by seed. Entries are drawn row by row, and changing the loop order
// would change every matrix with more than one row and column.
Eigen::MatrixXf randomMatrix(int rows, int cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  Eigen::MatrixXf m(rows, cols);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) m(i, j) = u(gen);
  return m;
}

// numpy literal of a matrix, row by row.
std::string pyMatrix(const Eigen::MatrixXf& m) {
  std::ostringstream s;
  // Nine significant digits are enough to restore any float exactly, so numpy starts from the very
  // values the C++ side multiplies.
  s.precision(9);
  s << "np.array([";
  for (int i = 0; i < m.rows(); i++) {
    s << "[";
    for (int j = 0; j < m.cols(); j++) s << (j ? "," : "") << m(i, j);
    s << "],";
  }
  // The reshape keeps the shape where the brackets cannot: a matrix of 0 rows prints as an empty
  // list and still becomes 0 by n. With float64 numpy works in double, so its rounding is far
  // below the tolerances used here.
  s << "], dtype=np.float64).reshape(" << m.rows() << "," << m.cols() << ")";
  return s.str();
}

// Values printed by numpy, in row-major order.
void expectNear(const Eigen::MatrixXf& m, const std::vector<double>& reference, double tolerance) {
  // Guards the indexing into reference below. A failed ASSERT leaves only this helper, and the
  // calling test goes on with its next line.
  ASSERT_EQ(static_cast<size_t>(m.size()), reference.size());
  for (int i = 0; i < m.rows(); i++)
    for (int j = 0; j < m.cols(); j++)
      EXPECT_NEAR(m(i, j), reference[i * m.cols() + j], tolerance) << "at " << i << "," << j;
}

// The caller keeps the returned object in a variable for as long as it uses the pointer from
// getRawData().
std::unique_ptr<kefSimpleMatrix<float>> floatMatrix(const Eigen::MatrixXf& m) {
  return kefEigenUtil::createSimpleMatrix(m, "input");
}

}  // namespace

// With no block the call answers 2, which callers can tell from 1 (read) and 0 (refused). The
// requested length 5 and value 1.0f then shape the output.
TEST(EigenBridgeRead, NullVectorBlockTakesDefaults) {
  kefSimpleVector<float> v("weights");
  Eigen::VectorXf out;
  EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenVector(&v, nullptr, out, 5, 1.0f, 1), 2);
  EXPECT_EQ(out, Eigen::VectorXf::Ones(5));

  // A default length of 0 means there is nothing to fill in: the answer is still 2, but the old
  // two entries stay as they were.
  Eigen::VectorXf untouched = Eigen::VectorXf::Constant(2, 7.0f);
  EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenVector(&v, nullptr, untouched, 0, 1.0f, 1), 2);
  EXPECT_EQ(untouched, Eigen::VectorXf::Constant(2, 7.0f));
}

// Three blocks go through the same call: a real vector (1), a matrix of one column that is taken
// as a vector (1), and a matrix of two columns that is refused (0).
TEST(EigenBridgeRead, VectorBlockAndItsFallbacks) {
  Eigen::VectorXf values(3);
  values << 1.5f, -2.0f, 4.0f;
  auto vectorBlock = kefEigenUtil::createSimpleVector(values, "v");
  auto columnBlock = floatMatrix(values);
  auto twoColumns = floatMatrix(Eigen::MatrixXf::Ones(3, 2));

  kefSimpleVector<float> v("v");
  Eigen::VectorXf out;
  auto r = kefTest::capture([&] {
    EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenVector(&v, vectorBlock->getRawData(), out, 0,
                                                           0.0f, 1),
              1);
  });
  // This line comes with a last argument of 1. The fallback line further down is printed although
  // that argument is 0 there.
  EXPECT_EQ(r.out, "Using external vector \n");
  EXPECT_EQ(out, values);

  kefSimpleVector<float> v2("v2");
  Eigen::VectorXf fromColumn;
  r = kefTest::capture([&] {
    EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenVector(&v2, columnBlock->getRawData(),
                                                           fromColumn, 0, 0.0f, 0),
              1);
  });
  // The matrix block is linked as a matrix at once: no refusal line from a
  // vector link that could not succeed.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "wasm- Deserializing vector from single-column matrix.\n");
  EXPECT_EQ(fromColumn, values);

  // A 3x2 matrix has no single column to take, so the call answers 0 and the earlier content of
  // the output, one entry of 9, must survive.
  kefSimpleVector<float> v3("v3");
  Eigen::VectorXf kept = Eigen::VectorXf::Constant(1, 9.0f);
  r = kefTest::capture([&] {
    EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenVector(&v3, twoColumns->getRawData(), kept, 0,
                                                           0.0f, 0),
              0);
  });
  EXPECT_NE(r.err.find("Failed to deserialize vector multi-col matrix provided.\n"),
            std::string::npos);
  EXPECT_EQ(kept, Eigen::VectorXf::Constant(1, 9.0f));
}

// Mirrors the vector test: a matrix block is read directly, a vector block becomes a matrix of one
// column, and a null or foreign block is refused.
TEST(EigenBridgeRead, MatrixBlockAndItsFallbacks) {
  Eigen::MatrixXf m(2, 3);
  m << 1, 2, 3, 4, 5, 6;
  auto block = floatMatrix(m);
  kefSimpleMatrix<float> mat("m");
  Eigen::MatrixXf out;
  auto r = kefTest::capture(
      [&] { EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenMatrix(&mat, block->getRawData(), out, 1), 1); });
  EXPECT_EQ(r.out, "Using external matrix \n");
  EXPECT_EQ(out, m);

  // Four values must come out as a 4x1 matrix, not 1x4; the comparison with MatrixXf(values) below
  // fixes that orientation.
  Eigen::VectorXf values(4);
  values << 1, 2, 3, 4;
  auto vectorBlock = kefEigenUtil::createSimpleVector(values, "v");
  kefSimpleMatrix<float> mat2("m2");
  r = kefTest::capture([&] {
    EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenMatrix(&mat2, vectorBlock->getRawData(), out, 0), 1);
  });
  EXPECT_EQ(r.out, "wasm- Deserializing matrix from vector.\n");
  EXPECT_EQ(r.err, "") << "an accepted vector block is no refusal";
  EXPECT_EQ(out, Eigen::MatrixXf(values));

  // Unlike the vector call, the matrix call has no defaults to fall back on, so a null block is a
  // failure (0) and not a 2.
  r = kefTest::capture(
      [&] { EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenMatrix(&mat2, nullptr, out, 0), 0); });
  EXPECT_EQ(r.err, "Failed to deserialize matrix\n");

  // An image block is neither matrix nor vector. Both ways in fail, and the message checked is the
  // one from the second attempt, the vector.
  auto image = std::make_unique<kefSimpleImage<float>>("img");
  int d[5] = {1, 1, 1, 1, 1};
  float s[5] = {1, 1, 1, 1, 1};
  image->allocate(d, s);
  r = kefTest::capture([&] {
    EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenMatrix(&mat2, image->getRawData(), out, 0), 0);
  });
  EXPECT_NE(r.err.find("Failed to deserialize matrix as vector\n"), std::string::npos);
  // The output still holds the 4x1 matrix of the vector case, so neither the null block nor the
  // image has touched it.
  EXPECT_EQ(out, Eigen::MatrixXf(values));
}

// A host may hand the block over at any address inside a buffer: each of
// the four ways in (the fallbacks included) reads the same values and
// prints the same lines there as at an aligned one, and nothing stays
// registered once the objects are gone.
TEST(EigenBridgeRead, BlocksAtOddAddressesReadAlike) {
  Eigen::MatrixXf m(2, 3);
  m << 1, -2, 3, 4.5f, 5, 6;
  Eigen::VectorXf column(3);
  column << 7, 8, 9;
  // Taking the object by value keeps it alive until its bytes are copied. The vectors therefore no
  // longer depend on any block and can be placed again for each offset.
  auto bytesOf = [](auto object) {
    const unsigned char* raw = object->getRawData();
    return std::vector<unsigned char>(raw, raw + object->getRawSize());
  };
  const std::vector<unsigned char> matrixBytes = bytesOf(kefEigenUtil::createSimpleMatrix(m, "m"));
  const std::vector<unsigned char> vectorBytes = bytesOf(kefEigenUtil::createSimpleVector(column, "v"));
  const std::vector<unsigned char> columnBytes =
      bytesOf(kefEigenUtil::createSimpleMatrix(Eigen::MatrixXf(column), "c"));
  // Holds the printed lines of the pass at offset 0, which the passes at offsets 1 to 3 are
  // compared with.
  kefTest::Output atZero;
  // The loads are of four-byte values, so four successive byte offsets cover each distance from a
  // four-byte boundary.
  for (size_t offset = 0; offset < 4; offset++) {
    auto place = [&](const std::vector<unsigned char>& block) {
      unsigned char* buffer = kefMemoryManagement::allocate_memory(
          static_cast<int64_t>(offset + block.size()), "js_array", "js_alloc", nullptr);
      std::memcpy(buffer + offset, block.data(), block.size());
      return buffer;
    };
    unsigned char* buffers[3] = {place(matrixBytes), place(vectorBytes), place(columnBytes)};
    // Counted after the three buffers are placed, so the comparison further down sees only what
    // the calls themselves leave registered.
    const int64_t blocks = kefMemoryManagement::numberOfBlocks();
    Eigen::MatrixXf outMatrix, fromVector;
    Eigen::VectorXf outVector, fromColumn;
    const kefTest::Output r = kefTest::capture([&] {
      // The objects live inside the lambda and are destroyed when it ends. Declared outside it,
      // whatever they hold would still be there when the blocks are counted.
      kefSimpleMatrix<float> a("a"), b("b");
      kefSimpleVector<float> c("c"), d("d");
      EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenMatrix(&a, buffers[0] + offset, outMatrix, 0), 1);
      EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenMatrix(&b, buffers[1] + offset, fromVector, 0), 1);
      EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenVector(&c, buffers[1] + offset, outVector, 0, 0, 0), 1);
      EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenVector(&d, buffers[2] + offset, fromColumn, 0, 0, 0), 1);
    });
    if (offset == 0) atZero = r;
    EXPECT_EQ(r.err, atZero.err) << offset;
    EXPECT_EQ(r.out, atZero.out) << offset;
    EXPECT_EQ(outMatrix, m) << offset;
    EXPECT_EQ(fromVector, Eigen::MatrixXf(column)) << offset;
    EXPECT_EQ(outVector, column) << offset;
    EXPECT_EQ(fromColumn, column) << offset;
    EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), blocks) << offset;
    // The buffers belong to the test, and they are released only after the objects that read from
    // them are gone.
    for (unsigned char* buffer : buffers) kefMemoryManagement::release_memory(buffer, "js_del");
  }
}

// A block of doubles is accepted for a float matrix: the double 0.1 must arrive as the nearest
// float, 0.1f. For 1e300, which is beyond the range of float, only the result and the 1x2 shape
// are checked.
TEST(EigenBridgeRead, DoubleMatrixBlockIsRoundedToFloat) {
  kefSimpleMatrix<double> dm("dm");
  dm.allocate(1, 2);
  dm.getData()[0] = 0.1;
  dm.getData()[1] = 1e300;
  kefSimpleMatrix<float> mat("m");
  Eigen::MatrixXf out;
  EXPECT_EQ(kefEigenUtil::deserializeAndMapToEigenMatrix(&mat, dm.getRawData(), out, 0), 1);
  ASSERT_EQ(out.rows(), 1);
  ASSERT_EQ(out.cols(), 2);
  EXPECT_EQ(out(0, 0), 0.1f);
}

// Eigen stores a MatrixXf column by column, so a plain memory copy would give 1, 4, 2, 5, 3, 6.
// Finding 1 to 6 in order shows that the block is written row by row.
TEST(EigenBridgeWrite, SerializeAndReturnIsRowMajorAndUnowned) {
  Eigen::MatrixXf m(2, 3);
  m << 1, 2, 3, 4, 5, 6;
  unsigned char* block = kefEigenUtil::serializeAndReturn(m, "roi_matrix");
  ASSERT_NE(block, nullptr);
  // 16 bytes of header, 8 for the two dimensions and 24 for six floats: 48 in all.
  EXPECT_EQ(kefMemoryManagement::registeredSize(block), 16 + 8 + 24);
  EXPECT_EQ(kefBlock::readInt(block, 0), kefBlock::MATRIX_MAGIC);
  EXPECT_EQ(kefBlock::readInt(block, 4), 16);
  EXPECT_EQ(kefBlock::readInt(block, 8), 8);
  EXPECT_EQ(kefBlock::readInt(block, 12), 24);
  EXPECT_EQ(kefBlock::readInt(block, 16), 2);
  EXPECT_EQ(kefBlock::readInt(block, 20), 3);
  // The data start after header and dimensions, at 16 + 8 = 24: k = 0 reads byte 24 and expects 1,
  // k = 5 reads byte 44 and expects 6.
  for (int k = 0; k < 6; k++) EXPECT_EQ(kefBlock::readFloat(block, 24 + 4 * k), float(k + 1));
  // No object owns the returned block, so the caller has to release it.
  kefMemoryManagement::release_memory(block, "test");
}

// A 4x4x2 image with 3 frames has 32 voxels per frame and becomes a 3x32 matrix, one row per
// frame.
TEST(EigenBridgeWrite, ImageFramesBecomeRows) {
  kefSimpleImage<float> image("img");
  int d[5] = {4, 4, 2, 3, 1};
  float s[5] = {1, 1, 1, 1, 1};
  image.allocate(d, s);
  // Each voxel holds its own index, so a matrix entry tells where it came from: row 2, column 5
  // must be voxel 2 * 32 + 5 = 69, and the last entry of row 1 must be 63.
  for (int64_t k = 0; k < image.getLength(); k++) image.getData()[k] = static_cast<float>(k);
  Eigen::MatrixXf m = kefEigenUtil::mapImageToEigenMatrix(&image);
  ASSERT_EQ(m.rows(), 3);
  ASSERT_EQ(m.cols(), 32);
  EXPECT_EQ(m(2, 5), 2 * 32 + 5);
  EXPECT_EQ(m(1, 31), 63);
}

// Both helpers start from ones and a different size, so an old value that survived the resize
// would show. The matrix shape is given as rows, then columns.
TEST(EigenBridgeWrite, ResizeZero) {
  Eigen::VectorXf v = Eigen::VectorXf::Ones(3);
  kefEigenUtil::resizeZeroVector(v, 4);
  EXPECT_EQ(v, Eigen::VectorXf::Zero(4));
  Eigen::MatrixXf m = Eigen::MatrixXf::Ones(2, 2);
  const int shape[2] = {3, 1};
  kefEigenUtil::resizeZeroMatrix(m, shape);
  EXPECT_EQ(m, Eigen::MatrixXf::Zero(3, 1));
  int dims[2];
  kefEigenUtil::getMatrixDimensions(m, dims);
  EXPECT_EQ(dims[0], 3);
  EXPECT_EQ(dims[1], 1);
}

TEST(EigenBridgeProducts, AgreeWithNumpy) {
  QV_REQUIRE_PYTHON();
  const Eigen::MatrixXf A = randomMatrix(5, 7, 1), B = randomMatrix(7, 4, 2),
                        C = randomMatrix(4, 3, 3);
  const Eigen::VectorXf x = randomMatrix(7, 1, 4);
  // The script prints one line per product in the order of the tuple, and the three getline calls
  // below rely on that order. ravel() lists entries row by row, as expectNear reads them.
  const std::string ref = kefTest::runPython(
      "import numpy as np\nA=" + pyMatrix(A) + "\nB=" + pyMatrix(B) + "\nC=" + pyMatrix(C) +
      "\nx=" + pyMatrix(x) + "\nfor r in (A@B, A@B@C, A@x):\n print(list(r.ravel()))\n");
  std::istringstream lines(ref);
  std::string ab, abc, ax;
  std::getline(lines, ab);
  std::getline(lines, abc);
  std::getline(lines, ax);

  // Starts empty and is used for both products, so the call has to size it itself: first 5x4, then
  // 5x3.
  Eigen::MatrixXf out;
  EXPECT_EQ(kefEigenUtil::inPlaceMultiply(A, B, out), 1);
  expectNear(out, kefTest::numbers(ab), 1e-5);
  EXPECT_EQ(kefEigenUtil::inPlaceMultiply3(A, B, C, out), 1);
  expectNear(out, kefTest::numbers(abc), 1e-4);
  // Has to have one entry per row of A before the call; the vector product refuses an output of
  // another length, as SizeMismatches shows.
  Eigen::VectorXf y(5);
  EXPECT_EQ(kefEigenUtil::inPlaceMultiplyMV(A, x, y), 1);
  expectNear(y, kefTest::numbers(ax), 1e-5);
}

TEST(EigenBridgeProducts, OutputMayBeAnInput) {
  Eigen::MatrixXf A = randomMatrix(3, 3, 5);
  const Eigen::MatrixXf B = randomMatrix(3, 3, 6);
  // Computed before the call because A is both input and output and is overwritten. Writing
  // results straight into A would spoil entries that later sums still need.
  const Eigen::MatrixXf expected = (A * B).eval();
  EXPECT_EQ(kefEigenUtil::inPlaceMultiply(A, B, A), 1);
  EXPECT_TRUE(A.isApprox(expected, 1e-5f));

  Eigen::VectorXf x = randomMatrix(3, 1, 7);
  const Eigen::VectorXf ex = (B * x).eval();
  EXPECT_EQ(kefEigenUtil::inPlaceMultiplyMV(B, x, x), 1);
  EXPECT_TRUE(x.isApprox(ex, 1e-5f));
}

TEST(EigenBridgeProducts, SumsInAscendingOrderInSinglePrecision) {
  // 1e8 + 1 is 1e8 in float, so only the ascending order gives exactly 0.
  Eigen::MatrixXf row(1, 3);
  // Float values near 1e8 are 8 apart, so adding 1 changes nothing and subtracting 1e8 leaves 0.
  // Cancelling the two large terms first, or summing in double, would give 1.
  row << 1e8f, 1.0f, -1e8f;
  Eigen::VectorXf ones = Eigen::VectorXf::Ones(3);
  Eigen::VectorXf y(1);
  ASSERT_EQ(kefEigenUtil::inPlaceMultiplyMV(row, ones, y), 1);
  EXPECT_EQ(y(0), 0.0f);
  Eigen::MatrixXf c;
  ASSERT_EQ(kefEigenUtil::inPlaceMultiply(row, Eigen::MatrixXf(ones), c), 1);
  EXPECT_EQ(c(0, 0), 0.0f);
  Eigen::MatrixXf d;
  // The identity in the middle passes the row on unchanged, so the final sum runs over the same
  // three terms as before.
  ASSERT_EQ(kefEigenUtil::inPlaceMultiply3(row, Eigen::MatrixXf::Identity(3, 3), Eigen::MatrixXf(ones), d), 1);
  EXPECT_EQ(d(0, 0), 0.0f);
}

// A refused product answers 0 and leaves its output alone. The two matrix products also print the
// sizes; the vector product stays silent.
TEST(EigenBridgeProducts, SizeMismatches) {
  const Eigen::MatrixXf a = Eigen::MatrixXf::Ones(2, 3);
  Eigen::MatrixXf c = Eigen::MatrixXf::Constant(1, 1, 5.0f);
  auto r = kefTest::capture([&] { EXPECT_EQ(kefEigenUtil::inPlaceMultiply(a, a, c), 0); });
  EXPECT_EQ(r.err, "Cannot multiply matrices bad size! a=2x3, b=2x3\n");
  EXPECT_EQ(c, Eigen::MatrixXf::Constant(1, 1, 5.0f));

  // The first pair fits (3 and 3) and only the second does not (4 and 2), so both joints have to
  // be checked.
  r = kefTest::capture([&] {
    EXPECT_EQ(kefEigenUtil::inPlaceMultiply3(a, Eigen::MatrixXf::Ones(3, 4),
                                             Eigen::MatrixXf::Ones(2, 2), c),
              0);
  });
  EXPECT_EQ(r.err, "Cannot multiply3 matrices bad sizes 2*3, 3*4, 2*2\n");

  // Here the factors do fit, 2x3 times 3, but the result has 2 entries and the output 3. It is not
  // resized; the call answers 0.
  Eigen::VectorXf y = Eigen::VectorXf::Constant(3, 5.0f);
  r = kefTest::capture(
      [&] { EXPECT_EQ(kefEigenUtil::inPlaceMultiplyMV(a, Eigen::VectorXf::Ones(3), y), 0); });
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(y, Eigen::VectorXf::Constant(3, 5.0f));
}

TEST(EigenBridgeLeastSquares, AgreesWithNumpy) {
  QV_REQUIRE_PYTHON();
  struct Case {
    const char* what;
    Eigen::MatrixXf A;
  };
  // A raw quadratic trend over 300 samples: its columns differ by 1e5 in
  // scale, which must not count as rank deficiency.
  Eigen::MatrixXf trend(300, 3);
  // The last row is 1, 299, 89401, which gives the spread in scale.
  for (int t = 0; t < 300; t++) trend.row(t) << 1.0f, float(t), float(t) * float(t);
  const Case cases[] = {{"random 20x4", randomMatrix(20, 4, 11)},
                        {"square 3x3", randomMatrix(3, 3, 12)},
                        {"quadratic trend", trend}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Eigen::VectorXf y = randomMatrix(static_cast<int>(c.A.rows()), 1, 13);
    // Starts at -1, which is neither result, so a call that never sets it would fail the check.
    int ok = -1;
    const Eigen::MatrixXf L = kefEigenUtil::createLSQMatrix(c.A, &ok);
    ASSERT_EQ(ok, 1);
    ASSERT_EQ(L.rows(), c.A.cols());
    ASSERT_EQ(L.cols(), c.A.rows());
    const std::string ref = kefTest::runPython(
        "import numpy as np\nA=" + pyMatrix(c.A) + "\ny=" + pyMatrix(y) +
        "\nprint(list(np.linalg.lstsq(A, y, rcond=None)[0].ravel()))\n");
    const std::vector<double> beta = kefTest::numbers(ref);
    // L has one row per coefficient and one column per sample, so one L serves any y of that
    // length; numpy instead solves for this y directly.
    const Eigen::VectorXf mine = L * y;
    ASSERT_EQ(static_cast<size_t>(mine.size()), beta.size());
    // The tolerance is relative for large coefficients and absolute for small ones: 5e-3 for a
    // coefficient of 50, 1e-4 for one of 0.2.
    for (size_t k = 0; k < beta.size(); k++)
      EXPECT_NEAR(mine(k), beta[k], 1e-4 * std::max(1.0, std::fabs(beta[k])));
  }
}

// Each case has columns that do not determine the coefficients, and each must end alike: 0 in the
// flag, an empty matrix and a message.
TEST(EigenBridgeLeastSquares, RankDeficientNormalMatrixFails) {
  Eigen::MatrixXf dup = randomMatrix(10, 3, 21);
  dup.col(2) = dup.col(0);
  Eigen::MatrixXf zero = randomMatrix(10, 3, 22);
  zero.col(1).setZero();
  Eigen::MatrixXf near = randomMatrix(10, 3, 23);
  // Entries of column 1 stay within 2 in size, so the two columns differ by at most about 6e-7, a
  // few float steps for values near 1.
  near.col(2) = near.col(0) + 3e-7f * near.col(1);
  Eigen::MatrixXf combo = randomMatrix(10, 3, 24);
  // No two columns are alike here, so comparing columns in pairs would not find the dependency.
  combo.col(2) = 2.0f * combo.col(0) - 0.5f * combo.col(1);
  Eigen::MatrixXf nan = randomMatrix(10, 2, 25);
  // One bad entry is enough. Comparisons with NaN are false, so a rank test has to be phrased so
  // that NaN lands on the failing side.
  nan(3, 1) = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    Eigen::MatrixXf A;
  } cases[] = {{"duplicate column", dup},
               {"zero column", zero},
               {"column equal to float precision", near},
               {"column a combination of others", combo},
               {"more columns than rows", randomMatrix(3, 4, 26)},
               {"no rows", Eigen::MatrixXf(0, 2)},
               {"not a number", nan}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int ok = -1;
    Eigen::MatrixXf L;
    auto r = kefTest::capture([&] { L = kefEigenUtil::createLSQMatrix(c.A, &ok); });
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(L.size(), 0);
    EXPECT_NE(r.err.find("Cannot create least-squares matrix"), std::string::npos);
  }
}

TEST(EigenBridgeLeastSquares, NoColumnsGiveNoCoefficients) {
  // The fit on no regressors: a matrix of 0 rows, one column per sample.
  for (int rows : {0, 5}) {
    int ok = -1;
    // Zero columns succeed even with zero rows, whereas the 0x2 matrix in the test above fails:
    // there, two coefficients are asked for and nothing determines them.
    const Eigen::MatrixXf L = kefEigenUtil::createLSQMatrix(Eigen::MatrixXf(rows, 0), &ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(L.rows(), 0);
    EXPECT_EQ(L.cols(), rows);
  }
}
