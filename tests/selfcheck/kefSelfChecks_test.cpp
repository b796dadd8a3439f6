// The self-check exports as a host calls them: the loaded value, the 4x4
// table, the linear transformation from first principles, the numeric
// checks against scipy and their refusals (sentinel or null, one line on
// standard error, the registry as it was).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefComboTransformation.h"
#include "core/kefGridTransformation.h"
#include "core/kefLinearTransformation.h"
#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefSimpleVector.h"
#include "core/kefUtil.h"
#include "interface/quorvex.h"

namespace {

// Captures the printed memory registry as text. Comparing two listings shows whether a call left a
// block registered or removed one, so the first must be taken after the fixtures exist.
std::string listing() { return kefTest::capture([] { print_memory(); }).out; }
int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// Fills the matrix in storage order and starts again at the front when `values` is shorter than
// the matrix. A longer list is cut: a 3 x 3 matrix made from the 16 table values takes the first
// nine.
template <class T>
std::unique_ptr<kefSimpleMatrix<T>> matrix(int rows, int cols, const std::vector<double>& values) {
  auto m = std::make_unique<kefSimpleMatrix<T>>("fixture");
  m->allocate(rows, cols);
  for (int64_t i = 0; i < m->getLength(); i++) m->getData()[i] = static_cast<T>(values[i % values.size()]);
  return m;
}

// Row i is (i + 1) * 10 plus the offsets, so the rows run from 10 15 30 55 to 40 45 60 85.
std::vector<double> table() {
  std::vector<double> v;
  const double offsets[4] = {0, 5, 20, 45};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) v.push_back((i + 1) * 10 + offsets[j]);
  return v;
}

template <class T>
std::unique_ptr<kefSimpleVector<T>> vector(const std::vector<double>& values) {
  auto v = std::make_unique<kefSimpleVector<T>>("fixture");
  v->allocate(static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); i++) v->getData()[i] = static_cast<T>(values[i]);
  return v;
}

// With n voxels at spacing 1 the centre lies at (n - 1) / 2 on each axis, which is 5 for the
// 11-voxel cube used below.
std::unique_ptr<kefSimpleImage<short>> cube(int n) {
  auto im = std::make_unique<kefSimpleImage<short>>("fixture");
  const int dims[5] = {n, n, n, 1, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  im->allocate(dims, spacing);
  std::fill(im->getData(), im->getData() + im->getLength(), short(0));
  return im;
}

TEST(BasicChecks, LoadedValueAndTheTableMatrix) {
  EXPECT_EQ(test_wasm(), 1700);
  EXPECT_EQ(test_wasm(), 1700);
  std::vector<double> off = table();
  // Element 6 is row 1, column 2, where 40 becomes 43. The expected result 9 is the square of that
  // difference, and row 0 stays as it was, so the same printed row can be required in all cases.
  off[6] += 3;
  struct Case {
    const char* why;
    unsigned char* block;
    float expected;
  };
  auto exact = matrix<float>(4, 4, table());
  auto offByThree = matrix<float>(4, 4, off);
  auto asDouble = matrix<double>(4, 4, off);
  auto wide = matrix<float>(2, 8, table());  // 16 values, read as four rows of four
  for (const Case& c : {Case{"the table", exact->getRawData(), 0}, Case{"one value off by 3", offByThree->getRawData(), 9},
                        Case{"a double matrix, converted", asDouble->getRawData(), 9},
                        Case{"2 x 8 read row-major", wide->getRawData(), 0}}) {
    float result = -1;
    kefTest::Output o = kefTest::capture([&] { result = test_matrix4x4(c.block); });
    EXPECT_EQ(result, c.expected) << c.why;
    EXPECT_NE(o.out.find(" row = 0C [ 10 15 30 55 ]\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Sum = "), std::string::npos);
  }
  // Refused: 10000 and the line.
  auto small = matrix<float>(3, 3, table());
  auto notMatrix = vector<float>(table());
  // Taken once all fixtures are registered, so a refused call that leaves something behind changes
  // the listing.
  const std::string before = listing();
  for (unsigned char* block : {small->getRawData(), notMatrix->getRawData(), static_cast<unsigned char*>(nullptr)}) {
    float result = -1;
    kefTest::Output o = kefTest::capture([&] { result = test_matrix4x4(block); });
    EXPECT_EQ(result, 10000.0f);
    EXPECT_NE(o.err.find("Failed to deserialize matrix"), std::string::npos) << o.err;
    EXPECT_EQ(listing(), before);
  }
  // The loop above only looks for the message; this repeat with the 3 x 3 matrix pins the refusal
  // to exactly one line.
  float result = -1;
  kefTest::Output o = kefTest::capture([&] { result = test_matrix4x4(small->getRawData()); });
  EXPECT_EQ(lines(o.err), 1) << o.err;
}

struct MatrixResult {
  std::vector<float> m;
  kefTest::Output o;
};

// Runs the export and copies the returned matrix out, so callers have no block to free. A refusal
// returns null and leaves `m` empty, which is how the tests below recognise it; the captured
// output is kept in both cases.
MatrixResult create(kefSimpleImage<short>* a, kefSimpleImage<short>* b, const std::vector<double>& p,
                    const std::string& json, int debug = 0) {
  auto params = vector<float>(p);
  MatrixResult r;
  unsigned char* block = nullptr;
  r.o = kefTest::capture(
      [&] { block = test_create_4x4matrix(a->getRawData(), b->getRawData(), params->getRawData(), json.c_str(), debug); });
  if (block != nullptr) {
    {
      // The reader works on the block's own memory, so its scope has to close before jsdel_array
      // frees that block.
      kefSimpleMatrix<float> read("reader");
      EXPECT_TRUE(read.linkIntoPointer(block, 0));
      EXPECT_EQ(read.getNumRows(), 4);
      EXPECT_EQ(read.getNumCols(), 4);
      r.m.assign(read.getData(), read.getData() + 16);
    }
    // Sixteen floats take 64 bytes and the header before them 24, together 88.
    EXPECT_EQ(kefMemoryManagement::registeredSize(block), 88);
    jsdel_array(block);
  }
  return r;
}

// M (row-major) applied to a point.
std::vector<double> apply(const std::vector<float>& m, double x, double y, double z) {
  std::vector<double> out(3);
  // The fourth element of each row is the translation. The bottom row is not used, so the matrix
  // is taken to be affine.
  for (int i = 0; i < 3; i++) out[i] = m[4 * i] * x + m[4 * i + 1] * y + m[4 * i + 2] * z + m[4 * i + 3];
  return out;
}

TEST(BasicChecks, LinearTransformationFromFirstPrinciples) {
  auto a = cube(11), b = cube(11);
  // Translation: the pure shift, the centrings of identical images cancelling.
  MatrixResult t = create(a.get(), b.get(), {3, -2, 5, 0, 0, 0, 1, 1, 1, 0, 0, 0}, "{}");
  ASSERT_EQ(t.m.size(), 16u) << t.o.err;
  const std::vector<float> shift = {1, 0, 0, 3, 0, 1, 0, -2, 0, 0, 1, 5, 0, 0, 0, 1};
  for (int i = 0; i < 16; i++) EXPECT_NEAR(t.m[i], shift[i], 1e-5) << i;
  EXPECT_NE(t.o.out.find("xform: linear xform, kefLinearTransformation\n"), std::string::npos) << t.o.out;

  // 90 degrees about z keeps the centre (5, 5, 5) and turns x into +-y.
  MatrixResult r = create(a.get(), b.get(), {0, 0, 0, 0, 0, 90, 1, 1, 1, 0, 0, 0}, "{\"mode\": 0}");
  ASSERT_EQ(r.m.size(), 16u);
  const std::vector<double> centre = apply(r.m, 5, 5, 5);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(centre[i], 5, 1e-4);
  const std::vector<double> px = apply(r.m, 6, 5, 5);
  EXPECT_NEAR(px[0], 5, 1e-4);
  EXPECT_NEAR(std::fabs(px[1] - 5), 1, 1e-4);
  EXPECT_NEAR(px[2], 5, 1e-4);

  // Scales as given: 2 doubles distances from the centre.
  MatrixResult s = create(a.get(), b.get(), {0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0}, "{}");
  ASSERT_EQ(s.m.size(), 16u);
  // The point lies (1, 2, 3) from the centre (5, 5, 5). Doubling gives (2, 4, 6), hence (7, 9,
  // 11).
  const std::vector<double> far = apply(s.m, 6, 7, 8);
  EXPECT_NEAR(far[0], 7, 1e-4);
  EXPECT_NEAR(far[1], 9, 1e-4);
  EXPECT_NEAR(far[2], 11, 1e-4);

  // Every mode: the matrix of the transformation built directly (images of
  // different sizes and spacings, so the centrings differ).
  auto c = cube(9);
  const float spacing[5] = {1.5f, 2, 0.5f, 1, 1};
  const int dims[5] = {7, 9, 5, 1, 1};
  // Allocating again replaces the cube's geometry with unequal sizes and spacings, so swapped axes
  // or swapped images would change the matrix.
  c->allocate(dims, spacing);
  const std::vector<double> p = {2, -1, 3, 10, -20, 30, 1.1, 0.9, 1.2, 5, -3, 4};
  for (int mode = 0; mode <= 9; mode++) {
    MatrixResult got = create(a.get(), c.get(), p, "{\"mode\": " + std::to_string(mode) + "}", 1);
    ASSERT_EQ(got.m.size(), 16u) << mode;
    EXPECT_NE(got.o.out.find("creating transformation mode=" + std::to_string(mode) + "\n"), std::string::npos);
    kefLinearTransformation direct("direct");
    direct.setMode(mode);
    // The order of the two images must match the order in which `create` passes them, first `a`
    // and then `c`, since these sizes and spacings determine the centrings.
    direct.setShifts(a->getDimensions(), a->getSpacing(), c->getDimensions(), c->getSpacing());
    direct.setParameterVector(std::vector<float>(p.begin(), p.end()), 0, 0);
    float m[4][4];
    direct.getMatrix(m);
    // Exact equality is intended: the export has to return the same floats as the class itself,
    // not merely close ones. Element i of the flat row-major copy is row i / 4, column i % 4.
    for (int i = 0; i < 16; i++) EXPECT_EQ(got.m[i], m[i / 4][i % 4]) << "mode " << mode << " element " << i;
  }

  // Refused: fewer than 12 parameters, a text that is no object, a block
  // that is no image; null and one line.
  auto params = vector<float>(p);
  const std::string before = listing();
  // Eleven values, one short of the twelve needed.
  MatrixResult shortVector = create(a.get(), b.get(), {0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0}, "{}");
  EXPECT_TRUE(shortVector.m.empty());
  EXPECT_EQ(lines(shortVector.o.err), 1) << shortVector.o.err;
  EXPECT_NE(shortVector.o.err.find("fewer than 12"), std::string::npos);
  // An empty array is valid JSON but no object, so it tests the kind of value rather than the
  // syntax.
  MatrixResult badText = create(a.get(), b.get(), p, "[]");
  EXPECT_TRUE(badText.m.empty());
  // Starts as a non-null address that is never read, so a null afterwards can only have come from
  // the call.
  unsigned char* none = reinterpret_cast<unsigned char*>(1);
  // The parameter vector stands in the first image's place. It is a well-formed block of another
  // type, so the refusal has to come from its magic code.
  kefTest::Output o = kefTest::capture([&] { none = test_create_4x4matrix(params->getRawData(), b->getRawData(), params->getRawData(), "{}", 0); });
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(o.err.find("Invalid magic code "), std::string::npos);
  o = kefTest::capture([&] { none = test_create_4x4matrix(a->getRawData(), b->getRawData(), params->getRawData(), nullptr, 0); });
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(lines(o.err), 1);
  EXPECT_EQ(listing(), before);
}

TEST(NumericChecks, EigenUtilsOnTheTable) {
  auto exact = matrix<float>(4, 4, table());
  std::vector<double> off = table();
  // Element 5 is row 1, column 1, where 25 becomes 26. This single change makes two of the check's
  // comparisons fail, hence the result 2 below.
  off[5] += 1;
  auto offByOne = matrix<float>(4, 4, off);
  auto any = vector<float>({1, 2, 3});
  // The start value -5 matches none of the expected results, so a call that returned nothing new
  // would show.
  int result = -5;
  kefTest::Output o = kefTest::capture([&] { result = test_eigenUtils(exact->getRawData(), any->getRawData()); });
  EXPECT_EQ(result, 0) << o.out;
  EXPECT_NE(o.out.find("Result of LSQ (should be 1,2) = "), std::string::npos);
  EXPECT_NE(o.out.find("Returning numfailed=0\n"), std::string::npos);
  o = kefTest::capture([&] { result = test_eigenUtils(offByOne->getRawData(), any->getRawData()); });
  EXPECT_EQ(result, 2) << o.out;

  auto narrow = matrix<float>(4, 3, table());
  const std::string before = listing();
  // -1 marks a refusal and cannot be confused with a number of failures, which starts at 0. The
  // last case passes a valid vector block as the matrix, so the type is tested as well as null.
  struct Case {
    unsigned char *m, *v;
    const char* message;
  } cases[] = {{narrow->getRawData(), any->getRawData(), "at least 4 x 4"},
               {nullptr, any->getRawData(), "Failed to deserialize matrix"},
               {exact->getRawData(), nullptr, "Failed to deserialize vector"},
               {any->getRawData(), any->getRawData(), "Failed to deserialize matrix"}};
  for (const Case& c : cases) {
    o = kefTest::capture([&] { result = test_eigenUtils(c.m, c.v); });
    EXPECT_EQ(result, -1) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  o = kefTest::capture([&] { result = test_eigenUtils(narrow->getRawData(), any->getRawData()); });
  EXPECT_EQ(lines(o.err), 1);
  EXPECT_EQ(listing(), before);
}

TEST(NumericChecks, EigenOperationsAndConversions) {
  int result = -1;
  kefTest::Output o = kefTest::capture([&] { result = test_eigenUtilOperations(0); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lines(o.out), 8) << o.out;
  std::istringstream in(o.out);
  std::string line;
  // Lines must alternate, Double on even and Triple on odd positions. rfind with position 0
  // matches only at the start of the line, and the exact count of eight was checked before.
  for (int k = 0; k < 8 && std::getline(in, line); k++)
    EXPECT_EQ(line.rfind(k % 2 == 0 ? "\t Double " : "\t Triple ", 0), 0u) << line;
  o = kefTest::capture([&] { result = test_eigenUtilOperations(1); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(o.out.find("Num Failed = 0\n"), std::string::npos);

  o = kefTest::capture([&] { result = test_PTZConversions(0); });
  EXPECT_EQ(result, 0) << o.out;
  EXPECT_NE(o.out.find("Number of Failed=0\n"), std::string::npos);
  EXPECT_EQ(lines(o.out), 31);
}

// The conversions the check relies on, against scipy.stats: the two-sided
// t and z of each p, and back.
TEST(NumericChecks, ConversionsAgreeWithScipy) {
  QV_REQUIRE_PYTHON();
  const double ps[] = {0.1, 0.01, 0.05, 0.001, 0.005};
  const int dfs[] = {10, 100, 1000};
  // The script prints one line for each pair of df and p, in the same nested order as the loops
  // that read them back; changing one order without the other would compare unrelated values. isf
  // takes the upper tail only, so a two-sided p is passed as p / 2: p = 0.05 becomes 0.025, whose
  // z is about 1.96.
  std::ostringstream s;
  s << "from scipy import stats\n";
  for (int df : dfs)
    for (double p : ps)
      s << "print(repr(stats.t.isf(" << p / 2 << ", " << df << ")), repr(stats.norm.isf(" << p / 2 << ")))\n";
  // Within this test the name hides the newline-counting helper `lines`.
  std::istringstream lines(kefTest::runPython(s.str()));
  for (int df : dfs)
    for (double p : ps) {
      std::string line;
      std::getline(lines, line);
      const std::vector<double> ref = kefTest::numbers(line);
      ASSERT_EQ(ref.size(), 2u);
      const double t = kefUtil::PvalueToTvalue(p, df), z = kefUtil::PvalueToZscore(p);
      // Four absolute errors are summed: p recovered from t, t against scipy, p recovered from
      // scipy's z, and z against scipy. As none can be negative, a sum below 0.01 bounds each of
      // them.
      double error = std::fabs(kefUtil::TvalueToPvalue(t, df) - p) + std::fabs(t - ref[0]) +
                     std::fabs(kefUtil::ZscoreToPvalue(ref[1]) - p) + std::fabs(z - ref[1]);
      EXPECT_LT(error, 0.01) << "p " << p << " df " << df;
    }
}

// MAT-file bytes as a host passes them: an unsigned 8-bit vector block.
unsigned char* matFileBlock(const std::vector<unsigned char>& bytes) {
  auto v = std::make_unique<kefSimpleVector<unsigned char>>("matfile");
  v->allocate(static_cast<int64_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), v->getData());
  return v->detachRawData();
}

TEST(NumericChecks, MatlabParseOfScipyFiles) {
  QV_REQUIRE_PYTHON();
  const std::string dir = kefTest::tempPath("selfcheck_mat");
  kefTest::runPython("import numpy as np, scipy.io, os\n"
                     "os.makedirs('" + dir + "', exist_ok=True)\n"
                     "a = np.arange(12, dtype=np.float64).reshape(3, 4) * 1.5 - 4\n"
                     "scipy.io.savemat('" + dir + "/double.mat', {'first': a, 'second': a.T * 2})\n"
                     "scipy.io.savemat('" + dir + "/single.mat', {'first': a.astype(np.float32)})\n");
  // Repeats the script's array in row-major order. Multiples of 0.5 this small are exact in single
  // and double precision, so the difference can be required to be exactly 0 for both files.
  std::vector<double> a;
  for (int i = 0; i < 12; i++) a.push_back(i * 1.5 - 4);
  std::vector<double> second;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++) second.push_back(2 * a[c * 4 + r]);
  auto given = matrix<float>(3, 4, a);
  auto givenSecond = matrix<float>(4, 3, second);
  unsigned char* dbl = matFileBlock(kefTest::readFile(dir + "/double.mat"));
  unsigned char* sgl = matFileBlock(kefTest::readFile(dir + "/single.mat"));
  struct Case {
    const char* why;
    unsigned char *file, *m;
    const char* name;
    // 1000 is the refusal value. An unknown name and matrices of different sizes give it just as
    // null arguments do, so it does not tell the reason.
    float expected;
  } cases[] = {
      {"double, by name", dbl, given->getRawData(), "first", 0},
      {"double, the first", dbl, given->getRawData(), "", 0},
      {"double, the second by name", dbl, givenSecond->getRawData(), "second", 0},
      {"single, by name", sgl, given->getRawData(), "first", 0},
      {"single, the first", sgl, given->getRawData(), "", 0},
      {"a name the file lacks", dbl, given->getRawData(), "third", 1000},
      {"matrices of different sizes", dbl, givenSecond->getRawData(), "first", 1000},
      {"null file block", nullptr, given->getRawData(), "", 1000},
      {"null matrix block", dbl, nullptr, "", 1000},
      {"null name", dbl, given->getRawData(), nullptr, 1000},
  };
  const std::string before = listing();
  for (const Case& c : cases) {
    float result = -1;
    kefTest::Output o = kefTest::capture([&] { result = test_matlabParse(c.file, c.m, c.name, 0); });
    EXPECT_EQ(result, c.expected) << c.why << "\n" << o.out << o.err;
    if (c.expected == 0) EXPECT_NE(o.out.find("Difference Range=0:0\n"), std::string::npos) << o.out;
    // Compared after successes too: whatever the parser allocates must be gone when the call
    // returns.
    EXPECT_EQ(listing(), before) << c.why;
  }
  // The differing value shows as the largest absolute difference.
  std::vector<double> changed = a;
  // Element 7 goes from 6.5 to 6.25. Both are exact as floats, and the absolute value makes the
  // expected result +0.25 whichever matrix is subtracted from the other.
  changed[7] -= 0.25;
  auto near = matrix<float>(3, 4, changed);
  float result = -1;
  kefTest::capture([&] { result = test_matlabParse(dbl, near->getRawData(), "first", 0); });
  EXPECT_FLOAT_EQ(result, 0.25f);
  jsdel_array(dbl);
  jsdel_array(sgl);
}

// Builds a 9 x 9 x 9 grid with spacing 10 whose displacement at each control point comes from
// `fill`. The vector is zeroed before each call, so `fill` need only set the components it wants.
std::shared_ptr<kefGridTransformation> grid9(const std::function<void(float*, int, int, int)>& fill) {
  auto grid = std::make_shared<kefGridTransformation>("grid");
  const int dims[3] = {9, 9, 9};
  const float spacing[3] = {10, 10, 10}, origin[3] = {0, 0, 0};
  grid->initializeGrid(dims, spacing, origin, 1);
  float* d = grid->getData();
  const int n = 729;
  for (int k = 0; k < 9; k++)
    for (int j = 0; j < 9; j++)
      for (int i = 0; i < 9; i++) {
        const int p = i + 9 * j + 81 * k;
        float v[3] = {0, 0, 0};
        fill(v, i, j, k);
        // Components are stored one after another, all 729 x values first, then y, then z. Point
        // (1, 2, 3) has p = 1 + 18 + 243 = 262, so its y value is at 262 + 729 = 991.
        for (int c = 0; c < 3; c++) d[p + c * n] = v[c];
      }
  return grid;
}

TEST(NumericChecks, BendingEnergyOfKnownGrids) {
  // No displacement: every energy 0, so only the total (0.512895) fails.
  kefComboTransformation zero("combo");
  zero.addTransformation(grid9([](float*, int, int, int) {}));
  unsigned char* zeroBlock = zero.serialize();
  // The stored energies at single points are all below 0.002, so a computed 0 is within the
  // tolerance of 0.01 for each of them and only the total differs by more.
  int result = -5;
  kefTest::Output o = kefTest::capture([&] { result = test_bendingEnergy(zeroBlock); });
  EXPECT_EQ(result, 1) << o.out;
  EXPECT_NE(o.out.find("Number of Grids = 1\n"), std::string::npos);
  EXPECT_EQ(lines(o.out), 15);

  // A quadratic displacement: the count follows from the energies the grid
  // reports and the check's rule (|stored - computed| > 0.01), in numpy.
  kefComboTransformation bent("combo");
  // Squares and products of the coordinates give non-zero second derivatives, which bending energy
  // measures; a linear displacement would have none.
  auto grid = grid9([](float* v, int i, int j, int k) {
    v[0] = 40.0f * (i - 4) * (i - 4);
    v[1] = 15.0f * (j - 4) * (k - 4);
    v[2] = -2.5f * (k - 4) * (k - 4);
  });
  bent.addTransformation(grid);
  unsigned char* bentBlock = bent.serialize();
  // Together with the total these 13 points make 14 energies, in the same order as the stored
  // values in the script. The largest index, 256, is why a grid needs at least 257 points.
  const int indices[13] = {144, 200, 256, 0, 56, 112, 168, 224, 27, 83, 139, 195, 251};
  std::vector<double> computed = {grid->getTotalBendingEnergy()};
  for (int index : indices) computed.push_back(grid->getBendingEnergyAtControlPoint(index, -1));
  // The expected count is worked out in numpy, so this part depends on Python; the refusals below
  // run without it.
  if (kefTest::pythonAvailable()) {
    const std::string out = kefTest::runPython(
        "import numpy as np\n"
        "stored = np.array([0.512895, 0.00138214, 0.000366777, 0.00116382, 0.00011539, 0.000219315, 0.000417532,"
        " 0.00032968, 0.000179131, 0.000321876, 0.000767743, 0.000615692, 0.000766792, 0.00115052], np.float32)\n"
        "computed = np.array(" + kefTest::pyList(computed) + ", np.float32)\n"
        "print(int((np.abs(stored - computed).astype(np.float64) > 0.01).sum()))\n");
    o = kefTest::capture([&] { result = test_bendingEnergy(bentBlock); });
    EXPECT_EQ(result, static_cast<int>(kefTest::numbers(out).at(0))) << o.out;
    // More than one failure shows that some single points fail too, which the zero grid above
    // cannot show.
    EXPECT_GT(result, 1) << kefTest::pyList(computed);
  }

  // Refused with -1 and one line: no combo, a combo without grids, a grid
  // of fewer than 257 points, a truncated block.
  kefComboTransformation empty("combo");
  unsigned char* emptyBlock = empty.serialize();
  kefComboTransformation small("combo");
  auto tiny = std::make_shared<kefGridTransformation>("grid");
  const int dims[3] = {6, 6, 6};
  const float spacing[3] = {10, 10, 10}, origin[3] = {0, 0, 0};
  // 6 * 6 * 6 = 216 points, so index 256 would lie past the end of the grid.
  tiny->initializeGrid(dims, spacing, origin, 1);
  small.addTransformation(tiny);
  unsigned char* smallBlock = small.serialize();
  auto notCombo = vector<float>({1, 2, 3});
  unsigned char* truncated = allocate_js_array(100);
  // The first 100 bytes are copied unchanged, so the block starts like a real combo and only its
  // length gives it away.
  std::memcpy(truncated, zeroBlock, 100);
  const std::string before = listing();
  for (unsigned char* block : {emptyBlock, smallBlock, notCombo->getRawData(), truncated, static_cast<unsigned char*>(nullptr)}) {
    o = kefTest::capture([&] { result = test_bendingEnergy(block); });
    EXPECT_EQ(result, -1) << o.out << o.err;
    // At least one line is required here, as different layers may report the same broken block;
    // the exact count is checked for the small grid alone.
    EXPECT_GE(lines(o.err), 1);
    EXPECT_EQ(listing(), before);
  }
  o = kefTest::capture([&] { result = test_bendingEnergy(smallBlock); });
  EXPECT_EQ(lines(o.err), 1) << o.err;
  // Serialized blocks and the truncated copy belong to the test. The vector in `notCombo` still
  // owns its block, so that one must not be freed here.
  for (unsigned char* b : {zeroBlock, bentBlock, emptyBlock, smallBlock, truncated}) jsdel_array(b);
}

// Turns a returned text block into a string and frees it, so a block may be passed only once. The
// final zero byte is checked because the assignment that follows reads up to a terminator.
std::string textOf(unsigned char* block) {
  if (block == nullptr) return "<null>";
  std::string text;
  {
    kefSimpleVector<signed char> v("reader");
    EXPECT_TRUE(v.linkIntoPointer(block, 0));
    EXPECT_EQ(v.getData()[v.getLength() - 1], 0);
    text.assign(reinterpret_cast<const char*>(v.getData()));
  }
  jsdel_array(block);
  return text;
}

TEST(NumericChecks, MirrorOfAComboTextIsStable) {
  kefComboTransformation combo("combo");
  combo.addTransformation(grid9([](float* v, int i, int j, int k) {
    v[0] = 0.25f * i;
    v[1] = -0.5f * j * k;
    v[2] = 1.0f / (1 + i + j + k);
  }));
  const std::string text = combo.textSerialize(0);
  const std::string once = textOf(test_mirrorComboTransformTextFileWASM(text.c_str(), 0));
  // The second pass is compared with the first, not with `text`: values such as 1/3 have no exact
  // short decimal form, and what matters is that a text once mirrored no longer changes.
  EXPECT_EQ(textOf(test_mirrorComboTransformTextFileWASM(once.c_str(), 0)), once);
  EXPECT_NE(once.find("#molvrNewComboTransform File"), std::string::npos) << once.substr(0, 80);

  kefTest::Output o;
  unsigned char* result = nullptr;
  o = kefTest::capture([&] { result = test_mirrorComboTransformTextFileWASM("not a transformation", 1); });
  // Unreadable text is reported through status=0 in the debug output, not through null, so a
  // caller still receives a block and has to free it.
  EXPECT_NE(result, nullptr);  // the combo as the reading left it
  EXPECT_NE(o.out.find(" Parsed file for combo transformation status=0\n"), std::string::npos) << o.out;
  jsdel_array(result);
  const std::string before = listing();
  // Before the call `result` holds the address freed above, so the null must come from the call.
  o = kefTest::capture([&] { result = test_mirrorComboTransformTextFileWASM(nullptr, 0); });
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(lines(o.err), 1);
  EXPECT_EQ(listing(), before);
}

}  // namespace
