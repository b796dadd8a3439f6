// approximateDisplacementFieldWASM and approximateDisplacementFieldWASM2 as a
// host calls them: the grid the second builds, the grid the first refines,
// voxel types, printed lines, and every refusal with its one line and the
// registry as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/kefHostBlocks.h"

namespace {

// A grid block decoded into plain fields. displacements holds 3 * nx * ny * nz floats when it
// comes from readGrid; a Grid built by hand may leave it empty, and gridBlock then writes zeros.
struct Grid {
  int bspline = 0;
  int dims[3] = {0, 0, 0};
  float spacing[3] = {0, 0, 0};
  float origin[3] = {0, 0, 0};
  std::vector<float> displacements;  // all x, then all y, then all z
};

// Decodes a grid block by byte offset: four header ints at 0 to 15 (magic, type code, extra header
// size, data size in bytes), then the 40-byte grid header with the interpolation flag at 16, dims
// at 20, spacing at 32 and origin at 44. The displacements start at 16 + 40 = 56. The block is
// read, not freed, and the checks are non-fatal, so reading goes on after a mismatch.
Grid readGrid(const unsigned char* b) {
  Grid g;
  EXPECT_EQ(kefHost::readInt(b, 0), 20004);
  EXPECT_EQ(kefHost::readInt(b, 4), 16);
  EXPECT_EQ(kefHost::readInt(b, 8), 40);
  g.bspline = kefHost::readInt(b, 16);
  for (int a = 0; a < 3; a++) {
    g.dims[a] = kefHost::readInt(b, 20 + 4 * a);
    g.spacing[a] = kefHost::readFloat(b, 32 + 4 * a);
    g.origin[a] = kefHost::readFloat(b, 44 + 4 * a);
  }
  // Counts floats, not control points: a 4 x 4 x 4 grid has 3 * 64 = 192 of them, so the data size
  // in the header must be 768 bytes.
  const int n = 3 * g.dims[0] * g.dims[1] * g.dims[2];
  EXPECT_EQ(kefHost::readInt(b, 12), 4 * n);
  g.displacements.resize(n);
  std::memcpy(g.displacements.data(), b + 56, 4 * static_cast<size_t>(n));
  return g;
}

// The inverse of readGrid, with the same offsets; a change to one layout needs the same change in
// the other. The block comes from allocate_js_array and belongs to the caller, who must hand it to
// jsdel_array.
unsigned char* gridBlock(const Grid& g) {
  const int n = 3 * g.dims[0] * g.dims[1] * g.dims[2];
  unsigned char* b = allocate_js_array(56 + 4 * n);
  // Five ints fill bytes 0 to 19, so the interpolation flag is written here together with the four
  // header ints; the loop below continues at 20.
  const int32_t head[5] = {20004, 16, 40, 4 * n, g.bspline};
  std::memcpy(b, head, sizeof head);
  for (int a = 0; a < 3; a++) {
    kefHost::writeInt(b, 20 + 4 * a, g.dims[a]);
    kefHost::writeFloat(b, 32 + 4 * a, g.spacing[a]);
    kefHost::writeFloat(b, 44 + 4 * a, g.origin[a]);
  }
  // Writes n floats whatever the size of displacements, so a Grid without values gives a zero grid
  // and does not depend on what the allocation held.
  for (int i = 0; i < n; i++)
    kefHost::writeFloat(b, 56 + 4 * i, i < static_cast<int>(g.displacements.size()) ? g.displacements[i] : 0.0f);
  return b;
}

// A field of constant displacement d (in mm), of the given voxel type.
kefHost::Image constantField(int nx, int ny, int nz, float spacing, const float* d, int typeCode = 16) {
  kefHost::Image im;
  im.dims[0] = nx;
  im.dims[1] = ny;
  im.dims[2] = nz;
  // The three displacement components are stored as frames, the fourth dimension. The refusal test
  // alters this entry and the next one to make fields of the wrong shape.
  im.dims[3] = 3;
  for (int a = 0; a < 3; a++) im.spacing[a] = spacing;
  im.typeCode = typeCode;
  const int volume = nx * ny * nz;
  // The component is the outer loop, so the values run all x, then all y, then all z. rmsDeparture
  // relies on the same order when it indexes c * volume + v.
  for (int c = 0; c < 3; c++)
    for (int v = 0; v < volume; v++) im.values.push_back(d[c]);
  return im;
}

// The root-mean-square distance between the displacement that a grid block
// gives at the voxels of a field of nx * ny * nz voxels of `spacing` mm and d.
double rmsDeparture(const std::vector<unsigned char>& grid, int nx, int ny, int nz, float spacing, const float* d) {
  // call() has already freed the export's result and kept its bytes, so the grid has to be put
  // into a new block before another export can read it.
  unsigned char* block = allocate_js_array(static_cast<int>(grid.size()));
  std::memcpy(block, grid.data(), grid.size());
  const std::string json = "{\"dimensions\": [" + std::to_string(nx) + ", " + std::to_string(ny) + ", " +
                           std::to_string(nz) + "], \"spacing\": [" + std::to_string(spacing) + ", " +
                           std::to_string(spacing) + ", " + std::to_string(spacing) + "]}";
  unsigned char* field = computeDisplacementFieldWASM(block, json.c_str(), 0);
  jsdel_array(block);
  // No field means the sampling failed. Infinity makes the callers' EXPECT_LT fail, and it avoids
  // reading a null block.
  if (field == nullptr) return INFINITY;
  const kefHost::Image im = kefHost::readImage(field);
  jsdel_array(field);
  const size_t volume = im.values.size() / 3;
  double sum = 0;
  for (int c = 0; c < 3; c++)
    for (size_t v = 0; v < volume; v++) sum += (im.values[c * volume + v] - d[c]) * (im.values[c * volume + v] - d[c]);
  // The sum runs over three components but is divided by the number of voxels, so this is the root
  // mean square of the vector length. An error of 0.1 in each component gives sqrt(0.03), about
  // 0.17, not 0.1.
  return std::sqrt(sum / volume);
}

// What one export call left behind. After call() returns, result is an address that has been
// freed: compare it with null, and read the contents from bytes.
struct Call {
  unsigned char* result = nullptr;
  kefHost::Printed printed;
  std::vector<unsigned char> bytes;
};

// Calls f, keeps the result's bytes, frees it, and checks that the
// registry holds afterwards exactly what it held before.
Call call(const std::function<unsigned char*()>& f) {
  // The listing is taken once the test has made its input blocks, so they are part of the expected
  // state. An export that freed an input or left a temporary registered would change the
  // comparison at the end.
  const std::string registry = kefHost::registryListing();
  Call c;
  c.printed = kefHost::printedBy([&] { c.result = f(); });
  // The copy must come before jsdel_array, and the free before the registry comparison, since the
  // result itself is a registered block. On a refusal bytes stays empty, which is what the tests
  // check first.
  if (c.result != nullptr) {
    c.bytes.assign(c.result, c.result + kefHost::blockSize(c.result));
    jsdel_array(c.result);
  }
  EXPECT_EQ(kefHost::registryListing(), registry);
  return c;
}

const float kZero[3] = {0, 0, 0};

// Checks how the second export derives a grid from the field. With E = voxels * voxel size on an
// axis, the grid has (int)(E / spacing) + 1 control points, and its origin is shifted so that the
// surplus length is split evenly between both ends.
TEST(DisplacementFieldFittingExports, NewGridCoversTheField) {
  struct Case {
    const char* json;
    int field[3];
    float fieldSpacing;
    int dims[3];
    float spacing;
    float origin[3];
  };
  // The first row uses the default spacing of 10: E = 64 * 2 = 128 gives (int)12.8 + 1 = 13 points
  // and (130 - 128) * -0.5 = -1. On z, E = 64 gives 7 points and (70 - 64) * -0.5 = -3.
  const Case cases[] = {
      {"{}", {64, 64, 32}, 2.0f, {13, 13, 7}, 10.0f, {-1, -1, -3}},
      // E = 10: (int)(10 / 2.5) + 1 = 5, (5 * 2.5 - 10) * -0.5.
      {R"({"spacing": 2.5})", {10, 4, 1}, 1.0f, {5, 2, 1}, 2.5f, {-1.25f, -0.5f, -0.75f}},
      // A spacing beyond the extent: one control point, half a spacing below.
      {R"({"spacing": 50})", {10, 4, 1}, 1.0f, {1, 1, 1}, 50.0f, {-20, -23, -24.5f}},
  };
  for (const Case& c : cases) {
    unsigned char* field =
        kefHost::imageBlock(constantField(c.field[0], c.field[1], c.field[2], c.fieldSpacing, kZero));
    const Call r = call([&] { return approximateDisplacementFieldWASM2(field, c.json, 0); });
    // This has to be fatal: on a refusal there are no bytes, and readGrid would read from an empty
    // vector.
    ASSERT_FALSE(r.bytes.empty()) << c.json << r.printed.err;
    const Grid g = readGrid(r.bytes.data());
    EXPECT_EQ(g.bspline, 1);
    // Dimensions and spacing are compared exactly, while the origin, which is the outcome of float
    // arithmetic, gets the few units of rounding that EXPECT_FLOAT_EQ allows.
    for (int a = 0; a < 3; a++) {
      EXPECT_EQ(g.dims[a], c.dims[a]) << c.json;
      EXPECT_EQ(g.spacing[a], c.spacing) << c.json;
      EXPECT_FLOAT_EQ(g.origin[a], c.origin[a]) << c.json;
    }
    for (float v : g.displacements) ASSERT_EQ(v, 0.0f) << "a zero field fits a zero grid";
    EXPECT_EQ(r.printed.err, "");
    jsdel_array(field);
  }
}

// Gives the first export a ready grid and checks that fitting changes the displacements but not
// the lattice or the interpolation flag. The zero field shows that nothing drifts; the shifted
// field shows that the fit really moves the grid.
TEST(DisplacementFieldFittingExports, HostGridIsRefinedWithItsLattice) {
  const float shift[3] = {1.0f, -2.0f, 0.5f};
  unsigned char* zeroField = kefHost::imageBlock(constantField(12, 10, 8, 2.0f, kZero));
  unsigned char* shiftField = kefHost::imageBlock(constantField(12, 10, 8, 2.0f, shift));
  // Runs the whole check for both values of the interpolation flag, since the export must take the
  // flag from the host's grid and not set its own, as the other export does with 1.
  for (int bspline : {1, 0}) {
    Grid start;
    start.bspline = bspline;
    // Four points 8 mm apart from -2 lie at -2, 6, 14 and 22, and 22 is also (12 - 1) * 2, the
    // offset of the last voxel on the field's longest axis. The displacements are left empty, so
    // the grid starts at zero.
    for (int a = 0; a < 3; a++) {
      start.dims[a] = 4;
      start.spacing[a] = 8.0f;
      start.origin[a] = -2.0f;
    }
    unsigned char* grid = gridBlock(start);
    const Call zero = call([&] { return approximateDisplacementFieldWASM(zeroField, grid, "{}", 0); });
    ASSERT_FALSE(zero.bytes.empty()) << zero.printed.err;
    const Grid z = readGrid(zero.bytes.data());
    EXPECT_EQ(z.bspline, bspline);
    for (int a = 0; a < 3; a++) {
      EXPECT_EQ(z.dims[a], 4);
      EXPECT_EQ(z.spacing[a], 8.0f);
      EXPECT_EQ(z.origin[a], -2.0f);
    }
    for (float v : z.displacements) ASSERT_EQ(v, 0.0f);

    // A translation: the grid moves every voxel of the field by it.
    const Call moved = call([&] { return approximateDisplacementFieldWASM(shiftField, grid, "{}", 0); });
    ASSERT_FALSE(moved.bytes.empty());
    EXPECT_EQ(readGrid(moved.bytes.data()).bspline, bspline);
    // The shift is sqrt(1 + 4 + 0.25), about 2.29 mm long. A grid left at zero would therefore
    // score 2.29 here, far above the limit of 0.1.
    EXPECT_LT(rmsDeparture(moved.bytes, 12, 10, 8, 2.0f, shift), 0.1) << "interpolation " << bspline;
    jsdel_array(grid);
  }
  jsdel_array(zeroField);
  jsdel_array(shiftField);
}

// Fits the same displacements stored under three voxel type codes: 16 is float, 256 signed char
// and 2 unsigned char. Whole numbers are used because the integer types can hold them exactly.
TEST(DisplacementFieldFittingExports, AnyVoxelTypeIsFittedAsFloat) {
  const float shift[3] = {2, -1, 1};
  unsigned char* asFloat = kefHost::imageBlock(constantField(9, 8, 6, 2.0f, shift, 16));
  unsigned char* asBytes = kefHost::imageBlock(constantField(9, 8, 6, 2.0f, shift, 256));
  // The same settings must go to each fit, because two of the results are compared byte for byte.
  // One level and four iterations keep the fits short.
  const char* json = R"({"spacing": 6, "levels": 1, "iterations": 4})";
  const Call f = call([&] { return approximateDisplacementFieldWASM2(asFloat, json, 0); });
  const Call b = call([&] { return approximateDisplacementFieldWASM2(asBytes, json, 0); });
  ASSERT_FALSE(f.bytes.empty());
  // Compares headers and displacements bit by bit. This holds only if the signed char field is
  // turned into exactly the same floats before the fit begins.
  EXPECT_EQ(f.bytes, b.bytes);
  // uint8 holds no negative displacement: 255 where float holds -1.
  const float unsignedShift[3] = {2, 0, 1};
  unsigned char* asUnsigned = kefHost::imageBlock(constantField(9, 8, 6, 2.0f, unsignedShift, 2));
  const Call u = call([&] { return approximateDisplacementFieldWASM2(asUnsigned, json, 0); });
  ASSERT_FALSE(u.bytes.empty()) << u.printed.err;
  // The shift is sqrt(4 + 0 + 1), about 2.24 mm long, so a grid that stayed at zero would miss the
  // limit by a wide margin.
  EXPECT_LT(rmsDeparture(u.bytes, 9, 8, 6, 2.0f, unsignedShift), 0.1);
  for (unsigned char* p : {asFloat, asBytes, asUnsigned}) jsdel_array(p);
}

// Pins the text the exports print, including its spelling and number format. The debug flag adds
// the opening line and the parameter listing, while the progress of the fit is printed even with
// the flag at 0.
TEST(DisplacementFieldFittingExports, LinesPrinted) {
  unsigned char* field = kefHost::imageBlock(constantField(6, 5, 4, 2.0f, kZero));
  // This call comes first on purpose: it runs a complete fit, so the next one also shows whether
  // number formatting set during a fit leaks into later output.
  const Call quiet = call([&] { return approximateDisplacementFieldWASM2(field, R"({"inverse": 1})", 0); });
  EXPECT_EQ(quiet.printed.out.find("_____ Beginning approximateDisplacementFieldJSON"), std::string::npos);
  EXPECT_NE(quiet.printed.out.find("++   Beginning to appproximate FORWARD displacement field at level=3, "
                                   "numsteps=1, tolerance=0.001\n"),
            std::string::npos)
      << "only the text true is true: " << quiet.printed.out;
  EXPECT_NE(quiet.printed.out.find("~~~~ In step = 1, iterations = 15 cur="), std::string::npos);

  // The printed grid follows from extents of 12, 10 and 8 mm at spacing 4: 3 + 1, 2 + 1 and 2 + 1
  // points, with origins (16 - 12) * -0.5 = -2, then -1 and -2. The 108 in the optimiser's line is
  // 3 * 4 * 3 * 3, the number of parameters.
  const Call loud =
      call([&] { return approximateDisplacementFieldWASM2(field, R"({"inverse": true, "spacing": 4})", 1); });
  const std::string& out = loud.printed.out;
  // rfind with position 0 can match only at the start, so a result of 0 means that the output
  // begins with this line.
  EXPECT_EQ(out.rfind("_____ Beginning approximateDisplacementFieldJSON\n", 0), 0u) << out;
  EXPECT_NE(out.find("from runApproximateDisplacementField"), std::string::npos);
  EXPECT_NE(out.find("\t input spacing of grid=4\n\t initialized grid: dim=4,3,3,\t spa=4,4,4,\t ori=-2,-1,-2\n"),
            std::string::npos)
      << "standard output as the host left it, after the fits before: " << out;
  EXPECT_NE(out.find("~~~~ CG: Beginning (it=15), tol=0.001, stepsize=12:\n~~~~ \t CG:Init 0 108:( range=0.00000:0.00000, "
                     "meanabs=0.00000 ) 0.00000  (0.000000,-1.000000)\n"),
            std::string::npos)
      << "feedback numbers in fixed notation: " << out;
  EXPECT_NE(out.find("++   Beginning to appproximate INVERSE displacement field at level=3"), std::string::npos);

  Grid start;
  start.bspline = 1;
  for (int a = 0; a < 3; a++) start.dims[a] = 3, start.spacing[a] = 5.0f, start.origin[a] = -1.0f;
  unsigned char* grid = gridBlock(start);
  const Call first = call([&] { return approximateDisplacementFieldWASM(field, grid, "{}", 1); });
  // With a grid from the host, the level line must follow the opening line directly, even though
  // the debug flag is set.
  EXPECT_EQ(first.printed.out.rfind("_____ Beginning approximateDisplacementFieldJSON\n++   Beginning", 0), 0u)
      << "no parameter listing: " << first.printed.out;
  jsdel_array(grid);
  jsdel_array(field);
}

// Collects the bad inputs of both exports in one table and holds them to the same contract: a null
// result, one line on standard error, nothing on standard output and an unchanged registry.
TEST(DisplacementFieldFittingExports, Refusals) {
  unsigned char* good = kefHost::imageBlock(constantField(6, 5, 4, 2.0f, kZero));
  // The malformed fields start from a valid one and have a dimension or spacing altered
  // afterwards, so each differs from the good field in a single respect. The value list still has
  // the length for three components.
  kefHost::Image twoFrames = constantField(6, 5, 4, 2.0f, kZero);
  twoFrames.dims[3] = 2;
  kefHost::Image twoComponents = constantField(6, 5, 4, 2.0f, kZero);
  twoComponents.dims[3] = 3;
  twoComponents.dims[4] = 2;
  kefHost::Image empty = constantField(6, 5, 4, 2.0f, kZero);
  empty.dims[1] = 0;
  kefHost::Image flat = constantField(6, 5, 4, 2.0f, kZero);
  flat.spacing[2] = 0.0f;
  kefHost::Image backwards = constantField(6, 5, 4, 2.0f, kZero);
  backwards.spacing[0] = -1.0f;
  unsigned char* bad[] = {kefHost::imageBlock(twoFrames), kefHost::imageBlock(twoComponents),
                          kefHost::imageBlock(empty), kefHost::imageBlock(flat), kefHost::imageBlock(backwards)};
  // These texts label the cases, in the same order as bad. The line that is searched for in the
  // output is the prefix with the export's name.
  const char* badWhy[] = {"3 frames of 1 component, not 2 frames of 1", "not 3 frames of 2", "has no voxels",
                          "spacing must be positive and finite, not 2,2,0", "not -1,2,2"};
  Grid start;
  start.bspline = 1;
  for (int a = 0; a < 3; a++) start.dims[a] = 3, start.spacing[a] = 5.0f, start.origin[a] = -1.0f;
  unsigned char* grid = gridBlock(start);
  unsigned char* matrix = kefHost::matrixBlock(kefHost::identity4());

  // The calls are stored and run later, in the loop at the end. They refer to the blocks above by
  // reference, so no block may be freed before that loop is done.
  struct Case {
    std::string name;
    std::function<unsigned char*()> f;
    std::string line;
  };
  std::vector<Case> cases;
  // The index is captured by value and the rest by reference: the lambdas outlive the loop, and a
  // reference to i would be dangling when they run.
  for (int i = 0; i < 5; i++) {
    cases.push_back({std::string("field ") + badWhy[i], [&, i] { return approximateDisplacementFieldWASM2(bad[i], "{}", 0); },
                     std::string("approximateDisplacementFieldWASM2: ")});
    cases.push_back({std::string("grid export, field ") + badWhy[i],
                     [&, i] { return approximateDisplacementFieldWASM(bad[i], grid, "{}", 0); },
                     std::string("approximateDisplacementFieldWASM: ")});
  }
  cases.push_back({"spacing 0", [&] { return approximateDisplacementFieldWASM2(good, R"({"spacing": 0})", 0); },
                   "approximateDisplacementFieldWASM2: \"spacing\" must be a positive number of millimetres, not 0"});
  cases.push_back({"spacing -2", [&] { return approximateDisplacementFieldWASM2(good, R"({"spacing": -2})", 0); },
                   "not -2"});
  cases.push_back({"spacing nan", [&] { return approximateDisplacementFieldWASM2(good, R"({"spacing": nan})", 0); },
                   "not nan"});
  cases.push_back({"spacing inf", [&] { return approximateDisplacementFieldWASM2(good, R"({"spacing": inf})", 0); },
                   "not inf"});
  // The extents of 12, 10 and 8 mm ask for about 1.2e8, 1e8 and 8e7 points. Each count fits an
  // int, but their product, near 1e24, exceeds even 64 bits, so the size must be judged without an
  // integer product that wraps.
  cases.push_back({"spacing 1e-7",
                   [&] { return approximateDisplacementFieldWASM2(good, R"({"spacing": 1e-7})", 0); },
                   "asks for more control points than a grid block can hold"});
  // Here the product, about 12001 * 10001 * 8001 = 9.6e11 points, fits 64 bits, but at 12 bytes a
  // point it is far more than the 32-bit byte count in the block header can express.
  cases.push_back({"spacing 0.001",
                   [&] { return approximateDisplacementFieldWASM2(good, R"({"spacing": 0.001})", 0); },
                   "asks for more control points than a grid block can hold"});
  // A well-formed block of another kind: its magic number is that of a grid, so it must be turned
  // down by its header before its contents are taken for voxels.
  cases.push_back({"grid block as the field", [&] { return approximateDisplacementFieldWASM2(grid, "{}", 0); },
                   "Invalid magic code "});
  cases.push_back({"grid block as the field, grid export",
                   [&] { return approximateDisplacementFieldWASM(grid, grid, "{}", 0); }, "Invalid magic code "});
  cases.push_back({"matrix as the grid", [&] { return approximateDisplacementFieldWASM(good, matrix, "{}", 0); },
                   "Can not deserialize pointer as kefGridTransform"});
  // A null grid and a block of the wrong kind get the same message, unlike a null field, which has
  // a line of its own.
  cases.push_back({"null grid", [&] { return approximateDisplacementFieldWASM(good, nullptr, "{}", 0); },
                   "Can not deserialize pointer as kefGridTransform"});
  cases.push_back({"null field", [&] { return approximateDisplacementFieldWASM2(nullptr, "{}", 0); },
                   "null input block"});
  cases.push_back({"null field, grid export", [&] { return approximateDisplacementFieldWASM(nullptr, grid, "{}", 0); },
                   "null input block"});
  cases.push_back({"bad JSON", [&] { return approximateDisplacementFieldWASM2(good, "[1, 2", 0); }, ""});
  cases.push_back({"bad JSON, grid export", [&] { return approximateDisplacementFieldWASM(good, grid, "{\"a\"", 0); }, ""});
  cases.push_back({"null JSON", [&] { return approximateDisplacementFieldWASM2(good, nullptr, 0); }, ""});
  cases.push_back({"null JSON, grid export", [&] { return approximateDisplacementFieldWASM(good, grid, nullptr, 0); }, ""});

  for (const Case& c : cases) {
    const Call r = call(c.f);
    EXPECT_EQ(r.result, nullptr) << c.name;
    EXPECT_NE(r.printed.err.find(c.line), std::string::npos) << c.name << ": " << r.printed.err;
    // Counting newlines catches a failure that is reported twice, once where it is found and again
    // by a caller, as well as a line that is not ended.
    EXPECT_EQ(std::count(r.printed.err.begin(), r.printed.err.end(), '\n'), 1) << c.name << ": " << r.printed.err;
    EXPECT_EQ(r.printed.out, "") << c.name;
  }
  for (unsigned char* p : bad) jsdel_array(p);
  jsdel_array(good);
  jsdel_array(grid);
  jsdel_array(matrix);
}

}  // namespace
