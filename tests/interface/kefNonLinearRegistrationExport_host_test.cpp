// runNonLinearRegistrationWASM as a host calls it: the combo block of the
// defaults, both modes, every kind of initial transformation, refusals, the
// lines printed whatever "debug" says, and the host's blocks and the
// registry as they were (plus the result) after every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/kefHostBlocks.h"

namespace {

// The length comes from the block's own header through blockSize, so that header must be whole and
// readable. Null gives an empty vector, which lets a null input go through the same
// before-and-after comparison as a real block.
std::vector<unsigned char> bytesOf(const unsigned char* b) {
  return b == nullptr ? std::vector<unsigned char>() : std::vector<unsigned char>(b, b + kefHost::blockSize(b));
}

struct Result {
  std::vector<unsigned char> block;  // empty: null
  // Looked up by call while the result is still allocated; after the release the listing is
  // expected to be back to what it was.
  bool namedInRegistry = false;
  kefHost::Printed printed;
  // Byte 16 of the combo header holds the grid count. Check first that the block is not empty,
  // because an empty vector has no bytes to read.
  int grids() const { return kefHost::readInt(block.data(), 16); }
  // The linear part's matrix, row-major.
  std::vector<float> linear() const {
    std::vector<float> m;
    // The 20-byte combo header and the matrix block's own 24-byte header precede the floats, so
    // entry 0 lies at byte 44 and entry 15 at byte 104.
    for (int i = 0; i < 16; i++) m.push_back(kefHost::readFloat(block.data(), 20 + 24 + 4 * i));
    return m;
  }
  // Offset of grid g (all grids of one size here).
  int64_t gridAt(int g) const {
    // The combo header (20) and the linear part (24 + 16 * 4 = 88) put grid 0 at byte 108. With
    // the 824-byte grids of the default run, grid 1 starts at 932.
    int64_t at = 20 + 88;
    for (int i = 0; i < g; i++) at += kefHost::blockSize(block.data() + at);
    return at;
  }
};

// `initialBytes` > 0: the initial block is that long (too short for its
// own header's size).
Result call(unsigned char* ref, unsigned char* tgt, unsigned char* initial, const char* json, int debug,
            size_t initialBytes = 0) {
  auto initialOf = [&] {
    return initialBytes > 0 ? std::vector<unsigned char>(initial, initial + initialBytes) : bytesOf(initial);
  };
  // The initial block goes through initialOf both here and after the call, so a block shorter than
  // a header is compared over initialBytes and blockSize is never asked about it.
  const std::vector<unsigned char> a = bytesOf(ref), b = bytesOf(tgt), c = initialOf();
  const std::string registry = kefHost::registryListing();
  unsigned char* out = nullptr;
  Result r;
  r.printed = kefHost::printedBy([&] { out = runNonLinearRegistrationWASM(ref, tgt, initial, json, debug); });
  EXPECT_EQ(bytesOf(ref), a);
  EXPECT_EQ(bytesOf(tgt), b);
  EXPECT_EQ(initialOf(), c);
  if (out != nullptr) {
    // The bytes are copied out before jsdel_array, because the tests read the result long after
    // the export's memory has been released.
    r.block = bytesOf(out);
    r.namedInRegistry = kefHost::registryListing().find("nonlinear:combo:serialized") != std::string::npos;
    jsdel_array(out);
  }
  // Compared only after the result is released, so a temporary block left registered by the export
  // shows up here, on success and on refusal alike.
  EXPECT_EQ(kefHost::registryListing(), registry) << (json ? json : "null");
  return r;
}

// A smooth textured body on an n^3 grid of 1 mm, moved by dx mm along x.
kefHost::Image phantom(int n, double dx, int code = 16) {
  kefHost::Image im;
  for (int a = 0; a < 3; a++) im.dims[a] = n;
  im.typeCode = code;
  // Coordinates are centred and divided by n / 24, so the body fills the same share of the grid at
  // every size. For n = 32 the centre is 15.5 and the scale 1.333.
  const double c = 0.5 * (n - 1), s = n / 24.0;
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        // Subtracting dx inside the formula moves the body towards larger x: with dx = 1 the peak
        // that was at x = 15.5 is at 16.5.
        const double px = (x - dx - c) / s, py = (y - c) / s, pz = (z - c) / s;
        const double body = std::exp(-(px * px / 40.0 + py * py / 28.0 + pz * pz / 34.0));
        const double ripple = 0.5 + 0.5 * std::sin(0.9 * px) * std::cos(0.7 * py + 0.4 * pz);
        // body is at most 1 and the ripple factor lies between 0.6 and 1, so the values are whole
        // numbers from 0 to 200. x runs fastest, as the block layout expects.
        im.values.push_back(std::round(200.0 * body * (0.6 + 0.4 * ripple)));
      }
  return im;
}

// Owns both image blocks for one test. The destructor frees them even when an ASSERT leaves the
// test early.
struct Blocks {
  unsigned char* ref;
  unsigned char* tgt;
  Blocks(const kefHost::Image& r, const kefHost::Image& t) : ref(kefHost::imageBlock(r)), tgt(kefHost::imageBlock(t)) {}
  ~Blocks() {
    jsdel_array(ref);
    jsdel_array(tgt);
  }
};

// Turns copied bytes back into a block the export accepts, so that the result of one call can be
// the input of the next. The caller frees it with jsdel_array.
unsigned char* registered(const std::vector<unsigned char>& bytes) {
  unsigned char* b = allocate_js_array(static_cast<int>(bytes.size()));
  std::memcpy(b, bytes.data(), bytes.size());
  return b;
}

// One level gives a combo with a single grid, so the results of different initial transformations
// share one layout and can be compared byte for byte.
const char* kSmall = "{\"levels\": 1, \"iterations\": 2, \"cps\": 10, \"debug\": false}";

}  // namespace

TEST(NonLinearRegistrationExport, DefaultsOnA32CubePair) {
  Blocks b(phantom(32, 0), phantom(32, 1.0));
  const Result r = call(b.ref, b.tgt, nullptr, "{}", 0);
  // 20 for the combo header, 88 for the linear part and 3 * 824 for the grids make 2580; one grid
  // is a 56-byte header and 192 floats.
  ASSERT_EQ(r.block.size(), 2580u);
  EXPECT_TRUE(r.namedInRegistry);
  EXPECT_EQ(kefHost::readInt(r.block.data(), 0), 20005);
  EXPECT_EQ(kefHost::readInt(r.block.data(), 4), 16);
  ASSERT_EQ(r.grids(), 3);
  EXPECT_EQ(r.linear(), kefHost::identity4());
  float largest = 0;
  for (int g = 0; g < 3; g++) {
    const unsigned char* grid = r.block.data() + r.gridAt(g);
    EXPECT_EQ(kefHost::readInt(grid, 0), 20004);
    EXPECT_EQ(kefHost::readInt(grid, 16), 1) << "cubic B-spline";
    // The grid is centred on the image: 32 voxels of 1 mm span 31 mm, three intervals of 10.5085
    // span about 31.525, and half of the excess, 0.2627, lies before the first voxel.
    for (int a = 0; a < 3; a++) {
      EXPECT_EQ(kefHost::readInt(grid, 20 + 4 * a), 4);
      EXPECT_NEAR(kefHost::readFloat(grid, 32 + 4 * a), 10.5085f, 1e-4f);
      EXPECT_NEAR(kefHost::readFloat(grid, 44 + 4 * a), -0.26271f, 1e-5f);
    }
    // 4 * 4 * 4 control points with three components each make the 192 floats.
    for (int i = 0; i < 192; i++) largest = std::max(largest, std::fabs(kefHost::readFloat(grid, 56 + 4 * i)));
  }
  // A run that returned untouched grids would pass the header checks above; a displacement over
  // 0.01 shows that the optimisation moved something.
  EXPECT_GT(largest, 0.01f);
  // Progress lines follow the "debug" key (default true), not the flag.
  EXPECT_NE(r.printed.out.find("Retrieved parameters"), std::string::npos);
  EXPECT_EQ(r.printed.out.find("_____ Beginning runNonLinearRegistrationJSON"), std::string::npos);
}

TEST(NonLinearRegistrationExport, ModesAndInitialTransformations) {
  Blocks b(phantom(20, 0), phantom(20, 1.0));
  // The flag is 1 while the "debug" key is false, so the lines each of them governs can be told
  // apart in one call.
  const Result append = call(b.ref, b.tgt, nullptr, "{\"levels\": 2, \"iterations\": 2, \"debug\": false}", 1);
  ASSERT_FALSE(append.block.empty());
  EXPECT_EQ(append.grids(), 2);
  const Result one =
      call(b.ref, b.tgt, nullptr, "{\"levels\": 2, \"iterations\": 2, \"debug\": false, \"appendmode\": false}", 0);
  ASSERT_FALSE(one.block.empty());
  // Without appending, the second level starts from a fit of the first level's grid, so two levels
  // still leave one grid.
  EXPECT_EQ(one.grids(), 1);
  EXPECT_NE(one.printed.out.find("+ + Fitting previous grid"), std::string::npos);
  // "debug": false still prints the level lines, not the others; the flag
  // prints the opening line.
  EXPECT_NE(append.printed.out.find("_____ Beginning runNonLinearRegistrationJSON"), std::string::npos);
  EXPECT_NE(append.printed.out.find("+ + I n i t i a l i z i n g  L e v e l 2"), std::string::npos);
  EXPECT_EQ(append.printed.out.find("Retrieved parameters"), std::string::npos);

  const Result plain = call(b.ref, b.tgt, nullptr, kSmall, 0);
  ASSERT_FALSE(plain.block.empty());

  // A matrix becomes the linear part.
  const std::vector<float> m = {1, 0.01f, 0, 0.5f, 0, 1, 0, -0.25f, 0, 0, 1, 0.75f, 0, 0, 0, 1};
  unsigned char* matrix = kefHost::matrixBlock(m);
  const Result fromMatrix = call(b.ref, b.tgt, matrix, kSmall, 0);
  ASSERT_FALSE(fromMatrix.block.empty());
  // Exact equality holds because the floats are carried over unchanged. The matrix is not
  // symmetric, so swapped rows and columns would fail here.
  EXPECT_EQ(fromMatrix.linear(), m);
  EXPECT_NE(fromMatrix.printed.out.find("linear=1"), std::string::npos);

  // A combo (the last result) gives its linear part; its grid is fitted.
  unsigned char* combo = registered(fromMatrix.block);
  const Result fromCombo = call(b.ref, b.tgt, combo, kSmall, 0);
  ASSERT_FALSE(fromCombo.block.empty());
  EXPECT_EQ(fromCombo.linear(), m);
  EXPECT_EQ(fromCombo.grids(), 1);
  EXPECT_NE(fromCombo.printed.out.find("linear=-1"), std::string::npos);
  EXPECT_NE(fromCombo.printed.out.find("+ + Computing displacement field to fit."), std::string::npos);

  // A grid is reported and otherwise not used.
  const int64_t at = plain.gridAt(0);
  // The offset is taken from plain but used on fromMatrix: both hold one linear part and one grid,
  // so it is 108 in each.
  unsigned char* grid = registered(std::vector<unsigned char>(
      fromMatrix.block.begin() + at, fromMatrix.block.begin() + at + kefHost::blockSize(fromMatrix.block.data() + at)));
  const Result fromGrid = call(b.ref, b.tgt, grid, kSmall, 0);
  EXPECT_EQ(fromGrid.block, plain.block);
  EXPECT_NE(fromGrid.printed.out.find("+ + \t we have an initial transformation, linear=0"), std::string::npos);
  for (unsigned char* p : {matrix, combo, grid}) jsdel_array(p);
}

TEST(NonLinearRegistrationExport, Refusals) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Blocks b(phantom(12, 0), phantom(12, 1));
  unsigned char* matrix = kefHost::matrixBlock(kefHost::identity4());
  unsigned char* square3 = allocate_js_array(24 + 36);
  // The six header words are 24 bytes; 36 is the size of the nine floats, and the last two words
  // are the rows and columns that get this matrix refused.
  const int32_t head3[6] = {20002, 16, 8, 36, 3, 3};
  std::memcpy(square3, head3, sizeof head3);
  for (int i = 0; i < 9; i++) kefHost::writeFloat(square3, 24 + 4 * i, i % 4 == 0 ? 1.0f : 0.0f);
  std::vector<float> withNan = kefHost::identity4();
  withNan[5] = nan;
  unsigned char* nanMatrix = kefHost::matrixBlock(withNan);
  // Eight bytes cannot hold a header, so this block must be passed together with initialBytes = 8.
  unsigned char* shortBlock = allocate_js_array(8);
  std::memset(shortBlock, 0, 8);
  kefHost::Image flatSpacing = phantom(12, 0);
  flatSpacing.spacing[2] = 0.0f;
  kefHost::Image noVoxels = phantom(12, 0);
  // Zero frames make the voxel count zero, and the values are emptied to agree with it.
  noVoxels.dims[3] = 0;
  noVoxels.values.clear();
  unsigned char* flat = kefHost::imageBlock(flatSpacing);
  unsigned char* empty = kefHost::imageBlock(noVoxels);
  struct Case {
    unsigned char *ref, *tgt, *initial;
    const char* json;
    const char* line;  // part of the one line on standard error
  };
  // An empty expected text matches any message, so for those rows the null result and the single
  // line on standard error are the whole check.
  const std::vector<Case> cases = {
      {b.ref, b.tgt, nullptr, "{not json", ""},
      {b.ref, b.tgt, nullptr, nullptr, "null JSON text"},
      {nullptr, b.tgt, nullptr, "{}", "null input block"},
      {b.ref, nullptr, nullptr, "{}", ""},
      {matrix, b.tgt, nullptr, "{}", "Invalid magic code "},
      {b.ref, matrix, nullptr, "{}", "Invalid magic code "},
      {b.ref, b.tgt, b.ref, "{}", "Invalid magic code "},
      {b.ref, b.tgt, shortBlock, "{}", "cannot hold the block header"},
      {b.ref, b.tgt, square3, "{}", "the initial matrix must be 4 x 4"},
      {b.ref, b.tgt, nanMatrix, "{}", "the initial matrix has an entry that is not a finite number"},
      {flat, b.tgt, nullptr, "{}", "the reference image's x, y and z spacings must be positive numbers"},
      {b.ref, flat, nullptr, "{}", "the target image's x, y and z spacings must be positive numbers"},
      {empty, b.tgt, nullptr, "{}", "the reference image holds no voxels"},
  };
  for (const Case& c : cases) {
    const Result r = call(c.ref, c.tgt, c.initial, c.json, 0, c.initial == shortBlock ? 8 : 0);
    EXPECT_TRUE(r.block.empty()) << (c.json ? c.json : "null") << " " << c.line;
    EXPECT_NE(r.printed.err.find(c.line), std::string::npos) << r.printed.err;
    // Exactly one line break means that each refusal is reported once, not again by every caller
    // on the way out.
    EXPECT_EQ(std::count(r.printed.err.begin(), r.printed.err.end(), '\n'), 1) << r.printed.err;
  }
  for (unsigned char* p : {matrix, square3, nanMatrix, shortBlock, flat, empty}) jsdel_array(p);
}
