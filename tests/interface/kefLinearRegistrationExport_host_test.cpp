// runLinearRegistrationWASM and uses_gpl as a host calls them: result
// forms, every voxel type, refusals, progress lines, and the host's blocks
// and the registry as they were (plus the result) after every call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/kefHostBlocks.h"

namespace {

// What is kept of one call after its block is freed. When the export returns null, present stays
// false and the numbers keep their zeros, so tests check present before they index values.
struct Result {
  bool present = false;
  int magic = 0, type = 0, rows = 0, cols = 0;
  std::vector<float> values;
  bool namedInRegistry = false;
  kefHost::Printed printed;
};

// A null block becomes an empty vector, so an absent initial matrix goes through the same
// before-and-after comparison as a real block.
std::vector<unsigned char> bytesOf(const unsigned char* b) {
  return b == nullptr ? std::vector<unsigned char>() : std::vector<unsigned char>(b, b + kefHost::blockSize(b));
}

Result call(unsigned char* ref, unsigned char* tgt, unsigned char* initial, const char* json, int debug,
            const char* resultName = "lin_reg_matrix") {
  const std::vector<unsigned char> a = bytesOf(ref), b = bytesOf(tgt), c = bytesOf(initial);
  // Taken while the input blocks are already registered, so the listing at the end must show them
  // and nothing more.
  const std::string registry = kefHost::registryListing();
  unsigned char* out = nullptr;
  Result r;
  r.printed = kefHost::printedBy([&] { out = runLinearRegistrationWASM(ref, tgt, initial, json, debug); });
  EXPECT_EQ(bytesOf(ref), a);
  EXPECT_EQ(bytesOf(tgt), b);
  EXPECT_EQ(bytesOf(initial), c);
  if (out != nullptr) {
    r.present = true;
    // The name can be looked up only while the result is still registered, hence before
    // jsdel_array. The listing is captured outside printedBy, so it does not mix with the output
    // of the call.
    r.namedInRegistry = kefHost::registryListing().find(resultName) != std::string::npos;
    r.magic = kefHost::readInt(out, 0);
    r.type = kefHost::readInt(out, 4);
    r.rows = kefHost::readInt(out, 16);
    r.cols = kefHost::readInt(out, 20);
    // The floats start at 24, after the 16-byte head and the two dimensions at 16 and 20.
    for (int i = 0; i < r.rows * r.cols; i++) r.values.push_back(kefHost::readFloat(out, 24 + 4 * i));
    jsdel_array(out);
  }
  // Compared once the result is freed: a block the call left behind, or an input it released,
  // would change the listing. This holds for refused calls too.
  EXPECT_EQ(kefHost::registryListing(), registry) << json;
  return r;
}

// A smooth textured body on a 24^3 grid, moved by (dx, dy, dz) mm: the
// target at p shows the reference at p - d.
kefHost::Image phantom(double dx, double dy, double dz, int code = 16) {
  kefHost::Image im;
  for (int a = 0; a < 3; a++) im.dims[a] = 24;
  im.typeCode = code;
  for (int z = 0; z < 24; z++)
    for (int y = 0; y < 24; y++)
      for (int x = 0; x < 24; x++) {
        // 11.5 is the middle of indices 0..23. With dx = 1.5 px is zero at x = 13, so the body's
        // centre moves toward higher x by dx.
        const double px = x - dx - 11.5, py = y - dy - 11.5, pz = z - dz - 11.5;
        const double body = std::exp(-(px * px / 40.0 + py * py / 28.0 + pz * pz / 34.0));
        const double bump = std::exp(-((px - 3) * (px - 3) + (py + 2) * (py + 2) + pz * pz) / 6.0);
        const double ripple = 0.5 + 0.5 * std::sin(0.9 * px) * std::cos(0.7 * py + 0.4 * pz);
        // The ripple factor lies between 0.6 and 1, so values stay within 0..250. Rounding makes
        // them whole, which lets every integer type except int8 store them unchanged.
        im.values.push_back(std::round(200.0 * body * (0.6 + 0.4 * ripple) + 50.0 * bump));
      }
  return im;
}

// Owns the two registered blocks. The destructor frees them even when a failed ASSERT leaves the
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

}  // namespace

TEST(LinearRegistrationExport, UsesGpl) {
  // Asked twice to show that a call does not change the answer.
  EXPECT_EQ(uses_gpl(), 1);
  EXPECT_EQ(uses_gpl(), 1);
}

TEST(LinearRegistrationExport, ResultForms) {
  Blocks b(phantom(0, 0, 0), phantom(1.5, -1, 0.5));
  const Result m = call(b.ref, b.tgt, nullptr, "{\"debug\": false}", 0);
  ASSERT_TRUE(m.present) << m.printed.err;
  EXPECT_TRUE(m.namedInRegistry);
  EXPECT_EQ(m.magic, 20002);
  EXPECT_EQ(m.type, 16);
  EXPECT_EQ(m.rows, 4);
  EXPECT_EQ(m.cols, 4);
  // The translation sits in the last column, at row-major indices 3, 7 and 11. A reference point q
  // appears in the target at q + d, so the matrix must carry +d: 1.5, -1 and 0.5.
  EXPECT_NEAR(m.values[3], 1.5, 0.3);
  EXPECT_NEAR(m.values[7], -1.0, 0.3);
  EXPECT_NEAR(m.values[11], 0.5, 0.3);
  EXPECT_EQ(m.printed.out, "");

  // This form is registered under another name than the matrix, which is why call takes
  // resultName.
  const Result v = call(b.ref, b.tgt, nullptr, "{\"debug\": false, \"return_vector\": true, \"mode\": 2, \"levels\": 2}", 0,
                        "param_vector");
  ASSERT_TRUE(v.present);
  EXPECT_TRUE(v.namedInRegistry);
  EXPECT_EQ(v.magic, 20002);
  EXPECT_EQ(v.rows, 29);
  EXPECT_EQ(v.cols, 1);
  EXPECT_EQ(v.values[28], 2.0f);
  for (int k = 25; k < 28; k++) EXPECT_EQ(v.values[k], 0.0f);

  // Only the text "true" is true.
  const Result one = call(b.ref, b.tgt, nullptr, "{\"debug\": false, \"return_vector\": 1}", 0);
  // The number 1 leaves the 4 x 4 form in place; were it read as true, the result would have 29
  // rows and one column.
  ASSERT_TRUE(one.present);
  EXPECT_EQ(one.rows, 4);
  EXPECT_EQ(one.cols, 4);

  // A starting matrix is used: already at the answer, it stays there.
  std::vector<float> start = kefHost::identity4();
  start[3] = 1.5f;
  start[7] = -1.0f;
  start[11] = 0.5f;
  unsigned char* initial = kefHost::matrixBlock(start);
  const Result from = call(b.ref, b.tgt, initial, "{\"debug\": false, \"centeronrefonly\": true}", 0);
  // Freed only after call returns, because call reads the block again to compare its bytes and
  // expects it in the registry listing.
  jsdel_array(initial);
  ASSERT_TRUE(from.present);
  for (int i : {3, 7, 11}) EXPECT_NEAR(from.values[i], start[i], 0.3);
}

TEST(LinearRegistrationExport, EveryVoxelType) {
  // Integer voxel values in 0..255 convert to float exactly: every type
  // gives the float result bit for bit.
  Blocks f(phantom(0, 0, 0), phantom(1, 0, -1));
  // Type 16 is phantom's default, so this float run is the yardstick for the others.
  const Result want = call(f.ref, f.tgt, nullptr, "{\"debug\": false, \"levels\": 2}", 0);
  ASSERT_TRUE(want.present);
  for (int code : {2, 4, 8, 16, 64, 256, 512, 768}) {
    kefHost::Image r = phantom(0, 0, 0, code), t = phantom(1, 0, -1, code);
    // int8 ends at 127 while the phantom can reach 250. Halving with floor gives at most 125, but
    // it is then a different image, so for this type the test asks only that a result exists.
    if (code == 256)
      for (kefHost::Image* im : {&r, &t})
        for (double& v : im->values) v = std::floor(v / 2);
    Blocks b(r, t);
    const Result got = call(b.ref, b.tgt, nullptr, "{\"debug\": false, \"levels\": 2}", 0);
    ASSERT_TRUE(got.present) << code;
    if (code != 256) EXPECT_EQ(got.values, want.values) << "type " << code;
  }
}

TEST(LinearRegistrationExport, Refusals) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Blocks b(phantom(0, 0, 0), phantom(1, 0, 0));
  unsigned char* matrix = kefHost::matrixBlock(kefHost::identity4());
  // A well-formed 3 x 3 matrix: 24 bytes of head and dimensions plus nine floats. Only its size is
  // wrong for a starting matrix.
  unsigned char* square3 = allocate_js_array(24 + 36);
  const int32_t head3[6] = {20002, 16, 8, 36, 3, 3};
  std::memcpy(square3, head3, sizeof head3);
  // Indices 0, 4 and 8 are the diagonal, so this is an identity.
  for (int i = 0; i < 9; i++) kefHost::writeFloat(square3, 24 + 4 * i, i % 4 == 0 ? 1.0f : 0.0f);
  std::vector<float> withNan = kefHost::identity4();
  withNan[5] = nan;
  unsigned char* nanMatrix = kefHost::matrixBlock(withNan);
  kefHost::Image flatSpacing = phantom(0, 0, 0);
  flatSpacing.spacing[2] = 0.0f;
  kefHost::Image noVoxels = phantom(0, 0, 0);
  // One zero dimension makes count() zero, so the block has a data length of 0 and ends after its
  // head.
  noVoxels.dims[3] = 0;
  noVoxels.values.clear();
  kefHost::Image huge = phantom(0, 0, 0);
  // Still positive, so the refusal expected here is about the size of the grid and not about the
  // sign of the spacing.
  huge.spacing[0] = 1e-9f;
  unsigned char* flat = kefHost::imageBlock(flatSpacing);
  unsigned char* empty = kefHost::imageBlock(noVoxels);
  unsigned char* tooFine = kefHost::imageBlock(huge);
  struct Case {
    unsigned char *ref, *tgt, *initial;
    const char* json;
    const char* line;  // part of the one line on standard error
  };
  // Each row spoils one argument and keeps the others valid. An empty line matches any message, so
  // those rows check only that the call is refused with a single line.
  const std::vector<Case> cases = {
      {b.ref, b.tgt, nullptr, "{not json", ""},
      {b.ref, b.tgt, nullptr, nullptr, "null JSON text"},
      {nullptr, b.tgt, nullptr, "{}", "null input block"},
      {b.ref, nullptr, nullptr, "{}", ""},
      {matrix, b.tgt, nullptr, "{}", "Invalid magic code "},
      {b.ref, matrix, nullptr, "{}", "Invalid magic code "},
      {b.ref, b.tgt, b.ref, "{}", "Invalid magic code "},
      {b.ref, b.tgt, square3, "{}", "the initial matrix must be 4 x 4"},
      {b.ref, b.tgt, nanMatrix, "{}", "the initial matrix has an entry that is not a finite number"},
      {flat, b.tgt, nullptr, "{}", "the reference image's x, y and z spacings must be positive numbers"},
      {b.ref, flat, nullptr, "{}", "the target image's x, y and z spacings must be positive numbers"},
      {empty, b.tgt, nullptr, "{}", "the reference image holds no voxels"},
      {b.ref, tooFine, nullptr, "{}", "the target image's finest level grid exceeds 32-bit dimensions"},
  };
  for (const Case& c : cases) {
    const Result r = call(c.ref, c.tgt, c.initial, c.json, 0);
    EXPECT_FALSE(r.present) << (c.json ? c.json : "null") << " " << c.line;
    EXPECT_NE(r.printed.err.find(c.line), std::string::npos) << r.printed.err;
    // Exactly one newline: a refusal must be neither silent nor reported twice.
    EXPECT_EQ(std::count(r.printed.err.begin(), r.printed.err.end(), '\n'), 1) << r.printed.err;
  }
  // These blocks are shared by several cases, so they are freed after the loop; b frees its own
  // two.
  for (unsigned char* p : {matrix, square3, nanMatrix, flat, empty, tooFine}) jsdel_array(p);
}

TEST(LinearRegistrationExport, DebugFlagAndKey) {
  Blocks b(phantom(0, 0, 0), phantom(1, 0, 0));
  // Without a debug key the parameter line is printed even at flag 0. The flag governs only the
  // "Beginning" line, as the next call shows from the other side.
  const Result quietFlag = call(b.ref, b.tgt, nullptr, "{\"levels\": 1, \"iterations\": 1}", 0);
  ASSERT_TRUE(quietFlag.present);
  EXPECT_NE(quietFlag.printed.out.find("+ +  Retrieved parameters: nlevels=1"), std::string::npos);
  EXPECT_EQ(quietFlag.printed.out.find("_____ Beginning runLinearRegistrationJSON"), std::string::npos);
  const Result quietKey = call(b.ref, b.tgt, nullptr, "{\"debug\": false, \"levels\": 1}", 1);
  ASSERT_TRUE(quietKey.present);
  EXPECT_EQ(quietKey.printed.out, "_____ Beginning runLinearRegistrationJSON\n");
  // A number is not "true".
  const Result numeric = call(b.ref, b.tgt, nullptr, "{\"debug\": 1, \"levels\": 1}", 0);
  // The number 1 silences the output just as false does, while leaving the key out does not.
  EXPECT_EQ(numeric.printed.out, "");
}
