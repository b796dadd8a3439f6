// The smoothing, gradient, resample, extraction, normalization and
// registration-preparation exports as a host calls them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "common/kefTestUtil.h"
#include "host/kefHostBlocks.h"

namespace {

using Export = unsigned char* (*)(unsigned char*, const char*, int);

// Calls an export on an image, checks that the host's block is untouched
// and that nothing but the result stays registered, and returns the result
// (empty values and typeCode 0 for a null result).
kefHost::Image call(Export f, const kefHost::Image& input, const std::string& json, kefHost::Printed* printed = nullptr,
                 int debug = 0) {
  // The input block belongs to this helper: the export only borrows it, and the helper frees it
  // after the last check.
  unsigned char* in = kefHost::imageBlock(input);
  // A full byte copy, header included, so an export that works in place or edits the header shows
  // up in the comparison after the call.
  const std::vector<unsigned char> before(in, in + kefHost::blockSize(in));
  // Taken once the input block exists, so that block is in both listings. The later comparison
  // holds only while the input is still allocated and the result has already been freed.
  const std::string registry = kefHost::registryListing();
  unsigned char* out = nullptr;
  kefHost::Printed p = kefHost::printedBy([&] { out = f(in, json.c_str(), debug); });
  if (printed) *printed = p;
  EXPECT_EQ(std::vector<unsigned char>(in, in + kefHost::blockSize(in)), before);
  kefHost::Image result;
  // A typeCode of 0 marks a null result, which is how the refusal tests recognize one. It is
  // overwritten from the block's own header when the export returns something.
  result.typeCode = 0;
  if (out) {
    result = kefHost::readImage(out);
    jsdel_array(out);
  }
  // This also catches a refused call that leaves temporary blocks behind, since the listing must
  // match on the null path too.
  EXPECT_EQ(kefHost::registryListing(), registry) << json;
  jsdel_array(in);
  return result;
}

// The values are not monotonic: i = 0, 1, 2, 3 gives 0, 14, 5, 19. As 37 and 23 share no factor,
// 23 voxels in a row hold each integer from 0 to 22 once, so larger images have a known minimum of
// 0 and maximum of 22. Tests of the normalized range rely on this, and the small whole numbers
// survive conversion between voxel types.
kefHost::Image ramp(int x, int y, int z, int t = 1, int code = 16) {
  kefHost::Image im;
  im.dims[0] = x, im.dims[1] = y, im.dims[2] = z, im.dims[3] = t;
  im.typeCode = code;
  for (int64_t i = 0; i < im.count(); i++) im.values.push_back(static_cast<double>((i * 37) % 23));
  return im;
}

// x runs fastest in the value list, which is the last axis in numpy's default order, hence the
// shape (frames, z, y, x). Scripts append [0] to get the first frame as a[z, y, x].
std::string pyImage(const kefHost::Image& im) {
  std::ostringstream s;
  s << "np.array(" << kefTest::pyList(im.values) << ", dtype=np.float64).reshape(" << im.dims[3] << ","
    << im.dims[2] << "," << im.dims[1] << "," << im.dims[0] << ")";
  return s.str();
}

// The size check must come first because the loop indexes both vectors by the length of the first.
// A failed ASSERT leaves only this helper, so the calling test goes on with its next case.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++) ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

}  // namespace

// The expected values come from a second implementation in scipy, so a change to kernel radius,
// weights or border handling in the export has to be made in the script as well.
TEST(SmoothingExport, AgreesWithScipyForBothBordersAndUnits) {
  QV_REQUIRE_PYTHON();
  kefHost::Image im = ramp(7, 6, 5);
  // Three different spacings, so that the case in millimetres gives a different divisor on every
  // axis.
  im.spacing[0] = 1, im.spacing[1] = 2, im.spacing[2] = 0.5;
  struct Case {
    const char* json;
    double sx, sy, sz;  // voxel sigmas the export must use
    bool renormalized;
  };
  // The case with "inmm" divides by the spacing: 2/1, 2/2 and 1/0.5 give voxel sigmas 2, 1 and 2.
  // A list of two sigmas does not count beside "sigma", which then serves the three axes. A sigma
  // of 0.005 is under the 0.01 limit in the script, where the kernel becomes a single 1 and the
  // image passes unchanged.
  const Case cases[] = {
      {"{}", 1, 1, 1, false},
      {R"({"sigmas": [1, 2, 0.7]})", 1, 2, 0.7, false},
      {R"({"sigmas": [1, 2, 0.7], "vtkboundary": true})", 1, 2, 0.7, true},
      {R"({"sigmas": [2, 2, 1], "inmm": true})", 2, 1, 2, false},
      {R"({"sigmas": [2, 3], "sigma": 0.8})", 0.8, 0.8, 0.8, false},
      {R"({"sigma": 0.005})", 0.005, 0.005, 0.005, false},
  };
  for (const Case& c : cases) {
    kefHost::Image out = call(gaussianSmoothImageWASM, im, c.json);
    ASSERT_EQ(out.typeCode, 16) << c.json;
    // The kernel radius is 1.5 sigma cut to an integer, at least 1: sigma 2 gives 3, sigma 0.7
    // gives 1. Weights are rounded to float32 before they are normalized, to stay near the
    // export's float results. For the "vtkboundary" case, voxels outside count as missing and the
    // sum is divided by the kernel weight that fell inside; otherwise the edge voxel is repeated.
    std::ostringstream py;
    py << "import numpy as np\nfrom scipy.ndimage import correlate1d\n"
       << "a = " << pyImage(im) << "[0]\n"
       << "def k(s):\n"
       << "    r = max(1, int(np.float32(s) * np.float32(1.5)))\n"
       << "    if s <= 0.01:\n        w = np.zeros(2 * r + 1); w[r] = 1; return w\n"
       << "    x = np.arange(-r, r + 1, dtype=np.float64)\n"
       << "    w = np.exp(-0.5 * x * x / np.float64(np.float32(s)) ** 2).astype(np.float32)\n"
       << "    return (w / w.sum(dtype=np.float32)).astype(np.float64)\n"
       << "def smooth(a, mode):\n"
       << "    for axis, s in ((2, " << c.sx << "), (1, " << c.sy << "), (0, " << c.sz << ")):\n"
       << "        if mode == 'nearest':\n"
       << "            a = correlate1d(a, k(s), axis=axis, mode='nearest')\n"
       << "        else:\n"
       << "            a = correlate1d(a, k(s), axis=axis, mode='constant') / "
          "correlate1d(np.ones_like(a), k(s), axis=axis, mode='constant')\n"
       << "    return a\n"
       << "print(' '.join(repr(v) for v in smooth(a, '" << (c.renormalized ? "constant" : "nearest")
       << "').ravel()))\n";
    // The tolerance leaves room for float against double arithmetic on values up to 22.
    expectNear(out.values, kefTest::numbers(kefTest::runPython(py.str())), 1e-4, c.json);
  }
}

TEST(SmoothingExport, TypesDebugLinesAndRefusals) {
  kefHost::Image shorts = ramp(5, 4, 3, 1, 4);
  // Same numbers under another type code, so any difference between the two results can come only
  // from the voxel type.
  kefHost::Image floats = shorts;
  floats.typeCode = 16;
  kefHost::Image a = call(gaussianSmoothImageWASM, shorts, R"({"sigma": 1.3})");
  kefHost::Image b = call(gaussianSmoothImageWASM, floats, R"({"sigma": 1.3})");
  EXPECT_EQ(a.typeCode, 16);
  // Exact equality is intended: small integers convert to float without loss, so both calls must
  // run through the same arithmetic.
  EXPECT_EQ(a.values, b.values);

  kefHost::Image spaced = floats;
  // With "inmm" the sigmas 2, 2, 2 become 2/2, 2/2 and 2/4, the 1, 1, 0.5 expected in the debug
  // line below.
  spaced.spacing[0] = 2, spaced.spacing[1] = 2, spaced.spacing[2] = 4;
  kefHost::Printed p;
  call(gaussianSmoothImageWASM, spaced, R"({"sigmas": [2, 2, 2], "inmm": true})", &p, 1);
  EXPECT_NE(p.out.find("In Smooth Image\n"), std::string::npos);
  EXPECT_NE(p.out.find("Using sigmas=2,2,2\n"), std::string::npos);
  EXPECT_NE(p.out.find("outsigmas=1,1,0.5\n"), std::string::npos);
  // The call replaces the whole of p, so the text of the debug call before it cannot leak into
  // this check.
  call(gaussianSmoothImageWASM, spaced, "{}", &p, 0);
  EXPECT_EQ(p.out, "");

  struct Refusal {
    const char* json;
    const char* message;
  };
  // The last two texts get past the JSON reader and are refused by the parameter check, as their
  // message shows; the empty text fails earlier, for want of an object.
  for (const Refusal& r : {Refusal{"", "Object Expected: 0"}, Refusal{R"({"sigma": nan})", "must be finite"},
                           Refusal{R"({"radiusfactor": inf})", "must be finite"}}) {
    kefHost::Image out = call(gaussianSmoothImageWASM, floats, r.json, &p);
    EXPECT_EQ(out.typeCode, 0) << r.json;
    EXPECT_NE(p.err.find(r.message), std::string::npos) << r.json << ": " << p.err;
  }
  kefHost::Image flat = floats;
  // Converting millimetres to voxels divides by the spacing, so a zero on one axis must end in a
  // refusal and not in an infinite sigma.
  flat.spacing[2] = 0;
  EXPECT_EQ(call(gaussianSmoothImageWASM, flat, R"({"inmm": true})", &p).typeCode, 0);
  EXPECT_NE(p.err.find("spacings positive"), std::string::npos);
}

// A linear image has the same slope at each voxel, so the expected gradient does not depend on the
// smoothing, as long as the kernel stays inside the image.
TEST(GradientExport, FramesSignAndSingleSlice) {
  kefHost::Image im;
  im.dims[0] = 8, im.dims[1] = 7, im.dims[2] = 6;
  for (int z = 0; z < 6; z++)
    for (int y = 0; y < 7; y++)
      for (int x = 0; x < 8; x++) im.values.push_back(2.0 * x + 3.0 * y - 1.0 * z);
  kefHost::Image g = call(gradientImageWASM, im, R"({"sigmas": [1, 2]})");
  // One input frame gives three output frames, one per axis in the order x, y, z.
  ASSERT_EQ(g.dims[3], 3);
  EXPECT_EQ(g.typeCode, 16);
  // The correlation does not reverse the kernel, so each block holds minus
  // the slope along its axis (interior voxels, away from the clamped edge).
  const double slope[3] = {2, 3, -1};
  // The loops stay two voxels away from each face. A larger sigma widens the kernel and would need
  // a wider margin here, or the clamped edge would flatten the slope.
  for (int f = 0; f < 3; f++)
    for (int z = 2; z < 4; z++)
      for (int y = 2; y < 5; y++)
        for (int x = 2; x < 6; x++)
          ASSERT_NEAR(g.values[x + 8 * (y + 7 * (z + 6 * f))], -slope[f], 1e-4) << f;

  // One slice and two frames: this checks both the order of the output frames and an axis with no
  // neighbours.
  kefHost::Image slice = ramp(5, 4, 1, 2);
  kefHost::Image gs = call(gradientImageWASM, slice, "{}");
  // Output is grouped by axis, then by input frame: frames 0 and 1 hold x, 2 and 3 hold y, 4 and 5
  // hold z. With 5 x 4 = 20 voxels a frame, the z group covers indices 80 to 119.
  ASSERT_EQ(gs.dims[3], 6);
  for (int64_t i = 4 * 20; i < 6 * 20; i++) ASSERT_EQ(gs.values[i], 0.0) << "z block must be zero";
}

TEST(ResampleExport, DimensionsSpacingsAndValues) {
  struct Case {
    int n;
    float in;
    const char* json;
    int expect[3];
    float spacing[3];
  };
  // The size is (n - 1) * in / out + 1, cut to an integer: 9 / 2 + 1 = 5.5 gives 5, and 9 / 0.5 +
  // 1 gives 19. Only a list of exactly three spacings is used per axis; with one, two or four
  // entries the first one applies to x, y and z, so [1, 2, 3, 4] gives 1 mm throughout.
  const Case cases[] = {
      {10, 1.0f, "{}", {10, 10, 10}, {1, 1, 1}},
      {10, 1.0f, R"({"spacing": 2})", {5, 5, 5}, {2, 2, 2}},
      {10, 1.0f, R"({"spacing": [2]})", {5, 5, 5}, {2, 2, 2}},
      {10, 1.0f, R"({"spacing": [0.5, 2]})", {19, 19, 19}, {0.5, 0.5, 0.5}},
      {10, 1.0f, R"({"spacing": [1, 2, 3, 4]})", {10, 10, 10}, {1, 1, 1}},
      {10, 1.0f, R"({"spacing": [1, 2, 3]})", {10, 5, 4}, {1, 2, 3}},
      // 9 x 1.2 in float is just below 10.8, so the same spacing keeps 9.
      {10, 1.2f, R"({"spacing": 1.2})", {9, 9, 9}, {1.2f, 1.2f, 1.2f}},
  };
  for (const Case& c : cases) {
    kefHost::Image im = ramp(c.n, c.n, c.n, 4);
    for (int i = 0; i < 3; i++) im.spacing[i] = c.in;
    kefHost::Image out = call(resampleImageWASM, im, c.json);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(out.dims[i], c.expect[i]) << c.json;
      EXPECT_FLOAT_EQ(out.spacing[i], c.spacing[i]) << c.json;
    }
    // Resampling works within a frame, so the frame count must come through unchanged.
    EXPECT_EQ(out.dims[3], 4);
  }
  // A ramp along x resampled to 2 mm keeps every other value; nearest and
  // linear agree there, and "datatype" converts.
  kefHost::Image line;
  line.dims[0] = 9;
  for (int i = 0; i < 9; i++) line.values.push_back(10.0 * i);
  line.typeCode = 4;
  for (const char* json : {R"({"spacing": [2, 1, 1], "interpolation": 0})", R"({"spacing": [2, 1, 1]})"}) {
    kefHost::Image out = call(resampleImageWASM, line, json);
    EXPECT_EQ(out.values, (std::vector<double>{0, 20, 40, 60, 80})) << json;
    EXPECT_EQ(out.typeCode, 4);
  }
  // Output voxel 3 lies at 3 * 0.5 = 1.5 mm, midway between the inputs 10 and 20, so linear
  // interpolation gives 15.
  kefHost::Image half = call(resampleImageWASM, line, R"({"spacing": [0.5, 1, 1], "datatype": "float"})");
  EXPECT_EQ(half.typeCode, 16);
  EXPECT_DOUBLE_EQ(half.values[3], 15.0);

  kefHost::Printed p;
  // An interpolation of -1 is not refused but replaced by linear, which the transcript shows as
  // interp=1.
  call(resampleImageWASM, line, R"({"interpolation": -1})", &p, 1);
  EXPECT_NE(p.out.find("Beginning actual Image Resample\nParsed parameters interp=1 backg=0\n\tspacing = [1 1 1 ]\n"
                       "-----------------------------------\nResampling Done\n"),
            std::string::npos)
      << p.out;
  // 1e-9 is above zero yet refused with the same message: it would ask for about 8e9 samples along
  // x, more than a 32-bit dimension holds.
  for (const char* bad : {R"({"spacing": 0})", R"({"spacing": -1})", R"({"spacing": nan})", R"({"spacing": 1e-9})"}) {
    EXPECT_EQ(call(resampleImageWASM, line, bad, &p).typeCode, 0) << bad;
    EXPECT_NE(p.err.find("spacing must be positive"), std::string::npos) << bad;
  }
}

TEST(ExtractionExports, FramesClampAndPlanesMatchNumpySlicing) {
  // A frame has 4 * 3 * 5 = 60 voxels, not a multiple of the pattern length 23, so the frames
  // start at different values (0, 12, 1, 13) and a wrong frame is noticed.
  kefHost::Image im = ramp(4, 3, 5, 4);
  struct FrameCase {
    const char* json;
    int frame;
  };
  // Frame numbers are clamped to 0..3, so 7 reads frame 3 and -2 reads frame 0. An out-of-range
  // component must not disturb the chosen frame.
  for (const FrameCase& c : {FrameCase{"{}", 0}, FrameCase{R"({"frame": 7})", 3}, FrameCase{R"({"frame": -2})", 0},
                             FrameCase{R"({"frame": 2, "component": 9})", 2}}) {
    kefHost::Image out = call(extractImageFrameWASM, im, c.json);
    ASSERT_EQ(out.count(), 60) << c.json;
    EXPECT_EQ(out.dims[3], 1);
    EXPECT_EQ(out.values, std::vector<double>(im.values.begin() + 60 * c.frame, im.values.begin() + 60 * (c.frame + 1)))
        << c.json;
  }

  // Placed after the frame cases, which need no Python.
  QV_REQUIRE_PYTHON();
  // Three different sizes and three different spacings, so that swapped axes change the result's
  // header as well as its values.
  kefHost::Image vol = ramp(20, 30, 40, 1, 512);
  vol.spacing[0] = 1, vol.spacing[1] = 2, vol.spacing[2] = 3;
  struct SliceCase {
    const char* json;
    const char* numpy;  // the same plane of a[z, y, x]
    int dims[2];
    float spacing[3];
  };
  // The slice is clamped at the top, so 100 becomes 29 along y, while -1 means the middle one: 40
  // / 2 = 20 along z, 20 / 2 = 10 along x. The plane is clamped to 0..2. The result's first two
  // spacings are those within the plane and the third belongs to the axis cut through, hence {2,
  // 3, 1} for plane 0.
  const SliceCase cases[] = {
      {"{}", "a[0, :, :]", {20, 30}, {1, 2, 3}},
      {R"({"plane": 0, "slice": 7})", "a[:, :, 7]", {30, 40}, {2, 3, 1}},
      {R"({"plane": 1, "slice": 100})", "a[:, 29, :]", {20, 40}, {1, 3, 2}},
      {R"({"plane": 2, "slice": -1})", "a[20, :, :]", {20, 30}, {1, 2, 3}},
      {R"({"plane": 5, "slice": 3})", "a[3, :, :]", {20, 30}, {1, 2, 3}},
      {R"({"plane": -1, "slice": -1})", "a[:, :, 10]", {30, 40}, {2, 3, 1}},
  };
  for (const SliceCase& c : cases) {
    kefHost::Image out = call(extractImageSliceWASM, vol, c.json);
    EXPECT_EQ(out.typeCode, 512);
    EXPECT_EQ(out.dims[0], c.dims[0]) << c.json;
    EXPECT_EQ(out.dims[1], c.dims[1]) << c.json;
    EXPECT_EQ(out.dims[2], 1);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(out.spacing[i], c.spacing[i]) << c.json;
    std::string py = "import numpy as np\na = " + pyImage(vol) + "[0]\nprint(' '.join(repr(float(v)) for v in " +
                     c.numpy + ".ravel()))\n";
    // The values can be compared exactly because they are copied whole numbers; ravel() runs the
    // lower image axis fastest, as the slice does.
    EXPECT_EQ(out.values, kefTest::numbers(kefTest::runPython(py))) << c.json;
  }
  kefHost::Printed p;
  // The debug line repeats the request as given, before plane 5 is clamped to 2 and slice -1
  // becomes the middle one.
  call(extractImageSliceWASM, vol, R"({"plane": 5, "slice": -1})", &p, 1);
  EXPECT_NE(p.out.find("Beginning actual Image ExtractSlice\nParsed parameters plane=5 slice=-1 frame=0 comp=0\n"
                       "-----------------------------------\n\n..... Extracting Slice Done ok=1\n"),
            std::string::npos)
      << p.out;
  kefHost::Image f = call(extractImageSliceWASM, vol, R"({"datatype": "float"})");
  EXPECT_EQ(f.typeCode, 16);
}

TEST(NormalizationExports, RangeCapAndConstantImages) {
  kefHost::Image im = ramp(6, 5, 4, 4, 8);
  // The "datatype" key has no effect on this export: the result keeps type code 4 whatever is
  // asked for.
  kefHost::Image out = call(normalizeImageWASM, im, R"({"datatype": "float"})");
  ASSERT_EQ(out.typeCode, 4);
  EXPECT_EQ(out.dims[3], 4);
  EXPECT_EQ(*std::min_element(out.values.begin(), out.values.end()), 0);
  EXPECT_EQ(*std::max_element(out.values.begin(), out.values.end()), 1024);
  // One range over every frame: the same voxel value maps alike anywhere.
  for (size_t i = 0; i < im.values.size(); i++)
    if (im.values[i] == 11) ASSERT_EQ(out.values[i], std::round(11.0 * 1024 / 22));

  kefHost::Printed p;
  // The upper value is capped at 16384, while the parameter line still shows the requested 20000.
  // The cap can therefore be seen only in the voxels.
  kefHost::Image capped = call(normalizeImageWASM, im, R"({"outmaxvalue": 20000})", &p, 1);
  EXPECT_EQ(*std::max_element(capped.values.begin(), capped.values.end()), 16384);
  EXPECT_NE(p.out.find("\t Parsed parameters range=0 :1 outmax=20000\n"), std::string::npos) << p.out;
  // These are the input intensities that were mapped to the ends of the output range, here the 0
  // and 22 that ramp() guarantees.
  EXPECT_NE(p.out.find("\t Normalizing Image Done : 0,22\n"), std::string::npos) << p.out;

  // A constant image has a range of zero width, so scaling by it would divide by zero; the result
  // must be zeros.
  kefHost::Image flat = ramp(3, 3, 3);
  std::fill(flat.values.begin(), flat.values.end(), 7.0);
  kefHost::Image zeros = call(normalizeImageWASM, flat, "{}");
  EXPECT_EQ(zeros.values, std::vector<double>(27, 0.0));
}

TEST(PreparationExport, DefaultsBinsAndListingAtDebugZero) {
  // Two frames go in, and the check on dims[3] below expects a single one to come out.
  kefHost::Image im = ramp(12, 12, 6, 2, 4);
  im.spacing[2] = 2;
  kefHost::Printed p;
  kefHost::Image out = call(prepareImageForRegistrationWASM, im, "{}", &p, 0);
  ASSERT_EQ(out.typeCode, 4);
  for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(out.spacing[i], 1.5f);
  EXPECT_EQ(out.dims[0], 8);   // (12 - 1) / 1.5 + 1
  EXPECT_EQ(out.dims[2], 7);   // (6 - 1) * 2 / 1.5 + 1
  EXPECT_EQ(out.dims[3], 1);
  // The default of 64 bins numbers them 0 to 63.
  EXPECT_EQ(*std::max_element(out.values.begin(), out.values.end()), 63);
  // The parameter list is printed even at debug 0, here with no entries because the JSON object is
  // empty.
  EXPECT_EQ(p.out,
            "     _______________________________\n      Printing JSON Parameter List\n"
            "     _______________________________\n     _______________________________\n");

  // 128 bins with a scale of 2 give a top value of 128 * 2 - 1 = 255.
  kefHost::Image wide = call(prepareImageForRegistrationWASM, im, R"({"numbins": 128, "intscale": 2, "normalize": 1})");
  EXPECT_EQ(*std::max_element(wide.values.begin(), wide.values.end()), 255);
  EXPECT_EQ(*std::min_element(wide.values.begin(), wide.values.end()), 0);

  // A bad resolution and a sigma that is not a number share one message, so the text is no guide
  // to which of them was wrong.
  for (const char* bad : {R"({"resolution": 0})", R"({"resolution": -2})", R"({"sigma": nan})"}) {
    EXPECT_EQ(call(prepareImageForRegistrationWASM, im, bad, &p).typeCode, 0) << bad;
    EXPECT_NE(p.err.find("positive voxel size"), std::string::npos) << bad;
  }
}

TEST(ResamplingExports, HostileBlocksAndTypes) {
  // The exports share one signature, so a new one of the same form gets these checks by being
  // added here.
  const Export all[] = {gaussianSmoothImageWASM, gradientImageWASM,     resampleImageWASM,
                        extractImageFrameWASM,   extractImageSliceWASM, normalizeImageWASM,
                        prepareImageForRegistrationWASM};
  kefHost::Image im = ramp(3, 3, 3);
  for (Export f : all) {
    kefHost::Printed p;
    unsigned char* out = nullptr;
    p = kefHost::printedBy([&] { out = f(nullptr, "{}", 0); });
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(p.err.find("null input block"), std::string::npos);
    // Three bytes are fewer than the header needs, so the size must be checked before any header
    // field is read.
    unsigned char* stub = allocate_js_array(3);
    p = kefHost::printedBy([&] { out = f(stub, "{}", 0); });
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(p.err.find("Invalid block: 3 bytes cannot hold the block header"), std::string::npos) << p.err;
    jsdel_array(stub);
    // This one block is damaged and repaired field by field below. Each field must be restored
    // before the next is changed, or the earlier fault would answer for the later one.
    unsigned char* in = kefHost::imageBlock(im);
    p = kefHost::printedBy([&] { out = f(in, nullptr, 0); });
    EXPECT_EQ(out, nullptr);
    // A block claiming more voxels than it holds is refused, never read.
    kefHost::writeInt(in, 16, 1000);
    p = kefHost::printedBy([&] { out = f(in, "{}", 0); });
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(p.err.find("Invalid block"), std::string::npos) << p.err;
    kefHost::writeInt(in, 16, 3);
    // Byte 0 holds the magic code. 20002 is the code of a matrix block, so this stands for a host
    // passing the wrong kind of object.
    kefHost::writeInt(in, 0, 20002);
    p = kefHost::printedBy([&] { out = f(in, "{}", 0); });
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(p.err.find("Invalid magic code 20003vs 20002"), std::string::npos) << p.err;
    kefHost::writeInt(in, 0, 20003);
    // Byte 4 holds the type code, and 32 is one the exports do not support.
    kefHost::writeInt(in, 4, 32);
    p = kefHost::printedBy([&] { out = f(in, "{}", 0); });
    EXPECT_EQ(out, nullptr);
    jsdel_array(in);

    // No frames, so no voxels, whatever x, y and z claim: their product
    // (beyond 64 bits) must never be formed.
    kefHost::Image hollow;
    hollow.dims[0] = hollow.dims[1] = hollow.dims[2] = 2000000000;
    hollow.dims[3] = 0;
    unsigned char* empty = kefHost::imageBlock(hollow);
    p = kefHost::printedBy([&] { out = f(empty, "{}", 0); });
    // Either answer is accepted, a refusal or an empty image; what matters is that the call
    // returns.
    if (out) {
      // Bytes 12, 16 and 28 hold the data size, the x dimension and the frame count. One of them
      // being zero is enough to show that the result has no voxels.
      EXPECT_EQ(kefHost::readInt(out, 12) == 0 || kefHost::readInt(out, 28) == 0 || kefHost::readInt(out, 16) == 0, true);
      jsdel_array(out);
    }
    jsdel_array(empty);
  }
}
