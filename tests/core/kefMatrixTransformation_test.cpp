// Matrix and identity transformations, and the displacement-field operations
// that the base class implements for every kind.
#include <gtest/gtest.h>

#include <cmath>

#include "common/kefTestUtil.h"
#include "core/kefIdentityTransformation.h"
#include "core/kefMatrixTransformation.h"
#include "kefTransformTestBlocks.h"

using kefTest::Bytes;
using kefTest::RegisteredBlock;

namespace {

// Starts from the identity and fills only the last column of the first three rows, so the linear
// part and the bottom row stay those of the identity.
void setTranslation(kefMatrixTransformation& t, float x, float y, float z) {
  float m[4][4];
  kefMatrixTransformation::inPlaceIdentity(m);
  m[0][3] = x;
  m[1][3] = y;
  m[2][3] = z;
  t.setMatrix(m);
}

// Builds a serialized matrix by hand: six 32-bit integers, 24 bytes in all, and then the values in
// the order given. Type code 64 writes 8-byte doubles; any other code narrows each value to a
// 4-byte float. The length of v is not compared with rows * cols, so the caller must keep them in
// step.
std::vector<unsigned char> matrixBlock(int typeCode, int rows, int cols, const std::vector<double>& v) {
  Bytes b;
  const int size = typeCode == 64 ? 8 : 4;
  // The fourth integer is the byte count of the values alone: a 4x4 double matrix gives 4 * 4 * 8
  // = 128.
  b.i32(20002).i32(typeCode).i32(8).i32(rows * cols * size).i32(rows).i32(cols);
  for (double x : v) {
    if (typeCode == 64) {
      unsigned char t[8];
      std::memcpy(t, &x, 8);
      b.raw(t, 8);
    } else {
      b.f32(static_cast<float>(x));
    }
  }
  return b.b;
}

// The fifth dimension is fixed at 1 and the spacing at 1 on every axis; the caller owns the field.
// Tests fill it with a value that the code under test would not write, so that untouched voxels
// can be told apart.
std::unique_ptr<kefSimpleImage<float>> field(int d0, int d1, int d2, int frames, float value) {
  auto f = std::make_unique<kefSimpleImage<float>>("field");
  int d[5] = {d0, d1, d2, frames, 1};
  float s[5] = {1, 1, 1, 1, 1};
  f->allocate(d, s);
  for (int64_t i = 0; i < f->getLength(); i++) f->getData()[i] = value;
  return f;
}

}  // namespace

// The 88 bytes are the 24 of the header plus 16 floats of 4 bytes.
TEST(MatrixTransformation, FreshBlockIsAnIdentity4x4FloatMatrix) {
  kefMatrixTransformation t("m");
  auto b = kefTest::serialized(t);
  ASSERT_EQ(b.size(), 88u);
  const int32_t head[6] = {20002, 16, 8, 64, 4, 4};
  for (int i = 0; i < 6; i++) EXPECT_EQ(kefTest::intAt(b, 4 * i), head[i]) << i;
  // In a 4x4 matrix stored row by row the diagonal sits at 0, 5, 10 and 15, hence the test on i %
  // 5.
  for (int i = 0; i < 16; i++) EXPECT_EQ(kefTest::floatAt(b, 24 + 4 * i), i % 5 == 0 ? 1.0f : 0.0f);

  // The mode is shared by the whole program, so it goes back to 0 before anything is checked. Byte
  // 12 is the size field: it holds 64 in the plain block and the mark -4 here.
  kefMemoryManagement::setLargeMemoryMode(1);
  auto large = kefTest::serialized(t);
  kefMemoryManagement::setLargeMemoryMode(0);
  EXPECT_EQ(kefTest::intAt(large, 12), -4);
  // The large-size mark reads back like the plain block.
  kefMatrixTransformation back("back");
  RegisteredBlock rb(large);
  EXPECT_EQ(back.deSerialize(rb.get()), 1);
}

// The block from serialize stays registered until it is released, which is left to the caller.
TEST(MatrixTransformation, SerializedBlockIsRegisteredWithoutOwner) {
  kefMatrixTransformation t("m");
  unsigned char* block = t.serialize();
  EXPECT_EQ(kefMemoryManagement::registeredSize(block), 88);
  kefMemoryManagement::release_memory(block, "test");
}

// The point moves to (1 + 10, 2 - 5, 3 + 2) = (11, -3, 5), and dividing by the spacing of 2 gives
// voxel (5.5, -1.5, 2.5). All these values are exact in float, so plain equality is enough.
TEST(MatrixTransformation, TranslationMapsPointsAndVoxels) {
  kefMatrixTransformation t("m");
  setTranslation(t, 10, -5, 2);
  const float p[3] = {1, 2, 3};
  float q[3];
  t.transformPoint(p, q);
  EXPECT_EQ(q[0], 11.0f);
  EXPECT_EQ(q[1], -3.0f);
  EXPECT_EQ(q[2], 5.0f);
  const float spacing[3] = {2, 2, 2};
  t.transformPointToVoxel(p, q, spacing);
  EXPECT_EQ(q[0], 5.5f);
  EXPECT_EQ(q[1], -1.5f);
  EXPECT_EQ(q[2], 2.5f);
  // The base form (transformPoint, then divide) gives the same voxel.
  float viaBase[3];
  // The qualified name runs the base class's code on the same object, so two separate computations
  // are compared.
  t.kefAbstractTransformation::transformPointToVoxel(p, viaBase, spacing);
  for (int i = 0; i < 3; i++) EXPECT_EQ(viaBase[i], q[i]);
  EXPECT_EQ(t.isLinear(), 1);
}

// Scaled sines fill the entries, bottom row included, with values that are not round, so lost
// precision or a bottom row forced to 0, 0, 0, 1 would show. Comparing the whole serialized blocks
// covers the header as well.
TEST(MatrixTransformation, RoundTripIsBitForBit) {
  kefMatrixTransformation t("m");
  float m[4][4];
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) m[r][c] = std::sin(1.0f + r * 4 + c) * 1e3f;
  t.setMatrix(m);
  auto b = kefTest::serialized(t);
  RegisteredBlock rb(b);
  kefMatrixTransformation back("back");
  ASSERT_EQ(back.deSerialize(rb.get()), 1);
  EXPECT_EQ(kefTest::serialized(back), b);
}

TEST(MatrixTransformation, ReadsOnly4x4MatrixBlocks) {
  const std::vector<double> id4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<double> shifted = id4;
  // Index 3 is row 0, column 3, the entry that the loop below reads back as m03.
  shifted[3] = 7;
  // A refused block must return 0 and leave the fresh transformation an identity, so m03 stays 0.
  // In the last case 1 << 30 rows of 4 columns make 2^32 entries, a count that does not fit in 32
  // bits, while the block ends right after its header.
  struct Case {
    const char* what;
    std::vector<unsigned char> block;
    int result;
    float m03;  // matrix entry afterwards
    const char* err;
  } cases[] = {
      {"3x3 float", matrixBlock(16, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), 0, 0, ""},
      {"4x4 double converted", matrixBlock(64, 4, 4, shifted), 1, 7, ""},
      {"image magic", Bytes().i32(20003).i32(16).i32(40).i32(0).raw(std::vector<unsigned char>(40)).b,
       0, 0, "Invalid magic code "},
      {"header only", Bytes().i32(20002).i32(16).i32(8).i32(64).b, 0, 0, "Block runs past"},
      {"rows past the end", Bytes().i32(20002).i32(16).i32(8).i32(-4).i32(1 << 30).i32(4).b, 0, 0,
       "Block runs past"},
  };
  for (auto& c : cases) {
    kefMatrixTransformation t("m");
    RegisteredBlock rb(c.block);
    // Starts at -1, which no case expects, so a call that never ran cannot pass as a refusal.
    int r = -1;
    auto out = kefTest::capture([&] { r = t.deSerialize(rb.get()); });
    EXPECT_EQ(r, c.result) << c.what;
    float m[4][4];
    t.getMatrix(m);
    EXPECT_EQ(m[0][3], c.m03) << c.what;
    EXPECT_EQ(m[0][0], 1.0f) << c.what;
    EXPECT_NE(out.err.find(c.err), std::string::npos) << c.what << ": " << out.err;
    // Searching for an empty text always succeeds, so a case that names no message needs this
    // second check that nothing was printed.
    if (c.err[0] == 0) EXPECT_EQ(out.err, "") << c.what;
  }
  kefMatrixTransformation t("m");
  EXPECT_EQ(t.setSimpleMatrix(nullptr), 0);
}

// The identity reports itself as not linear, unlike the matrix kind, and turns down a matrix both
// from setMatrix and from a block. The offered matrix holds a shift of 3, so an entry that slipped
// through would change the serialized bytes compared below.
TEST(IdentityTransformation, RefusesMatricesAndHasZeroDisplacement) {
  kefIdentityTransformation t("id");
  EXPECT_EQ(t.isLinear(), 0);
  float m[4][4];
  kefMatrixTransformation::inPlaceIdentity(m);
  m[0][3] = 3;
  EXPECT_EQ(t.setMatrix(m), 0);
  kefMatrixTransformation source("src");
  source.setMatrix(m);
  auto b = kefTest::serialized(source);
  RegisteredBlock rb(b);
  EXPECT_EQ(t.deSerialize(rb.get()), 0);
  // Still the identity, and its block is an identity block.
  kefMatrixTransformation fresh("fresh");
  EXPECT_EQ(kefTest::serialized(t), kefTest::serialized(fresh));

  const float p[3] = {1.5f, -2, 3};
  float q[3];
  t.transformPoint(p, q);
  for (int i = 0; i < 3; i++) EXPECT_EQ(q[i], p[i]);
  const float spacing[3] = {0.5f, 2, 3};
  // Dividing by a different spacing on each axis gives 1.5 / 0.5 = 3, -2 / 2 = -1 and 3 / 3 = 1.
  t.transformPointToVoxel(p, q, spacing);
  EXPECT_EQ(q[0], 3.0f);
  EXPECT_EQ(q[1], -1.0f);
  EXPECT_EQ(q[2], 1.0f);

  const int dims[3] = {4, 3, 2};
  const float spc[3] = {1.5f, 2, 2.5f};
  auto f = t.computeDisplacementField(dims, spc);
  // The length counts three components for each of the 24 voxels, 72 values in all.
  ASSERT_EQ(f->getLength(), 4 * 3 * 2 * 3);
  for (int64_t i = 0; i < f->getLength(); i++) EXPECT_EQ(f->getData()[i], 0.0f);
  EXPECT_EQ(f->getName(), "id:dispfield");
}

// The displacement is the mapped position minus the position itself, in the units of the spacing
// and not in voxels: the voxel at x index 4 lies at 8, maps to 11 and stores 3. Small whole
// numbers keep the subtraction exact.
TEST(DisplacementField, IntegerTranslationIsExactInEveryFrame) {
  kefMatrixTransformation t("m");
  setTranslation(t, 3, -2, 5);
  const int dims[3] = {5, 4, 3};
  const float spc[3] = {2, 1, 3};
  auto f = t.computeDisplacementField(dims, spc);
  const int* d = f->getDimensions();
  EXPECT_EQ(d[3], 3);
  EXPECT_EQ(d[4], 1);
  EXPECT_EQ(f->getSpacing()[0], 2.0f);
  EXPECT_EQ(f->getSpacing()[3], 1.0f);
  // The components lie one after another, 60 values each: x from 0, y from 60, z from 120.
  const int64_t v = 5 * 4 * 3;
  for (int64_t i = 0; i < v; i++) {
    EXPECT_EQ(f->getData()[i], 3.0f);
    EXPECT_EQ(f->getData()[v + i], -2.0f);
    EXPECT_EQ(f->getData()[2 * v + i], 5.0f);
  }
}

TEST(DisplacementField, BoundsAreClampedInPlaceAndOnlyTheirVoxelsChange) {
  kefMatrixTransformation t("m");
  setTranslation(t, 1, 1, 1);
  auto f = field(10, 10, 10, 3, -7.0f);
  // The order is first and last index for x, then y, then z. Ends outside the field are pulled to
  // 0 and 9, and a last index below the first is raised to it, so y 3..2 becomes 3..3.
  int bounds[6] = {-5, 100, 3, 2, 0, 0};
  EXPECT_EQ(t.inPlaceComputeDisplacementField(f.get(), bounds), 1);
  const int expected[6] = {0, 9, 3, 3, 0, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(bounds[i], expected[i]);
  int changed = 0;
  for (int64_t i = 0; i < f->getLength(); i++) changed += f->getData()[i] == 1.0f;
  // One row of 10 voxels is written, once for each of the 3 components.
  EXPECT_EQ(changed, 10 * 3);
  EXPECT_EQ(f->getData()[30], 1.0f);       // voxel (0, 3, 0), x component
  EXPECT_EQ(f->getData()[29], -7.0f);      // voxel (9, 2, 0)
}

// The frame count is checked before the bounds are clamped, so a refusal leaves the caller's
// bounds as they were, even the -1 and 50 that lie outside the field.
TEST(DisplacementField, TwoFramesAreRefusedUntouched) {
  kefMatrixTransformation t("m");
  auto f = field(4, 4, 4, 2, -7.0f);
  int bounds[6] = {-1, 50, 0, 0, 0, 0};
  int r = -1;
  auto out = kefTest::capture([&] { r = t.inPlaceComputeDisplacementField(f.get(), bounds); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out.err, "Bad image for storing disp field .. frames=3 \n");
  EXPECT_EQ(bounds[0], -1);
  EXPECT_EQ(bounds[1], 50);
  for (int64_t i = 0; i < f->getLength(); i++) ASSERT_EQ(f->getData()[i], -7.0f);
}

// An axis of length 0 is not an error: the call still returns 1. The comparison must give 0 here,
// although a mean over no voxels would be 0 / 0.
TEST(DisplacementField, EmptyAxisWritesNothing) {
  kefMatrixTransformation t("m");
  const int dims[3] = {0, 3, 3};
  const float spc[3] = {1, 1, 1};
  auto f = t.computeDisplacementField(dims, spc);
  EXPECT_EQ(f->getLength(), 0);
  int bounds[6] = {0, 5, 0, 5, 0, 5};
  EXPECT_EQ(t.inPlaceComputeDisplacementField(f.get(), bounds), 1);
  auto g = t.computeDisplacementField(dims, spc);
  EXPECT_EQ(kefAbstractTransformation::computeDisplacementFieldSSD(f.get(), g.get(), bounds, 0), 0.0f);
}

// The mean is taken over voxels, not over single components. The inner bounds hold 2 * 5 * 2 = 20
// voxels, each adding 9 + 16 = 25, so the sum is 500, the mean 25 and the root 5.
TEST(DisplacementFieldSSD, RootMeanSquareOfTheDifference) {
  auto a = field(6, 5, 4, 3, 0.0f);
  auto b = field(6, 5, 4, 3, 0.0f);
  int bounds[6] = {0, 100, 0, 100, 0, 100};
  EXPECT_EQ(kefAbstractTransformation::computeDisplacementFieldSSD(a.get(), a.get(), bounds, 0), 0.0f);

  // (3, 4, 0) inside x 1..2, y 0..4, z 2..3; zero elsewhere.
  const int64_t v = 6 * 5 * 4;
  for (int k = 2; k <= 3; k++)
    for (int j = 0; j < 5; j++)
      for (int i = 1; i <= 2; i++) {
        // The x index runs fastest, then y, then z; adding v moves to the same voxel of the y
        // component.
        int64_t idx = i + 6 * (j + 5 * k);
        b->getData()[idx] = 3;
        b->getData()[v + idx] = 4;
      }
  int inner[6] = {1, 2, 0, 4, 2, 3};
  std::string out;
  float r = 0;
  out = kefTest::capture([&] {
          // With 1 as the last argument the call prints the bounds, the size and the sums that are
          // checked below.
          r = kefAbstractTransformation::computeDisplacementFieldSSD(a.get(), b.get(), inner, 1);
        }).out;
  EXPECT_FLOAT_EQ(r, 5.0f);
  EXPECT_EQ(out.substr(0, out.find('\n')), "Computing SSD bounds=1:2, 0:4, 2:3( dim=6,5,4)");
  EXPECT_NE(out.find("\t\t\t np=20 ssd=500  v=5\n"), std::string::npos) << out;

  // Different spacing is compared all the same.
  float s[5] = {2, 2, 2, 1, 1};
  kefSimpleImage<float> c("c");
  int d[5] = {6, 5, 4, 3, 1};
  c.allocate(d, s);
  for (int64_t i = 0; i < c.getLength(); i++) c.getData()[i] = 0;
  EXPECT_EQ(kefAbstractTransformation::computeDisplacementFieldSSD(a.get(), &c, bounds, 0), 0.0f);
}

TEST(DisplacementFieldSSD, MismatchedFieldsGiveMinusOne) {
  auto a = field(6, 5, 4, 3, 0.0f);
  // Each case differs from 6, 5, 4, 3, 1 in exactly one dimension, so each of the five must be
  // compared on its own.
  struct Case { int d[5]; } cases[] = {{{7, 5, 4, 3, 1}}, {{6, 6, 4, 3, 1}}, {{6, 5, 3, 3, 1}},
                                       {{6, 5, 4, 2, 1}}, {{6, 5, 4, 3, 2}}};
  for (auto& c : cases) {
    kefSimpleImage<float> b("b");
    float s[5] = {1, 1, 1, 1, 1};
    b.allocate(c.d, s);
    int bounds[6] = {0, 0, 0, 0, 0, 0};
    float r = 0;
    auto out = kefTest::capture(
        [&] { r = kefAbstractTransformation::computeDisplacementFieldSSD(a.get(), &b, bounds, 0); });
    // A root mean square cannot be negative, so -1 is never mistaken for a distance.
    EXPECT_EQ(r, -1.0f);
    EXPECT_EQ(out.err, "Bad image for computing dispfield SSD. Either unequal sizes or frames!=3 \n");
  }
  // Comparing a two-frame field with itself rules out unequal sizes, leaving the frame count as
  // the only reason to refuse.
  auto two = field(6, 5, 4, 2, 0.0f);
  int bounds[6] = {0, 0, 0, 0, 0, 0};
  float r = 0;
  kefTest::capture(
      [&] { r = kefAbstractTransformation::computeDisplacementFieldSSD(two.get(), two.get(), bounds, 0); });
  EXPECT_EQ(r, -1.0f);
}
