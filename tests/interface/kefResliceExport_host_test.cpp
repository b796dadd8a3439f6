// resliceImageWASM through the C interface: the export frame's cases, the
// registry left as it was, every voxel type against scipy, and the debug
// transcripts.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "common/kefTestUtil.h"
#include "host/kefHostBlocks.h"

namespace {

// cube() gives negative values for 64, 16, 8, 4 and 256, and values from 0 up for 768, 512 and 2.
// A code added here must also be sorted in cube().
const int kCodes[8] = {64, 16, 8, 768, 4, 512, 256, 2};

// The image is filled in only when ok is true, so tests that read voxels depend on the call having
// succeeded.
struct Result {
  kefHost::Image image;
  bool ok = false;
  kefHost::Printed printed;
};

// One reslice call with the checks every call must pass: the host's two
// blocks are untouched and the registry holds only the result afterwards.
Result reslice(const kefHost::Image& input, unsigned char* xform, const char* json, int debug = 0) {
  unsigned char* in = kefHost::imageBlock(input);
  const std::vector<unsigned char> imageBefore(in, in + kefHost::blockSize(in));
  // The size is read from the transformation's own header, so xform must be a non-null block with
  // a complete header. Tests with null or truncated blocks call the export directly for this
  // reason.
  const std::vector<unsigned char> xformBefore(xform, xform + kefHost::blockSize(xform));
  // The input block is already registered at this point and stays so until after the comparison
  // below, so it cancels out.
  const std::string registry = kefHost::registryListing();
  unsigned char* out = nullptr;
  Result r;
  r.printed = kefHost::printedBy([&] { out = resliceImageWASM(in, xform, json, debug); });
  EXPECT_EQ(std::vector<unsigned char>(in, in + kefHost::blockSize(in)), imageBefore);
  EXPECT_EQ(std::vector<unsigned char>(xform, xform + kefHost::blockSize(xform)), xformBefore);
  if (out) {
    r.ok = true;
    r.image = kefHost::readImage(out);
    const std::string withResult = kefHost::registryListing();
    // The result must be registered under this name with its exact size and without an owner,
    // which leaves it to the host to free.
    EXPECT_NE(withResult.find(" : inp_image:raw (" + std::to_string(kefHost::blockSize(out)) + ") [ no owner ]"),
              std::string::npos);
    // Freed before the registry is compared. The image in r remains usable because its values were
    // copied out; xform still belongs to the caller.
    jsdel_array(out);
  }
  EXPECT_EQ(kefHost::registryListing(), registry) << json;
  jsdel_array(in);
  return r;
}

// As 29 and 101 share no factor, up to 101 voxels in a row are all different, so a misplaced voxel
// is noticed. Values run from -50 to 50 for signed types and from 0 to 100 for the others, which
// fits even the 8-bit types.
kefHost::Image cube(int n, int code, int frames = 1) {
  kefHost::Image im;
  im.dims[0] = im.dims[1] = im.dims[2] = n;
  im.dims[3] = frames;
  im.typeCode = code;
  const bool isSigned = code == 64 || code == 16 || code == 8 || code == 4 || code == 256;
  for (int64_t i = 0; i < im.count(); i++)
    im.values.push_back(static_cast<double>((i * 29) % 101) - (isSigned ? 50 : 0));
  return im;
}

// The destructor frees the matrix even when a failed ASSERT leaves the test early.
struct Blocks {
  unsigned char* identity = kefHost::matrixBlock(kefHost::identity4());
  ~Blocks() { jsdel_array(identity); }
};

}  // namespace

TEST(ResliceExport, IdentityIsExactForEveryTypeIncludingNegatives) {
  Blocks b;
  for (int code : kCodes) {
    kefHost::Image im = cube(5, code);
    Result r = reslice(im, b.identity, "{}");
    ASSERT_TRUE(r.ok) << code;
    EXPECT_EQ(r.image.typeCode, code);
    // Compared without tolerance: on an identity each sample falls on a voxel centre, so
    // interpolation and conversion back to the voxel type must give the value itself, -50
    // included.
    EXPECT_EQ(r.image.values, im.values) << code;
    EXPECT_EQ(r.printed.out, "") << "debug 0 prints nothing";
    EXPECT_EQ(r.printed.err, "");
  }
}

TEST(ResliceExport, FrameCases) {
  Blocks b;
  kefHost::Image shorts = cube(4, 4);
  struct Case {
    const char* what;
    const char* json;
    int typeCode;  // of the input block
    int resultCode;  // 0: null result
    const char* err;  // expected on standard error ("" for silence)
  };
  // Without a usable "datatype" the result keeps the input's type, which also covers names in the
  // wrong case or unknown ones. Naming a valid output type does not rescue an input whose own code
  // is unknown.
  const Case cases[] = {
      {"defaults", "{}", 4, 4, ""},
      {"empty text", "", 4, 0, "Object Expected: 0\n"},
      {"not an object", "[1, 2]", 4, 0, "Object Expected: 3\n"},
      {"unterminated", "{\"a\": 1", 4, 0, "Failed to parse JSON: -3\n"},
      {"datatype float", R"({"datatype": "float"})", 4, 16, ""},
      {"name is case-sensitive", R"({"datatype": "Float"})", 4, 4, ""},
      {"unknown name", R"({"datatype": "single"})", 4, 4, ""},
      {"signed 8-bit by code", "{}", 256, 256, ""},
      {"signed 8-bit by name", R"({"datatype": "int8"})", 4, 256, ""},
      {"uchar from float", R"({"datatype": "uchar"})", 16, 2, ""},
      {"unknown code", "{}", 32, 0, ""},
      {"unknown code, named type", R"({"datatype": "float"})", 32, 0, ""},
  };
  for (const Case& c : cases) {
    kefHost::Image im = shorts;
    // The export has to see the unknown code in an otherwise sound block, so a float block is
    // built first and the type code at byte 4 is changed afterwards.
    if (c.typeCode == 32) {
      im.typeCode = 16;  // build a float block, then relabel it
      unsigned char* in = kefHost::imageBlock(im);
      kefHost::writeInt(in, 4, 32);
      unsigned char* out = nullptr;
      kefHost::Printed p = kefHost::printedBy([&] { out = resliceImageWASM(in, b.identity, c.json, 0); });
      EXPECT_EQ(out, nullptr) << c.what;
      EXPECT_EQ(p.out, "") << c.what;
      jsdel_array(in);
      continue;
    }
    im.typeCode = c.typeCode;
    // Taking absolute values turns -50..50 into 0..50, which the unsigned output type in the table
    // can hold.
    for (double& v : im.values) v = std::fabs(v);
    Result r = reslice(im, b.identity, c.json);
    // A resultCode of 0 in the table means that a null result is expected.
    EXPECT_EQ(r.ok, c.resultCode != 0) << c.what;
    if (r.ok) EXPECT_EQ(r.image.typeCode, c.resultCode) << c.what;
    EXPECT_EQ(r.printed.err, c.err) << c.what;
  }
}

TEST(ResliceExport, RefusedBlocks) {
  Blocks b;
  kefHost::Image im = cube(3, 16);
  // An image where the transformation goes, and a matrix where the image goes.
  unsigned char* imageAsXform = kefHost::imageBlock(im);
  // The image block has a valid header, so the helper can measure it, and the refusal comes from
  // the wrong kind of block.
  Result r = reslice(im, imageAsXform, "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.printed.err.find("Failed to deserialize transformation \n"), std::string::npos) << r.printed.err;
  jsdel_array(imageAsXform);

  unsigned char* matrixAsImage = kefHost::matrixBlock(kefHost::identity4());
  unsigned char* out = nullptr;
  // Called directly because reslice() builds its image block itself and could not pass a matrix in
  // that place.
  kefHost::Printed p = kefHost::printedBy([&] { out = resliceImageWASM(matrixAsImage, b.identity, "{}", 0); });
  EXPECT_EQ(out, nullptr);
  // The message names the expected code first, 20003 for an image, and then the one found, 20002
  // for a matrix.
  EXPECT_EQ(p.err, "Invalid magic code 20003vs 20002\n");
  jsdel_array(matrixAsImage);

  // A grid block whose data type is not float.
  unsigned char* grid = allocate_js_array(16 + 40);
  std::memset(grid, 0, 56);
  // In order: the magic code of a grid, type code 8 where 16 would be float, a header size of 40
  // and a data size of 0. Sizes and magic code agree with the block, so the type is what remains
  // to be refused.
  const int32_t head[4] = {20004, 8, 40, 0};
  std::memcpy(grid, head, 16);
  r = reslice(im, grid, "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.printed.err.find("Failed to deserialize transformation \n"), std::string::npos);
  jsdel_array(grid);

  unsigned char* in = kefHost::imageBlock(im);
  // This bypasses reslice(), which would read the size from the null transformation before the
  // export ever saw it.
  p = kefHost::printedBy([&] { out = resliceImageWASM(in, nullptr, "{}", 0); });
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(p.err.find("Failed to deserialize transformation"), std::string::npos);
  // The same truncated block is tried in both places, first as the image and then as the
  // transformation, and so is freed only after the second call.
  unsigned char* stub = allocate_js_array(3);
  p = kefHost::printedBy([&] { out = resliceImageWASM(stub, b.identity, "{}", 0); });
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(p.err, "Invalid block: 3 bytes cannot hold the block header\n");
  p = kefHost::printedBy([&] { out = resliceImageWASM(in, stub, "{}", 0); });
  EXPECT_EQ(out, nullptr);
  EXPECT_NE(p.err.find("Failed to deserialize transformation"), std::string::npos);
  jsdel_array(stub);
  // A null image and a null JSON text have messages of their own that name the export, unlike a
  // null transformation, which is reported as one that could not be read.
  p = kefHost::printedBy([&] { out = resliceImageWASM(nullptr, b.identity, "{}", 0); });
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(p.err, "resliceImageWASM: null input block\n");
  p = kefHost::printedBy([&] { out = resliceImageWASM(in, b.identity, nullptr, 0); });
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(p.err, "resliceImageWASM: null JSON text\n");
  jsdel_array(in);
}

TEST(ResliceExport, OutputGridKeys) {
  Blocks b;
  kefHost::Image im = cube(10, 16);
  // The output is larger than the input at the same 1 mm spacing. Voxel (9, 9, 9) still lies on
  // the last input voxel, while x = 10 is more than half a voxel past it and takes the background.
  Result r = reslice(im, b.identity, R"({"dimensions": [20, 20, 20], "backgroundValue": -7})");
  ASSERT_EQ(r.image.dims[0], 20);
  EXPECT_EQ(r.image.values[9 + 20 * (9 + 20 * 9)], im.values[9 + 10 * (9 + 10 * 9)]);
  EXPECT_EQ(r.image.values[10 + 20 * (3 + 20 * 3)], -7);
  // The last output voxel lies at 19 * 0.5 = 9.5 mm, exactly on the limit of half a voxel beyond
  // the last centre, and the limit counts as inside.
  r = reslice(im, b.identity, R"({"dimensions": [20, 20, 20], "spacing": [0.5, 0.5, 0.5]})");
  EXPECT_EQ(r.image.values[19], im.values[9]) << "9.5 lies within half a voxel and is sampled at 9";
  // A negative dimension, or one missing from the list, is taken from the input, so x stays 10 and
  // y becomes 5. A spacing of 0 is not treated as missing: it is kept.
  r = reslice(im, b.identity, R"({"dimensions": [-1, 5], "spacing": [0]})");
  EXPECT_EQ(r.image.dims[0], 10);
  EXPECT_EQ(r.image.dims[1], 5);
  EXPECT_EQ(r.image.spacing[0], 0.0f);
  EXPECT_EQ(r.image.values[7], im.values[0]) << "a zero spacing puts every x at 0 mm";

  // Bounds are pairs of first and last output voxel for x, y and z, both included. Here x is
  // limited to 2 and 3, and the voxels outside are left at the background.
  r = reslice(im, b.identity, R"({"bounds": [2, 3, 0, 9, 0, 9], "backgroundValue": -1.7})");
  // Offset 50 selects the row y = 5, z = 0. The background is compared as -1.7f because the voxels
  // are float, and -1.7 as a double is a different number.
  for (int x = 0; x < 10; x++) EXPECT_EQ(r.image.values[x + 50], (x == 2 || x == 3) ? im.values[x + 50] : -1.7f);
  kefHost::Image ints = cube(10, 8);
  // For integer types the background is cut toward zero, so -1.7 becomes -1, not -2. Interpolated
  // values are rounded to nearest instead, so the two must not share one conversion.
  r = reslice(ints, b.identity, R"({"bounds": [2, 3, 0, 9, 0, 9], "backgroundValue": -1.7})");
  EXPECT_EQ(r.image.values[0], -1);
  kefHost::Image shorts = cube(10, 4);
  // The same rule on the positive side: 300.9 becomes 300. Voxel 0 has x = 0 and so lies outside
  // the bounds.
  r = reslice(shorts, b.identity, R"({"bounds": [2, 3, 0, 9, 0, 9], "backgroundValue": 300.9})");
  EXPECT_EQ(r.image.values[0], 300);

  kefHost::Image frames = cube(3, 16, 8);
  // The fourth dimension sets the number of frames; asking for 4 of 8 keeps the first four.
  r = reslice(frames, b.identity, R"({"dimensions": [-1, -1, -1, 4]})");
  EXPECT_EQ(r.image.values, std::vector<double>(frames.values.begin(), frames.values.begin() + 27 * 4));
  // Of the 12 frames asked for, the input has 8. Index 27 * 8 is the first voxel of the first
  // frame beyond them and holds the background, while frame 7 is still copied.
  r = reslice(frames, b.identity, R"({"dimensions": [-1, -1, -1, 12], "backgroundValue": 5})");
  EXPECT_EQ(r.image.values[27 * 8], 5);
  EXPECT_EQ(r.image.values[27 * 7 + 3], frames.values[27 * 7 + 3]);

  // Unlike -1, which falls back to the input's size, a 0 is taken at its word.
  r = reslice(im, b.identity, R"({"dimensions": [0, 4, 4]})");
  ASSERT_TRUE(r.ok) << "a zero dimension is a valid empty image";
  EXPECT_EQ(r.image.count(), 0);
  r = reslice(im, b.identity, R"({"dimensions": [2000000000, 2000000000, 2000000000, 0]})");
  ASSERT_TRUE(r.ok) << "no frames: an empty image, whatever x, y and z claim";
  EXPECT_EQ(r.image.count(), 0);
  // This asks for 1e18 float voxels, or 4e18 bytes. The count still fits in 64 bits, so the
  // refusal has to come from the failed allocation and not from an overflow.
  r = reslice(im, b.identity, R"({"dimensions": [100000, 100000, 100000, 1000]})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.printed.err.find("resliceImageWASM: not enough memory for the result\n"), std::string::npos);
}

TEST(ResliceExport, EveryTypeAgreesWithScipyMapCoordinates) {
  QV_REQUIRE_PYTHON();
  // A rotation of 12 degrees about z and a shift, mm to mm, on 2 x 1.5 x 1 mm voxels.
  const double a = 12.0 * M_PI / 180.0;
  // The rows are stored one after another, with the shift as the fourth number of each. The 0.05
  // and 0.1 tie z to the other axes, so samples fall between slices as well as within them.
  const std::vector<float> m = {static_cast<float>(std::cos(a)), static_cast<float>(-std::sin(a)), 0.05f, 0.7f,
                                static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)), 0.0f, -0.4f,
                                0.0f, 0.1f, 1.0f, 0.3f, 0, 0, 0, 1};
  // One block serves the calls for both orders and the eight types, which works because reslicing
  // leaves it unchanged; it is freed after the loops.
  unsigned char* xform = kefHost::matrixBlock(m);
  // Order 0 is nearest neighbour and 1 is linear, with the same meaning in the export's
  // "interpolation" key and in scipy.
  for (int order : {0, 1}) {
    for (int code : kCodes) {
      kefHost::Image im = cube(7, code);
      // z keeps its 1 mm. Unequal spacings make a division by the wrong axis visible.
      im.spacing[0] = 2.0f, im.spacing[1] = 1.5f;
      std::string json = "{\"interpolation\": " + std::to_string(order) + "}";
      Result r = reslice(im, xform, json.c_str());
      ASSERT_TRUE(r.ok);
      // The matrix takes an output position in mm to an input position in mm, and division by the
      // spacing gives voxel coordinates. The script does this in float32, so that samples near a
      // limit are judged much as in the export; a different choice of nearest voxel would miss by
      // whole values. Samples from -0.5 to 6.5 count as inside and use the clamped edge, the
      // others become the background 0. scipy expects the coordinates in the order z, y, x.
      std::ostringstream py;
      py << "import numpy as np\nfrom scipy.ndimage import map_coordinates\n"
         << "a = np.array(" << kefTest::pyList(im.values) << ", dtype=np.float64).reshape(7, 7, 7)\n"
         << "m = np.array(" << kefTest::pyList(std::vector<double>(m.begin(), m.end())) << ", dtype=np.float32).reshape(4, 4)\n"
         << "sp = np.array([2.0, 1.5, 1.0], dtype=np.float32)\n"
         << "k, j, i = np.meshgrid(np.arange(7), np.arange(7), np.arange(7), indexing='ij')\n"
         << "p = [np.float32(i) * sp[0], np.float32(j) * sp[1], np.float32(k) * sp[2]]\n"
         << "q = [(((m[r, 0] * p[0] + m[r, 1] * p[1]) + m[r, 2] * p[2]) + m[r, 3]) / sp[r] for r in range(3)]\n"
         << "inside = np.ones(a.shape, bool)\n"
         << "for r in range(3):\n    inside &= (q[r] >= -0.5) & (q[r] <= 6.5)\n"
         << "v = map_coordinates(a, [q[2].astype(np.float64), q[1].astype(np.float64), q[0].astype(np.float64)], "
            "order=" << order << ", mode='nearest')\n"
         << "v[~inside] = 0\n"
         << "print(' '.join(repr(float(x)) for x in v.ravel()))\n";
      std::vector<double> want = kefTest::numbers(kefTest::runPython(py.str()));
      ASSERT_EQ(want.size(), r.image.values.size());
      // Integer types round the interpolated value to nearest, so they may
      // differ from the exact value by at most one half.
      const bool integer = code != 16 && code != 64;
      // The added 1e-3 covers float error on top of the half that rounding may cost.
      const double tol = integer ? 0.5 + 1e-3 : 1e-3;
      for (size_t n = 0; n < want.size(); n++)
        ASSERT_NEAR(r.image.values[n], want[n], tol) << "type " << code << " order " << order << " voxel " << n;
    }
  }
  jsdel_array(xform);
}

TEST(ResliceExport, DebugTranscripts) {
  Blocks b;
  kefHost::Image im = cube(3, 4);
  // The listing is sorted by key, so "bounds" comes first although the JSON text gives it second.
  const std::string list =
      "     _______________________________\n      Printing JSON Parameter List\n"
      "     _______________________________\n      \"bounds\"=[ \"-5\" , \"100\" , \"0\" , \"2\" , \"0\" , \"2\"  ]  ( sz=6)\n"
      "      \"interpolation\"=[ \"2\"  ]  ( sz=1)\n     _______________________________\n";
  // At level 2 this block appears twice, once after creation and once before reslicing.
  const std::string matrix = "\n____ reslicexform:\n\t[ 1 0 0 0 ]\n\t[ 0 1 0 0 ]\n\t[ 0 0 1 0 ]\n\t[ 0 0 0 1 ]\n\n";
  // Both values need correcting: interpolation 2 shows up as interp=1 in the parsed parameters,
  // and the bounds reach far outside x = 0..2. The bounds are still printed as they were given.
  const char* json = R"({"interpolation": 2, "bounds": [-5, 100, 0, 2, 0, 2]})";
  EXPECT_EQ(reslice(im, b.identity, json, 0).printed.out, "");
  EXPECT_EQ(reslice(im, b.identity, json, 1).printed.out,
            list + "Created reslicexform = kefMatrixTransformation\n" + matrix);
  // Seven fixed voxels of the input, the origin and the two next to it along x, y and z, so an
  // image smaller than 3 on an axis would not suit this test.
  std::ostringstream probes;
  auto v = [&](int x, int y, int z) { return im.values[x + 3 * (y + 3 * z)]; };
  probes << " [ 0, 0,0 ]=" << v(0, 0, 0) << "\n [ 1, 0,0 ]=" << v(1, 0, 0) << "\n [ 2, 0,0 ]=" << v(2, 0, 0)
         << "\n [ 0, 1,0 ]=" << v(0, 1, 0) << "\n [ 0, 2,0 ]=" << v(0, 2, 0) << "\n [ 0 ,0 , 1 ]=" << v(0, 0, 1)
         << "\n [ 0 ,0 , 2 ]=" << v(0, 0, 2) << "\n";
  // After reslicing two voxels are traced, (1,1,1) and (2,1,1). Their indices are x + 3 * (1 + 3 *
  // 1), that is 13 and 14, and with an identity and 1 mm spacing the position equals the voxel
  // before and after mapping.
  std::ostringstream after;
  for (int i = 0; i < 2; i++)
    after << "At voxel = (" << 1 + i << ",1,1) index=" << 1 + i + 3 * (1 + 3) << ", val=" << v(1 + i, 1, 1)
          << ", X=" << 1 + i << ",1,1 --> TX = " << 1 + i << ",1,1 \n";
  EXPECT_EQ(reslice(im, b.identity, json, 2).printed.out,
            list + "Created reslicexform = kefMatrixTransformation\n" + matrix + "Before Reslicing, length=27\n" +
                probes.str() + matrix + "Beginning actual Image Reslice\n\tParsed parameters interp=1 backg=0\n" +
                "\t\tbounds = [-5 100 0 2 0 2 ]\n\tout dimensions=[3 3 3 1 1 ]\n\tout_spacing=[1 1 1 1 1 ]\n" +
                "-----------------------------------\nReslicing Done\n" + after.str());
}

// A host may pack blocks into one buffer at any offset. An image read in
// place is refused with one line where its voxels would be loaded off their
// alignment, and read when it is converted on the way; the transformation
// reads at any address. Nothing stays registered but the results.
TEST(ResliceExport, BlocksAtOddAddressesInsideAHostBuffer) {
  // The start of the buffer is returned, not the block: callers add the offset for the export,
  // while jsdel_array needs the address that was allocated.
  auto placed = [](const unsigned char* block, int offset) {
    const int64_t size = kefHost::blockSize(block);
    unsigned char* buffer = allocate_js_array(static_cast<int>(offset + size));
    std::memcpy(buffer + offset, block, static_cast<size_t>(size));
    return buffer;
  };
  // reslice() cannot be used here because it builds its own image block, which would not lie at an
  // odd address. As elsewhere, a typeCode of 0 stands for a null result.
  auto call = [](unsigned char* image, unsigned char* xform, const char* json, kefHost::Printed* printed) {
    unsigned char* out = nullptr;
    *printed = kefHost::printedBy([&] { out = resliceImageWASM(image, xform, json, 0); });
    kefHost::Image im;
    im.typeCode = 0;
    if (out != nullptr) {
      im = kefHost::readImage(out);
      jsdel_array(out);
    }
    return im;
  };
  // Taken before any block of this test exists, so the check at the end also covers the test's own
  // blocks and must follow the last release.
  const std::string registry = kefHost::registryListing();
  // A shift of +1 in x and -1 in z, so output voxel (0, 0, 1) reads input voxel (1, 0, 0). With an
  // identity, a matrix misread as the default could pass unnoticed.
  unsigned char* translation = kefHost::matrixBlock({1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1});
  unsigned char* floats = kefHost::imageBlock(cube(4, 16));
  unsigned char* shorts = kefHost::imageBlock(cube(4, 4));
  const char* toFloat = "{\"datatype\": \"float\"}";
  kefHost::Printed printed;
  // The expected images come from the same calls on blocks at their allocated addresses, so the
  // address is the one thing that differs later.
  const kefHost::Image expectedFloat = call(floats, translation, "{}", &printed);
  const kefHost::Image expectedShort = call(shorts, translation, toFloat, &printed);
  // Without these checks two null results would have equal, empty values and the comparisons below
  // would pass.
  ASSERT_EQ(expectedFloat.typeCode, 16);
  ASSERT_EQ(expectedShort.typeCode, 16);

  // Offsets 1 to 3 are those that break a 4-byte alignment; at 4 the floats would be aligned
  // again.
  for (int offset = 1; offset < 4; offset++) {
    unsigned char* oddFloats = placed(floats, offset);
    unsigned char* oddShorts = placed(shorts, offset);
    unsigned char* oddTranslation = placed(translation, offset);
    const kefHost::Image refused = call(oddFloats + offset, translation, "{}", &printed);
    EXPECT_EQ(refused.typeCode, 0) << offset;
    EXPECT_EQ(printed.err,
              "Invalid block: its elements are not aligned to 4 bytes and cannot be read in place\n");
    // Shorts asked for as float are converted into new storage, so their address does not matter,
    // not even at the offsets 1 and 3 that are odd for 2-byte values.
    const kefHost::Image converted = call(oddShorts + offset, translation, toFloat, &printed);
    EXPECT_EQ(converted.values, expectedShort.values) << offset;
    EXPECT_EQ(printed.err, "");
    // Here the image is aligned and the matrix is not, which shows that the matrix elements are
    // not loaded in place.
    const kefHost::Image mapped = call(floats, oddTranslation + offset, "{}", &printed);
    EXPECT_EQ(mapped.values, expectedFloat.values) << offset;
    EXPECT_EQ(printed.err, "");
    jsdel_array(oddFloats);
    jsdel_array(oddShorts);
    jsdel_array(oddTranslation);
  }
  jsdel_array(translation);
  jsdel_array(floats);
  jsdel_array(shorts);
  EXPECT_EQ(kefHost::registryListing(), registry);
}
