// projectImageWASM, backProjectImageWASM and addGridToImageWASM as a host
// calls them: the type choice, the keys reaching the algorithms, the debug
// lines, and every refusal leaving the registry as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "host/kefHostBlocks.h"

namespace {

using kefHost::Image;

// A block to pass: an image, a hostile variant of one, or null.
struct Input {
  // Without a value, write returns null, which is how a test passes a missing block.
  std::optional<Image> image;
  int patchAt = -1, patchValue = 0;  // overwrite one header word
  int64_t cutTo = -1;                // allocate only this many bytes
};
Input of(const Image& im) { return Input{im}; }
Input none() { return Input{}; }

// The patch is applied before the cut, so a shortened block would carry the changed word too. The
// block returned belongs to the caller, who frees it with jsdel_array.
unsigned char* write(const Input& in) {
  if (!in.image) return nullptr;
  unsigned char* b = kefHost::imageBlock(*in.image);
  if (in.patchAt >= 0) kefHost::writeInt(b, in.patchAt, in.patchValue);
  if (in.cutTo >= 0) {
    // A separate, smaller allocation is needed because the export compares the header with the
    // size that was allocated. The full block is released so that only the short one stays
    // registered. cutTo must not exceed the full size.
    unsigned char* cut = allocate_js_array(static_cast<int>(in.cutTo));
    std::memcpy(cut, b, static_cast<size_t>(in.cutTo));
    jsdel_array(b);
    b = cut;
  }
  return b;
}

struct Result {
  // Starts true and is cleared only when a block came back; image then holds its contents.
  bool null = true;
  Image image;
  kefHost::Printed printed;
};

// Writes the inputs, calls, checks that every input block is unchanged and
// that the registry holds what it held before plus the result, frees all.
Result call(const std::function<unsigned char*(const std::vector<unsigned char*>&)>& f,
            const std::vector<Input>& inputs) {
  std::vector<unsigned char*> blocks;
  std::vector<std::vector<unsigned char>> before;
  for (const Input& in : inputs) {
    blocks.push_back(write(in));
    const unsigned char* b = blocks.back();
    // The header of a cut block promises more bytes than exist, so copying blockSize bytes would
    // read past its end. The empty vector marks such inputs, and null ones, as not compared.
    before.push_back(b && in.cutTo < 0 ? std::vector<unsigned char>(b, b + kefHost::blockSize(b))
                                       : std::vector<unsigned char>());
  }
  // Taken after the inputs are written, so they are in both listings and only what the export
  // leaves behind can make a difference.
  const std::string registry = kefHost::registryListing();
  unsigned char* out = nullptr;
  Result r;
  r.printed = kefHost::printedBy([&] { out = f(blocks); });
  // The length comes from the copy taken earlier, so a size word altered by the call could not
  // change how much is compared.
  for (size_t i = 0; i < blocks.size(); i++)
    if (!before[i].empty())
      EXPECT_EQ(std::vector<unsigned char>(blocks[i], blocks[i] + before[i].size()), before[i]) << "input " << i;
  if (out) {
    r.null = false;
    r.image = kefHost::readImage(out);
    jsdel_array(out);
  }
  // The result is already released here and the inputs are not yet, which is the state the first
  // listing was taken in.
  EXPECT_EQ(kefHost::registryListing(), registry);
  for (unsigned char* b : blocks)
    if (b) jsdel_array(b);
  return r;
}

// The lambda fits the two-block export to the general call: b[0] is the image and b[1] the mask,
// null when none() is passed.
Result project(const Input& image, const Input& mask, const char* json, int debug = 0) {
  return call([&](const std::vector<unsigned char*>& b) { return projectImageWASM(b[0], b[1], json, debug); },
              {image, mask});
}
Result backProject(const Input& volume, const Input& picture, const char* json, int debug = 0) {
  return call([&](const std::vector<unsigned char*>& b) { return backProjectImageWASM(b[0], b[1], json, debug); },
              {volume, picture});
}
Result grid(const Input& image, const char* json, int debug = 0) {
  return call([&](const std::vector<unsigned char*>& b) { return addGridToImageWASM(b[0], json, debug); }, {image});
}

Image imageOf(int x, int y, int z, int code, std::vector<double> values, int frames = 1) {
  Image im;
  // The fifth size keeps the default of Image, since only the frames can be chosen here.
  im.dims[0] = x, im.dims[1] = y, im.dims[2] = z, im.dims[3] = frames;
  im.typeCode = code;
  im.values = std::move(values);
  return im;
}

Image filled(int x, int y, int z, int code, double value, int frames = 1) {
  Image im = imageOf(x, y, z, code, {}, frames);
  // count() follows the sizes, so zero frames give an image with a header and no values, as the
  // refusal tests use.
  im.values.assign(static_cast<size_t>(im.count()), value);
  return im;
}

// (i * 37) % 23 - 5: signed values of a small range.
Image ramp(int x, int y, int z, int code, int frames = 1) {
  Image im = imageOf(x, y, z, code, {}, frames);
  // The values run from -5 to 17: i = 0 gives -5 and i = 1 gives 14 - 5 = 9. Types without a sign
  // need them shifted first.
  for (int64_t i = 0; i < im.count(); i++) im.values.push_back(static_cast<double>((i * 37) % 23) - 5);
  return im;
}

// at is a byte offset into the header: 0 is the magic code and 4 the voxel type. The data behind
// the header keeps the layout of the image's real type.
Input patched(const Image& im, int at, int value) {
  Input in{im};
  in.patchAt = at, in.patchValue = value;
  return in;
}
Input cut(const Image& im, int64_t bytes) {
  Input in{im};
  in.cutTo = bytes;
  return in;
}

// Counts line breaks, so text without a closing one would not be counted as a line.
int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

// ---------------------------------------------------------------------------
// projectImageWASM

TEST(ProjectionExport, DomipChoosesTheVoxelType) {
  const Image shorts = ramp(5, 4, 3, 4);
  Image floats = shorts;
  floats.typeCode = 16;
  Image cubeMask = imageOf(5, 4, 3, 16, {});
  // A slice has 5 * 4 = 20 voxels, so i % 5 > 0 excludes the column x = 0 and i / 20 > 0 excludes
  // the slice z = 0.
  for (int64_t i = 0; i < cubeMask.count(); i++) cubeMask.values.push_back((i % 5) > 0 && (i / 20) > 0 ? 1.0 : 0.0);
  Image uchars = ramp(5, 4, 3, 2);
  // Moves -5 .. 17 to 0 .. 22, the range an unsigned byte can hold. This works because the values
  // are still doubles until the block is written.
  for (double& v : uchars.values) v += 5;
  struct Case {
    const char* json;
    Image image;
    std::optional<Image> mask;
    int type;  // 0: null
  };
  // "datatype" counts only when "domip" is the JSON value true; that alone keeps the input type,
  // here 4. With a mask the result is float in both cases, even when int8 is named.
  const std::vector<Case> cases = {
      {"{}", shorts, std::nullopt, 16},
      {R"({"domip": true})", shorts, std::nullopt, 4},
      {R"({"domip": true, "datatype": "float"})", shorts, std::nullopt, 16},
      {R"({"domip": false, "datatype": "uchar"})", shorts, std::nullopt, 16},
      {R"({"domip": 1})", shorts, std::nullopt, 16},
      {R"({"domip": true, "datatype": "int8"})", shorts, std::nullopt, 256},
      {R"({"domip": true})", uchars, cubeMask, 16},
      {R"({"domip": true, "datatype": "int8"})", uchars, cubeMask, 16},
  };
  for (const Case& c : cases) {
    Result r = project(of(c.image), c.mask ? of(*c.mask) : none(), c.json);
    ASSERT_FALSE(r.null) << c.json;
    EXPECT_EQ(r.image.typeCode, c.type) << c.json;
    // Along y (the default axis): x by z, frames and components kept.
    EXPECT_EQ(r.image.dims[0], 5);
    EXPECT_EQ(r.image.dims[1], 3);
    EXPECT_EQ(r.image.dims[2], 1);
  }
  // The surface projection of a short image is that of its float copy,
  // whatever "datatype" says; "domip": 1 is not true.
  const Result reference = project(of(floats), none(), "{}");
  EXPECT_EQ(project(of(shorts), none(), R"({"datatype": "uchar"})").image.values, reference.image.values);
  EXPECT_EQ(project(of(shorts), none(), R"({"domip": 1})").image.values, reference.image.values);
  // With a mask "domip" only chooses the type: the mask-guided projection
  // of the image's own type equals that of its float copy; "sigma" and
  // "threshold" do not reach it.
  Image ucharsAsFloat = uchars;
  ucharsAsFloat.typeCode = 16;
  // The reference is computed from the float copy with no keys at all, so equal values below also
  // show that the keys given there had no effect.
  const Result masked = project(of(ucharsAsFloat), of(cubeMask), "{}");
  EXPECT_EQ(project(of(uchars), of(cubeMask), R"({"domip": true})").image.values, masked.image.values);
  EXPECT_EQ(project(of(uchars), of(cubeMask), R"({"sigma": 3, "threshold": 50})").image.values, masked.image.values);
}

TEST(ProjectionExport, KeysReachTheProjection) {
  // One ray along z: 0, 0.04, 0.06, 500, 899.9, 900.1, 1000, 0.
  const Image ray = imageOf(1, 1, 8, 16, {0, 0.04, 0.06, 500, 899.9, 900.1, 1000, 0});
  struct Case {
    const char* json;
    double want;
  };
  // The default threshold lies between 0.04 and 0.06, and one of 2000 is brought down to between
  // 899.9 and 900.1, nine tenths of the maximum 1000. Without "flip" the ray is entered from its
  // far end. A window of 1 still averages two voxels and one of 3 averages three. The largest
  // window stops at the ray's end: 1000 down to the first 0 are seven voxels.
  const std::vector<Case> cases = {
      {R"({"axis": 2, "sigma": 0, "gradsigma": 0, "window": 1, "flip": true})", (0.06f + 500.0f) / 2},
      {R"({"axis": 2, "sigma": 0, "gradsigma": 0, "window": 1, "flip": true, "threshold": 2000})",
       (900.1f + 1000.0f) / 2},
      {R"({"axis": 2, "sigma": 0, "gradsigma": 0, "window": 2147483647})", (0.04f + 0.06f + 500.0f + 899.9f + 900.1f + 1000.0f) / 7},
      {R"({"axis": [2], "sigma": 0, "gradsigma": 0, "window": 3})", (899.9f + 900.1f + 1000.0f) / 3},
      {R"({"axis": 2, "sigma": 0, "domip": true})", 1000},
      {R"({"axis": -1, "sigma": 0, "domip": true})", 0},  // the smallest size is x: a view of 1 x 8
  };
  for (const Case& c : cases) {
    Result r = project(of(ray), none(), c.json);
    ASSERT_FALSE(r.null) << c.json;
    // Both sides are narrowed to float and compared within a few units in the last place, because
    // the averages are summed in single precision.
    EXPECT_FLOAT_EQ(static_cast<float>(r.image.values[0]), static_cast<float>(c.want)) << c.json;
  }
  // x and y tie at size 1 and x is chosen, which leaves y by z, a view of 1 by 8.
  EXPECT_EQ(project(of(ray), none(), R"({"axis": -1, "domip": true})").image.dims[1], 8);
  // "lps" reverses the rows of a view along y; defaults smooth (sigma 1).
  const Image slab = ramp(4, 3, 5, 16);
  const Result plain = project(of(slab), none(), R"({"domip": true})");
  const Result lps = project(of(slab), none(), R"({"domip": true, "lps": true})");
  // 4 columns by 5 rows; the size has to be right before the loop below indexes the values.
  ASSERT_EQ(plain.image.values.size(), 20u);
  // Row r must equal row 4 - r of the plain view, so values 0 to 3 are compared with values 16 to
  // 19. The columns keep their order.
  for (int r = 0; r < 5; r++)
    for (int i = 0; i < 4; i++) EXPECT_EQ(lps.image.values[r * 4 + i], plain.image.values[(4 - r) * 4 + i]);
  const Result sharp = project(of(slab), none(), R"({"domip": true, "sigma": 0})");
  // Naming sigma 0 must change the picture; if it did not, the default smoothing would not have
  // been applied.
  EXPECT_NE(sharp.image.values, plain.image.values);
}

// The smoothing sums are single precision: a voxel within 64 of the int32
// maximum sums to 2^31, which wrapped into the darkest value. Stored now as
// the nearest limit, and every pixel as the float projection of the same
// voxels saturated into the type.
TEST(ProjectionExport, BrightestIntegerVoxelsStayBrightest) {
  // As a float, 2147483647 becomes 2147483648 and 4294967295 becomes 4294967296, each one above
  // what its type can store. The expected result is therefore the type's limit.
  struct Case {
    int code;
    double value, limit;
  } cases[] = {{8, 2147483647.0, 2147483647.0}, {768, 4294967295.0, 4294967295.0}};
  for (const Case& c : cases) {
    // Smoothing a constant image must give the constant back, so each of the 3 by 3 pixels has the
    // same known answer.
    const Result r = project(of(filled(3, 3, 4, c.code, c.value)), none(), R"({"domip": true, "sigma": 6, "axis": 2})");
    ASSERT_FALSE(r.null) << c.code;
    EXPECT_EQ(r.image.values, std::vector<double>(9, c.limit)) << c.code;
  }
  // Three values near 2^31 in a row beside smaller ones, default sigma 1.
  const Image row = imageOf(7, 1, 1, 8, {0, 16777217, 2147483600, 2147483647, 2147483600, 16777217, 5});
  // The depth along z is 1, so the projection only passes the smoothed row on, and the seven
  // pixels show the conversion to int32 by itself.
  const Result stored = project(of(row), none(), R"({"domip": true, "axis": 2})");
  const Result floats = project(of(row), none(), R"({"domip": true, "axis": 2, "datatype": "float"})");
  ASSERT_FALSE(stored.null);
  ASSERT_FALSE(floats.null);
  ASSERT_EQ(floats.image.typeCode, 16);
  ASSERT_EQ(stored.image.values.size(), floats.image.values.size());
  // The float result is the same number rounded to float: equal within its
  // resolution, never wrapped below it.
  for (size_t i = 0; i < stored.image.values.size(); i++) {
    // The float result may be 2147483648, so it is limited to the int32 maximum before the
    // comparison. The tolerance grows with the value: near 2^31 it is 256 + 1, a few steps of a
    // float of that size.
    const double f = floats.image.values[i];
    EXPECT_NEAR(stored.image.values[i], std::min(f, 2147483647.0), std::fabs(f) * 0x1p-23 + 1.0) << i;
  }
  // The voxel itself is 16777217, and its bright neighbour must raise it; a wrapped sum would be
  // far below this bound.
  EXPECT_GT(stored.image.values[1], 16777216.0) << "the neighbour of the bright run";
}

TEST(ProjectionExport, DebugLines) {
  // For sizes 4, 3, 2 and axis 1 the view is 4 by 2. One step in x is 1 voxel, one in z is 4 * 3 =
  // 12, and one along the ray is 4, which are the offsets and the increment printed below.
  const Image im = ramp(4, 3, 2, 16);
  const std::string algorithm =
      "Output Dimensions = 4,2,1\n"
      "In MIP \n"
      "Original 4*3,2, axis=1\n"
      "Beginning 4*2,3\n"
      "  Axes = 0,2,1\n"
      "  Offsets=1,12,  incr=4\n";
  // These lines come from the algorithm and are printed without the flag; the flag adds the
  // parameter list before them and the opening and closing lines around them.
  EXPECT_EQ(project(of(im), none(), R"({"domip": true})", 0).printed.out, algorithm);
  EXPECT_EQ(project(of(im), none(), R"({"domip": true})", 1).printed.out,
            "     _______________________________\n"
            "      Printing JSON Parameter List\n"
            "     _______________________________\n"
            "      \"domip\"=[ \"true\"  ]  ( sz=1)\n"
            "     _______________________________\n"
            "Beginning actual Image Projecting\n" +
                algorithm + "Projecting Done\n");
  Image mask = im;
  mask.dims[2] = 3;
  const Result misfit = project(of(im), of(mask), "{}", 1);
  EXPECT_TRUE(misfit.null);
  EXPECT_EQ(misfit.printed.err, "Bad Image Mask vs Input Dimensions \n");
  // The closing line is printed after a failed projection too, with ok=0, while the reason goes to
  // standard error.
  EXPECT_NE(misfit.printed.out.find("Beginning actual Image Projecting\nMask Projecting Done ok=0\n"), std::string::npos);
  EXPECT_EQ(project(of(im), of(mask), "{}", 0).printed.out, "");
}

TEST(ProjectionExport, Refusals) {
  const Image im = ramp(4, 3, 2, 16);
  Image mask = im;
  mask.dims[2] = 3;
  struct Case {
    const char* what;
    Input image, mask;
    const char* json;
    // Zero for an unknown voxel type, which is refused with a null result and no message.
    int errLines;
    const char* errHas;  // a part of that line
  };
  // The cuts stop at different stages. 12 bytes are less than a header, 40 pass the first look but
  // fall short of the size the header declares, and 56 + 4 * 10 hold the header and ten of the 24
  // floats. The patched words reach the checks of the magic code at byte 0 and of the type at byte
  // 4.
  const std::vector<Case> cases = {
      {"JSON array", of(im), none(), "[1]", 1, "Object Expected"},
      {"empty text", of(im), none(), "", 1, "Object Expected"},
      {"null text", of(im), none(), nullptr, 1, "null JSON text"},
      {"null image", none(), none(), "{}", 1, "null input block"},
      {"matrix magic", patched(im, 0, 20002), none(), "{}", 1, "Invalid magic code 20003vs 20002"},
      {"mask of matrix magic", of(im), patched(im, 0, 20002), "{}", 1, "Invalid magic code 20003vs 20002"},
      {"type code 1, MIP", patched(im, 4, 1), none(), R"({"domip": true})", 0, ""},
      {"type code 1, surface", patched(im, 4, 1), none(), "{}", 0, ""},
      {"mask of type code 1", of(im), patched(im, 4, 1), "{}", 0, ""},
      {"mask of other size", of(im), of(mask), "{}", 1, "Bad Image Mask vs Input Dimensions "},
      {"mask without a volume", of(im), of(filled(4, 3, 2, 16, 1, 0)), "{}", 1, "Bad Image Mask vs Input Dimensions "},
      {"truncated image", cut(im, 40), none(), "{}", 1, "exceed the allocated 40"},
      {"truncated mask", of(im), cut(im, 12), "{}", 1, "cannot hold the block header"},
      {"image data cut short", cut(im, 56 + 4 * 10), none(), "{}", 1, ""},
      {"zero spacing", of([&] { Image z = im; z.spacing[1] = 0; return z; }()), none(), "{}", 1, "no finite sigma"},
  };
  for (const Case& c : cases) {
    const Result r = project(c.image, c.mask, c.json);
    EXPECT_TRUE(r.null) << c.what;
    // The count is checked beside the text, so a refusal that is reported twice fails as well.
    EXPECT_EQ(lines(r.printed.err), c.errLines) << c.what << ": " << r.printed.err;
    EXPECT_NE(r.printed.err.find(c.errHas), std::string::npos) << c.what << ": " << r.printed.err;
  }
}

// ---------------------------------------------------------------------------
// backProjectImageWASM

TEST(BackProjectionExport, FitTypesAndKeys) {
  Image volume = imageOf(64, 64, 30, 2, {});
  for (int64_t i = 0; i < volume.count(); i++) volume.values.push_back((i / 64) % 64 < 20 ? 1 : 0);  // y < 20
  Image picture = imageOf(64, 30, 1, 4, {});
  // Each pixel has its own value, from 1 to 1920, so a voxel's value tells which pixel it came
  // from and still fits a short.
  for (int64_t i = 0; i < picture.count(); i++) picture.values.push_back(static_cast<double>(i + 1));
  Result r = backProject(of(volume), of(picture), "{}");
  ASSERT_FALSE(r.null);
  EXPECT_EQ(r.image.typeCode, 16);
  EXPECT_EQ(r.image.dims[0], 64);
  EXPECT_EQ(r.image.dims[1], 64);
  EXPECT_EQ(r.image.dims[2], 30);
  // The surface at y = 19 takes the window y = 15 .. 19 of every ray.
  auto at = [&](const Result& res, int x, int y, int z) { return res.image.values[x + 64 * (y + 64 * z)]; };
  // Column 7 of row 3 is pixel 7 + 64 * 3 = 199, whose value is 200. The checks at y = 14 and y =
  // 20 pin both ends of the five-voxel window.
  EXPECT_EQ(at(r, 7, 19, 3), picture.values[7 + 64 * 3]);
  EXPECT_EQ(at(r, 7, 15, 3), picture.values[7 + 64 * 3]);
  EXPECT_EQ(at(r, 7, 14, 3), 0.0);
  EXPECT_EQ(at(r, 7, 20, 3), 0.0);
  struct Case {
    const char* json;
    int x, y, z, row;  // voxel (x, y, z) holds picture row `row` at column x
  };
  // "flip" enters the ray at y = 0 and fills 0 to 4, so y = 5 stays empty. "flipy" reads the
  // picture from the other end: row 3 takes row 29 - 3 = 26. A window of 2 fills only 19 and 18.
  // With threshold 1 the voxels of value 1 do not count as a surface, so nothing is written.
  for (const Case& c : {Case{R"({"flip": true})", 7, 4, 3, 3}, Case{R"({"flip": true})", 7, 5, 3, -1},
                        Case{R"({"flipy": true})", 7, 19, 3, 26}, Case{R"({"window": 2})", 7, 18, 3, 3},
                        Case{R"({"window": 2})", 7, 17, 3, -1}, Case{R"({"threshold": 1})", 7, 19, 3, -1}}) {
    Result k = backProject(of(volume), of(picture), c.json);
    ASSERT_FALSE(k.null) << c.json;
    EXPECT_EQ(at(k, c.x, c.y, c.z), c.row < 0 ? 0.0 : picture.values[c.x + 64 * c.row]) << c.json;
  }
  // Along z the view is 64 by 64, but the picture has 30 rows, so the second size is the one
  // reported.
  const Result misfit = backProject(of(volume), of(picture), R"({"axis": 2})");
  EXPECT_TRUE(misfit.null);
  EXPECT_EQ(misfit.printed.out, "Odim[1]=64 vs30\n");
  EXPECT_EQ(misfit.printed.err, "\n\n\n Mismatched dimensions\n");
}

TEST(BackProjectionExport, DebugLinesAndRefusals) {
  const Image volume = filled(4, 3, 2, 16, 1);
  const Image picture = filled(4, 2, 1, 16, 5);
  // The window of 2 is printed as a radius of 1: the surface voxel and one behind it. The volume
  // has 4 * 3 * 2 = 24 voxels and a slice of the picture 4 * 2 = 8.
  const Result r = backProject(of(volume), of(picture), R"({"window": 2})", 1);
  ASSERT_FALSE(r.null);
  EXPECT_EQ(r.printed.out,
            "_____ Beginning backProjectImageWASM\n"
            "____________________________________\n"
            "_____from backProjectImageWASM\n"
            "____________________________________\n"
            "_____ \"window\"=[ \"2\"  ]  ( sz=1)\n"
            "____________________________________\n"
            "Beginning actual Image Back Projecting\n"
            "Original 4*3,2,1,1 axis=1\n"
            "Beginning 4*2,3\n"
            "  Axes = 0,2,1\n"
            "  Offsets=1,12,  incr=4\n"
            "  Winradius= 1\n"
            "  NumFrameComp= 1 Volume=24 Slice=8\n"
            "Back Projecting Done\n");
  // A picture of 4 by 3 does not fit the view of 4 by 2, yet the closing debug line is still
  // printed, so it marks the end of the call and not its success.
  const Result misfit = backProject(of(volume), of(filled(4, 3, 1, 16, 5)), "{}", 1);
  EXPECT_TRUE(misfit.null);
  EXPECT_NE(misfit.printed.out.find("Odim[1]=2 vs3\nBack Projecting Done\n"), std::string::npos);

  struct Case {
    const char* what;
    Input volume, picture;
    const char* json;
    const char* out;  // the export's own line on standard output, "" for none
  };
  // Parse errors and an unusable picture print a line on standard output even with the flag off.
  // The rows with an empty text must print nothing there, and the full comparison below holds them
  // to it.
  const std::vector<Case> cases = {
      {"JSON array", of(volume), of(picture), "[1]", "_____ Failed to parse parameters in backProjectImageWASM\n"},
      {"null text", of(volume), of(picture), nullptr, "_____ Failed to parse parameters in backProjectImageWASM\n"},
      {"volume of matrix magic", patched(volume, 0, 20002), of(picture), "{}",
       "_____ Failed to link into input_ptr in backProjectImageWASM\n"},
      {"picture of matrix magic", of(volume), patched(picture, 0, 20002), "{}",
       "_____ Failed to link into two2d_ptr in backProjectImageWASM\n"},
      {"null picture", of(volume), none(), "{}", "_____ Failed to link into two2d_ptr in backProjectImageWASM\n"},
      {"truncated picture", of(volume), cut(picture, 30), "{}",
       "_____ Failed to link into two2d_ptr in backProjectImageWASM\n"},
      {"null volume", none(), of(picture), "{}", ""},
      {"truncated volume", cut(volume, 10), of(picture), "{}", ""},
      {"volume without frames", of(imageOf(4, 3, 2, 16, {}, 0)), of(picture), "{}", ""},
      {"picture without a slice", of(volume), of(imageOf(4, 2, 0, 16, {})), "{}", ""},
  };
  for (const Case& c : cases) {
    const Result f = backProject(c.volume, c.picture, c.json);
    EXPECT_TRUE(f.null) << c.what;
    EXPECT_EQ(f.printed.out, c.out) << c.what;
    // Whatever appears on standard output, the reason itself is given once on standard error.
    EXPECT_EQ(lines(f.printed.err), 1) << c.what << ": " << f.printed.err;
  }
  // Another voxel type on either side is converted to float.
  const Result converted = backProject(of(filled(4, 3, 2, 2, 1)), of(filled(4, 2, 1, 4, -3)), "{}");
  // The volume is unsigned bytes and the picture shorts. The default window covers the whole ray
  // of three voxels, so even voxel 0 receives the picture's value, and -3 shows that the sign
  // survives the conversion.
  ASSERT_FALSE(converted.null);
  EXPECT_EQ(converted.image.typeCode, 16);
  EXPECT_EQ(converted.image.values[0], -3.0);
}

// ---------------------------------------------------------------------------
// addGridToImageWASM

TEST(GridExport, TypesValuesAndDebugLines) {
  Image im = imageOf(16, 16, 16, 16, {});
  im.spacing[0] = 1.5f, im.spacing[3] = 7;
  im.values.assign(16 * 16 * 16, 0.0);
  // This voxel sets the image's maximum, which makes the 500 below half of it.
  im.values[1] = 1000;
  // Voxel (3, 5, 7), index 3 + 16 * 117 = 1875, keeps its scaled intensity, so it can be used to
  // check the scaling apart from the grid.
  const int64_t v500 = 3 + 16 * (5 + 16 * 7);
  im.values[v500] = 500;
  const Result r = grid(of(im), "{}");
  ASSERT_FALSE(r.null);
  EXPECT_EQ(r.image.typeCode, 2);
  const int wantDims[5] = {16, 16, 16, 1, 1};
  // The spacing along x is carried over, but the 7 set for the fourth dimension is not: the result
  // has 1 there.
  const float wantSpacing[5] = {1.5f, 1, 1, 1, 1};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(r.image.dims[i], wantDims[i]);
    EXPECT_EQ(r.image.spacing[i], wantSpacing[i]);
  }
  EXPECT_EQ(r.image.values[v500], 42);
  // The input is 0 at this voxel, so 255 can only come from the grid drawn over it.
  EXPECT_EQ(r.image.values[0], 255);
  // "datatype" converts the input first; the result is the same bytes.
  Image shorts = im;
  shorts.typeCode = 4;
  // 0, 500 and 1000 are exact in short and in float, so neither the input type nor the conversion
  // may change a byte of the result.
  EXPECT_EQ(grid(of(shorts), R"({"datatype": "float"})").image.values, r.image.values);
  EXPECT_EQ(grid(of(shorts), "{}").image.values, r.image.values);
  // The same voxel is 42 with the default of 2 and 101 with 0, so this key changes how the image
  // is scaled and not only the grid lines.
  EXPECT_EQ(grid(of(im), R"({"value": 0})").image.values[v500], 101);

  const Result debug = grid(of(im), R"({"gap": 2})", 1);
  EXPECT_EQ(debug.printed.out,
            "     _______________________________\n"
            "      Printing JSON Parameter List\n"
            "     _______________________________\n"
            "      \"gap\"=[ \"2\"  ]  ( sz=1)\n"
            "     _______________________________\n"
            "Beginning actual addGridToImage : gap=2 intensity value=2\n"
            "addGridToImage Done\n");
  // The algorithm prints nothing of its own, so without the flag standard output stays empty.
  EXPECT_EQ(grid(of(im), R"({"gap": 2})", 0).printed.out, "");
}

TEST(GridExport, Refusals) {
  const Image im = ramp(6, 5, 4, 16);
  struct Case {
    const char* what;
    Input image;
    const char* json;
    int errLines;
  };
  // An unknown voxel type is refused without a message, and naming a valid "datatype" does not
  // rescue it. A cut to 50 bytes ends inside the 56-byte header, one to 60 leaves the header and a
  // single float.
  for (const Case& c : {Case{"JSON array", of(im), "[1]", 1}, Case{"null text", of(im), nullptr, 1},
                        Case{"null image", none(), "{}", 1}, Case{"matrix magic", patched(im, 0, 20002), "{}", 1},
                        Case{"type code 1", patched(im, 4, 1), "{}", 0},
                        Case{"type code 1 named double", patched(im, 4, 1), R"({"datatype": "double"})", 0},
                        Case{"truncated", cut(im, 50), "{}", 1}, Case{"data cut short", cut(im, 60), "{}", 1}}) {
    const Result r = grid(c.image, c.json);
    EXPECT_TRUE(r.null) << c.what;
    EXPECT_EQ(lines(r.printed.err), c.errLines) << c.what << ": " << r.printed.err;
  }
}
