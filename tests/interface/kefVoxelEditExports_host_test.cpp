// The crop, flip, blank, shift-and-scale and median-normalization exports as
// a host calls them, and the export frame exercised through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "host/kefHostBlocks.h"

namespace {

// An export called on one block with a text (ignored by the export that
// takes none) and a debug flag.
using Caller = std::function<unsigned char*(unsigned char*, const char*, int)>;

struct Export {
  const char* name;
  Caller call;
  bool takesText;
};

const std::vector<Export>& exports() {
  static const std::vector<Export> all = {
      {"cropImageWASM", cropImageWASM, true},
      {"flipImageWASM", flipImageWASM, true},
      {"blankImageWASM", blankImageWASM, true},
      {"shiftScaleImageWASM", shiftScaleImageWASM, true},
      {"medianNormalizeImageWASM", [](unsigned char* b, const char*, int d) { return medianNormalizeImageWASM(b, d); },
       false},
  };
  return all;
}

struct Outcome {
  bool null = true;
  kefHost::Image image;
  kefHost::Printed printed;
};

// Calls an export on a block, checks that the block is byte for byte as it
// was and that the registry holds what it held before plus the result, and
// frees the result. The block stays the caller's.
Outcome callOn(const Caller& f, unsigned char* in, const char* json, int debug = 0) {
  // The block's own size, whatever its header now claims.
  const std::vector<unsigned char> before = in ? std::vector<unsigned char>(in, in + kefHost::blockSize(in))
                                               : std::vector<unsigned char>();
  const std::string registry = kefHost::registryListing();
  unsigned char* out = nullptr;
  Outcome o;
  o.printed = kefHost::printedBy([&] { out = f(in, json, debug); });
  if (in) EXPECT_EQ(std::vector<unsigned char>(in, in + before.size()), before) << "input block changed";
  if (out) {
    o.null = false;
    o.image = kefHost::readImage(out);
    jsdel_array(out);
  }
  EXPECT_EQ(kefHost::registryListing(), registry) << (json ? json : "(null text)");
  return o;
}

Outcome call(const Caller& f, const kefHost::Image& input, const char* json, int debug = 0) {
  unsigned char* in = kefHost::imageBlock(input);
  Outcome o = callOn(f, in, json, debug);
  jsdel_array(in);
  return o;
}

kefHost::Image image(std::vector<int> dims, std::vector<double> values, int code = 16) {
  kefHost::Image im;
  for (size_t i = 0; i < dims.size(); i++) im.dims[i] = dims[i];
  im.typeCode = code;
  im.values = std::move(values);
  return im;
}

int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

TEST(VoxelEditExports, FrameFailuresAndDefaults) {
  const kefHost::Image im = image({4, 3, 2, 2, 1}, kefTest::numbers("3 1 4 1 5 9 2 6 5 3 5 8 9 7 9 3 2 3 8 4 6 2 6 4"));
  for (const Export& e : exports()) {
    SCOPED_TRACE(e.name);
    Outcome o = call(e.call, im, "{}");
    EXPECT_FALSE(o.null) << "\"{}\" selects every default";
    EXPECT_EQ(o.printed.out, "") << "debug 0 prints nothing";
    EXPECT_EQ(o.printed.err, "");

    unsigned char* in = kefHost::imageBlock(im);
    if (e.takesText) {
      o = callOn(e.call, in, "");
      EXPECT_TRUE(o.null);
      EXPECT_EQ(o.printed.err, "Object Expected: 0\n");
      o = callOn(e.call, in, nullptr);
      EXPECT_TRUE(o.null);
      EXPECT_EQ(lines(o.printed.err), 1) << o.printed.err;
    }
    o = callOn(e.call, nullptr, "{}");
    EXPECT_TRUE(o.null);
    EXPECT_EQ(lines(o.printed.err), 1) << o.printed.err;

    kefHost::writeInt(in, 4, 1);  // no voxel type: silent, even with debug
    o = callOn(e.call, in, "{}", 1);
    EXPECT_TRUE(o.null);
    EXPECT_EQ(o.printed.err, "");
    if (!e.takesText) EXPECT_EQ(o.printed.out, "");
    kefHost::writeInt(in, 4, 16);

    kefHost::writeInt(in, 0, 20002);  // a matrix where the image belongs
    o = callOn(e.call, in, "{}");
    EXPECT_TRUE(o.null);
    EXPECT_EQ(o.printed.err, "Invalid magic code 20003vs 20002\n");
    kefHost::writeInt(in, 0, 20003);

    kefHost::writeInt(in, 24, 3);  // 72 voxels claimed, 24 held
    o = callOn(e.call, in, "{}");
    EXPECT_TRUE(o.null);
    EXPECT_EQ(lines(o.printed.err), 1) << o.printed.err;
    EXPECT_NE(o.printed.err.find("Invalid block"), std::string::npos) << o.printed.err;
    jsdel_array(in);
  }
}

TEST(VoxelEditExports, DatatypeChoosesTheWorkOrTheOutputType) {
  const kefHost::Image shorts = image({3, 2, 1, 1, 1}, {-7, 300, 2, 0, 5, 1}, 4);
  struct Case {
    Caller f;
    const char* json;
    int code;  // of the result
  };
  const Case cases[] = {
      {cropImageWASM, R"({"datatype": "float", "i1": 2, "j1": 1, "k1": 0, "t1": 0})", 16},
      {flipImageWASM, R"({"datatype": "float"})", 16},
      {blankImageWASM, R"({"datatype": "uint8"})", 2},
      {blankImageWASM, R"({"datatype": "complex"})", 4},  // no such type: the input's
      {blankImageWASM, R"({"datatype": ""})", 4},
      {shiftScaleImageWASM, R"({"datatype": "double", "scale": 0.5})", 64},
      {shiftScaleImageWASM, R"({"datatype": "nothing"})", 4},
      {[](unsigned char* b, const char*, int d) { return medianNormalizeImageWASM(b, d); }, nullptr, 16},
  };
  for (const Case& c : cases) {
    Outcome o = call(c.f, shorts, c.json);
    ASSERT_FALSE(o.null) << c.json;
    EXPECT_EQ(o.image.typeCode, c.code) << c.json;
  }
  // The named form converts before the work: a blank into uint8 keeps the
  // low byte of each voxel; shift-and-scale reads the input in its own type.
  EXPECT_EQ(call(cases[2].f, shorts, cases[2].json).image.values, (std::vector<double>{249, 44, 2, 0, 5, 1}));
  EXPECT_EQ(call(cases[5].f, shorts, cases[5].json).image.values, (std::vector<double>{-3.5, 150, 1, 0, 2.5, 0.5}));

  kefHost::Image floats = image({2, 1, 1, 1, 1}, {2.9, 250.5});
  EXPECT_EQ(call(shiftScaleImageWASM, floats, R"({"datatype": "uchar"})").image.values, (std::vector<double>{2, 250}));
  // Beyond the target's range the store saturates instead of keeping the
  // low byte (400 gave 144, -5 gave 251); NaN stores 0.
  kefHost::Image outside = image({6, 1, 1, 1, 1}, {400, -5, 255.75, -0.75, 1e30, NAN});
  EXPECT_EQ(call(shiftScaleImageWASM, outside, R"({"datatype": "uchar"})").image.values,
            (std::vector<double>{255, 0, 255, 0, 255, 0}));
  EXPECT_EQ(call(shiftScaleImageWASM, outside, R"({"datatype": "short", "scale": 100})").image.values,
            (std::vector<double>{32767, -500, 25575, -75, 32767, 0}));
  kefHost::Image bytes = image({2, 1, 1, 1, 1}, {5, 250}, 2);
  Outcome wide = call(shiftScaleImageWASM, bytes, R"({"shift": 10, "scale": 2, "datatype": "ushort"})");
  EXPECT_EQ(wide.image.typeCode, 512);
  EXPECT_EQ(wide.image.values, (std::vector<double>{30, 520}));
  EXPECT_EQ(call(shiftScaleImageWASM, bytes, R"({"datatype": "float"})").image.typeCode, 16);
  for (int code : {64, 2}) {
    Outcome o = call([](unsigned char* b, const char*, int d) { return medianNormalizeImageWASM(b, d); },
                     image({4, 1, 1, 1, 1}, {1, 2, 3, 4}, code), nullptr);
    EXPECT_EQ(o.image.typeCode, 16);
    EXPECT_EQ(o.image.values, (std::vector<double>{-1, -0.5, 0, 0.5}));
  }
}

TEST(ShiftScaleExport, KeysAreReadAsFloatsFromTheFirstValue) {
  const kefHost::Image zero = image({1, 1, 1, 1, 1}, {0}, 4);
  EXPECT_EQ(call(shiftScaleImageWASM, zero, R"({"shift": 0.1, "datatype": "double"})").image.values[0],
            0.10000000149011612);
  const kefHost::Image three = image({1, 1, 1, 1, 1}, {3}, 4);
  EXPECT_EQ(call(shiftScaleImageWASM, three, R"({"scale": [2, 5]})").image.values[0], 6);
  EXPECT_EQ(call(shiftScaleImageWASM, three, R"({"scale": "half"})").image.values[0], 0);
  EXPECT_EQ(call(shiftScaleImageWASM, three, R"({"scale": 0})").image.values[0], 0);
}

TEST(VoxelEditExports, DebugLines) {
  const kefHost::Image im = image({3, 2, 2, 1, 1}, kefTest::numbers("1 2 3 4 5 6 7 8 9 10 11 12"));
  struct Case {
    Caller f;
    const char* json;
    const char* lines;  // what the export prints after the parameter list
  };
  const Case cases[] = {
      {cropImageWASM, R"({"i0": -5, "di": 0, "t1": 0})",
       "Beginning actual Image Cropping\n"
       "Crop Regions : -5:100 (incr=0) 0:100 (incr=1) 0:100 (incr=1) 0:0 (incr=1) \n"
       "Croping Done\n"},
      {flipImageWASM, R"({"flipi": 1, "flipk": false})",
       "Beginning actual Image Flipping\nFlip Axis: 0, 1, 0\nFliping Done\n"},
      {blankImageWASM, R"({"j0": -3, "k1": 1})",
       "Beginning actual Image Blanking\nBlank Regions : 0:100  -3:100  0:1  \nBlanking Done\n"},
      {shiftScaleImageWASM, R"({"shift": 10, "scale": 0.5})",
       "Beginning actual Image Shift+Scale\nShift=10, scale=0.5\nShift+Scale Done\n"},
  };
  for (const Case& c : cases) {
    Outcome o = call(c.f, im, c.json, 1);
    const std::string& out = o.printed.out;
    const std::string rule = "     " + std::string(31, '_') + "\n";
    const std::string heading = rule + "      Printing JSON Parameter List\n" + rule;
    EXPECT_EQ(out.substr(0, heading.size()), heading) << out;
    const std::string tail = c.lines;
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_EQ(o.printed.err, "");
  }
  // "flipi": 1 is not true: x stays, y is mirrored.
  EXPECT_EQ(call(flipImageWASM, im, R"({"flipi": 1, "flipk": false})").image.values,
            kefTest::numbers("4 5 6 1 2 3 10 11 12 7 8 9"));

  const kefHost::Image ten = image({10, 1, 1, 1, 1}, kefTest::numbers("9 3 7 1 8 2 10 4 6 5"), 2);
  Outcome o = call([](unsigned char* b, const char*, int d) { return medianNormalizeImageWASM(b, d); }, ten,
                   nullptr, 1);
  EXPECT_EQ(o.printed.out.substr(0, 30), "Image Size = 10 indices=2:5:7\n");
  EXPECT_EQ(lines(o.printed.out), 3) << o.printed.out;
  const std::string done = "MedianNormalizing Done\n";
  EXPECT_EQ(o.printed.out.substr(o.printed.out.size() - done.size()), done);
}

TEST(CropExport, DefaultsAndTheEmptyResult) {
  // "{}": 0 .. 100 along x, y, z and frames, step 1: the box reaches 100
  // past a 3 x 2 x 2 image and the frame count caps the frames at 2.
  const kefHost::Image im = image({3, 2, 2, 1, 1}, kefTest::numbers("1 2 3 4 5 6 7 8 9 10 11 12"), 256);
  Outcome o = call(cropImageWASM, im, "{}");
  ASSERT_FALSE(o.null);
  const int dims[5] = {101, 101, 101, 2, 1};
  for (int i = 0; i < 5; i++) EXPECT_EQ(o.image.dims[i], dims[i]);
  EXPECT_EQ(o.image.typeCode, 256);
  EXPECT_EQ(o.image.values[2 + 101 * (1 + 101 * 1)], 12);
  EXPECT_EQ(o.image.values[3], 0);

  // A start past its end: an image without voxels, not a failure.
  o = call(cropImageWASM, im, R"({"t0": 5})");
  ASSERT_FALSE(o.null);
  EXPECT_EQ(o.image.dims[3], 0);
  EXPECT_TRUE(o.image.values.empty());

  // An extent no image header can hold is refused.
  kefHost::Image wide = image({2147483647, 1, 1, 0, 1}, {});
  o = call(cropImageWASM, wide, R"({"i1": 2147483647, "k1": 0, "j1": 0})");
  EXPECT_TRUE(o.null);
  EXPECT_EQ(lines(o.printed.err), 1) << o.printed.err;
}
