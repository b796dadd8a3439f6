// The registration frame: settings with their defaults and clamps, the
// level grids and images, weights, the inputs it refuses, and the
// preparation of a target through a transformation against scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "core/kefMatrixTransformation.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImagingTestUtil.h"
#include "registration/kefAbstractImageRegistration.h"

using kefImagingTest::makeImage;
using kefImagingTest::randomValues;
using kefImagingTest::valuesOf;
using P = kefRegistrationParameters;

namespace {

// The frame alone: a registration whose value is always 0.
class FrameUnderTest : public kefAbstractImageRegistration {
 public:
  // The name given here becomes the prefix of the level images' names: the last test expects
  // "frame:level_targ_resl_image".
  FrameUnderTest() : kefAbstractImageRegistration("frame") {}
  // The tests drive checkInputParameters, checkInputImages and initializeLevel directly and assert
  // neither a value nor a gradient, so constants will do for these two overrides.
  float computeValue(std::vector<float>&) override { return 0.0f; }
  float computeGradient(std::vector<float>&, std::vector<float>&) override { return 0.0f; }
};

// Turns the sole ownership that makeImage hands back into shared ownership, so that one image can
// be both reference and target and can be given to several frames in a loop.
std::shared_ptr<kefSimpleImage<float>> shared(std::unique_ptr<kefSimpleImage<float>> image) {
  return std::shared_ptr<kefSimpleImage<float>>(std::move(image));
}

// A smooth blob with some texture, so that the 1 % .. 99 % range is wide.
std::shared_ptr<kefSimpleImage<float>> blob(const kefImagingTest::Dims& d, const kefImagingTest::Spacing& s) {
  std::vector<double> v;
  // Counts the voxels of a single frame: a fourth dimension above 1 adds no values here. The cast
  // stands on the first factor so that the whole product is formed in size_t rather than int.
  const std::vector<double> noise = randomValues(static_cast<size_t>(d[0]) * d[1] * d[2], 0, 20, false, 5);
  size_t n = 0;
  for (int z = 0; z < d[2]; z++)
    for (int y = 0; y < d[1]; y++)
      for (int x = 0; x < d[0]; x++) {
        // The distance is counted in voxels, not millimetres, so the spacing does not change the
        // blob's values. The cone drops by 8 per voxel and reaches 0 at r = 12.5; farther out only
        // the noise is left.
        const double r = std::hypot(x - d[0] / 2.0, y - d[1] / 2.0, z - d[2] / 2.0);
        v.push_back(std::max(0.0, 100.0 - 8.0 * r) + noise[n++]);
      }
  return shared(makeImage<float>(d, v, s));
}

// Starting from the lowest short lets an image of negative values report its true maximum. An
// image without voxels would give -32768.
short maximumOf(const kefSimpleImage<short>* image) {
  short m = -32768;
  for (int64_t i = 0; i < image->getLength(); i++) m = std::max(m, image->getData()[i]);
  return m;
}

}  // namespace

TEST(RegistrationFrame, DefaultsAndClamps) {
  // The defaults pass through clamped() too, so these checks also show that no default lies
  // outside its own range.
  const P d = P().clamped();
  EXPECT_EQ(d.metric, 3);
  EXPECT_EQ(d.optimization, 2);
  EXPECT_EQ(d.levels, 3);
  EXPECT_EQ(d.steps, 1);
  EXPECT_EQ(d.stepsize, 1.0f);
  EXPECT_EQ(d.iterations, 15);
  EXPECT_EQ(d.numbins, 64);
  EXPECT_EQ(d.intscale, 10);
  EXPECT_EQ(d.resolution, 1.5f);
  EXPECT_EQ(d.resolutionrate, 2.0f);
  EXPECT_EQ(d.tolerance, 0.001f);
  EXPECT_EQ(d.smoothing, 1.0f);
  EXPECT_EQ(d.referenceFrame, 0);
  EXPECT_EQ(d.targetFrame, 0);
  EXPECT_EQ(d.normalize, 1);
  EXPECT_EQ(d.debug, 1);

  struct IntCase {
    int P::*field;
    int given, expected;
  };
  // Most rows pin an end of a range, for example numbins 4 to 1024 and levels 1 to 4. The two
  // frame indices come back as given, even 7 and -3, since clamped() is handed no image to compare
  // them with.
  const std::vector<IntCase> ints = {
      {&P::numbins, 2000, 1024}, {&P::numbins, 2, 4},      {&P::intscale, 0, 1},      {&P::levels, 0, 1},
      {&P::levels, 7, 4},        {&P::metric, -1, 0},      {&P::metric, 9, 3},        {&P::optimization, 5, 2},
      {&P::steps, 0, 1},         {&P::steps, 9, 4},        {&P::iterations, 0, 1},    {&P::iterations, 500, 100},
      {&P::referenceFrame, 7, 7}, {&P::targetFrame, -3, -3}};
  for (const IntCase& c : ints) {
    P p;
    // One field at a time leaves its default, so a failure points at that field. The selection
    // c.field binds tighter than .*, which is why no parentheses are needed.
    p.*c.field = c.given;
    EXPECT_EQ(p.clamped().*c.field, c.expected) << c.given;
  }
  struct FloatCase {
    float P::*field;
    float given, expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The comparison below is exact, so the row with 0.123456789 shows that clamped() rounds as well
  // as limits: the step size comes back as 0.123457.
  const std::vector<FloatCase> floats = {
      {&P::stepsize, 0.01f, 0.05f},      {&P::stepsize, 9.0f, 4.0f},        {&P::resolutionrate, 1.0f, 1.5f},
      {&P::resolutionrate, 5.0f, 3.0f},  {&P::tolerance, -1.0f, 0.0f},      {&P::tolerance, 2.0f, 0.5f},
      {&P::resolution, 0.1f, 0.5f},      {&P::resolution, 1e9f, 10.0f},     {&P::smoothing, -2.0f, 0.0f},
      {&P::smoothing, 99.0f, 20.0f},     {&P::stepsize, 0.123456789f, 0.123457f},
      // A value that is not a number takes the default.
      {&P::stepsize, nan, 1.0f},         {&P::smoothing, nan, 1.0f},        {&P::tolerance, nan, 0.001f}};
  for (const FloatCase& c : floats) {
    P p;
    p.*c.field = c.given;
    EXPECT_EQ(p.clamped().*c.field, c.expected) << c.given;
  }
}

TEST(RegistrationFrame, LevelGridsAndValues) {
  // 1 x 1 x 2 mm: levels 3, 2, 1 use cubes of 6, 3 and 1.5 mm.
  FrameUnderTest frame;
  // The smallest reference spacing, 1 mm, times the resolution 1.5 gives the finest voxel, and
  // each coarser level doubles it. A grid has (int)(span / voxel) + 1 voxels, with the span taken
  // between the outer voxel centres: along x 39 / 6 gives 7, along z 19 * 2 = 38 mm and 38 / 1.5
  // gives 26.
  frame.setReferenceImage(blob({40, 40, 20, 1, 1}, {1, 1, 2, 1, 1}));
  frame.setTargetImage(blob({30, 36, 24, 2, 1}, {1.2f, 1, 1, 1, 1}));
  P p;
  p.debug = 0;
  frame.checkInputParameters(p);
  EXPECT_EQ(frame.checkInputImages(), "");
  struct Level {
    int level;
    float voxel;
    int dims[3];
  };
  for (const Level& l : std::vector<Level>{{3, 6.0f, {7, 7, 7}}, {2, 3.0f, {14, 14, 13}}, {1, 1.5f, {27, 27, 26}}}) {
    // No initial transformation is passed, so the target is prepared on a grid of its own. The
    // check is an ASSERT because the level images read below exist only after the level has been
    // set up.
    ASSERT_EQ(frame.initializeLevel(l.level, nullptr), 1);
    const kefSimpleImage<short>* ref = frame.getLevelReferenceImage();
    for (int a = 0; a < 3; a++) {
      EXPECT_EQ(ref->getSpacing()[a], l.voxel) << l.level;
      EXPECT_EQ(ref->getDimensions()[a], l.dims[a]) << l.level << " axis " << a;
      // The temporary target image has the reference's level dimensions, unlike the level target
      // image, whose own grid is checked further down by its spacing.
      EXPECT_EQ(frame.getTemporaryTargetImage()->getDimensions()[a], l.dims[a]);
    }
    // The target keeps a grid of its own: its smallest spacing times the factor.
    EXPECT_EQ(frame.getLevelTargetImage()->getSpacing()[0], l.voxel);
    // 639 is 64 bins times the intensity scale 10, minus 1. Dividing a level value by 10 therefore
    // gives a bin from 0 to 63 and never runs past the joint histogram.
    EXPECT_EQ(maximumOf(ref), 639);
    EXPECT_EQ(maximumOf(frame.getLevelTargetImage()), 639);
    EXPECT_EQ(frame.getJointHistogram()->getintscale(), 10);
    int bins[2];
    frame.getJointHistogram()->getnumbins(bins);
    EXPECT_EQ(bins[0], 64);
    EXPECT_EQ(bins[1], 64);
  }

  // One slice: level images of one slice.
  FrameUnderTest flat;
  // A single slice spans 0 mm between centres, so the same rule yields 0 + 1 = 1 slice at any
  // voxel size.
  flat.setReferenceImage(blob({30, 24, 1, 1, 1}, {1, 1, 1, 1, 1}));
  flat.setTargetImage(blob({30, 24, 1, 1, 1}, {1, 1, 1, 1, 1}));
  flat.checkInputParameters(p);
  ASSERT_EQ(flat.initializeLevel(1, nullptr), 1);
  EXPECT_EQ(flat.getLevelReferenceImage()->getDimensions()[2], 1);
  EXPECT_EQ(flat.getLevelTargetImage()->getDimensions()[2], 1);
  EXPECT_EQ(flat.getTemporaryTargetImage()->getDimensions()[2], 1);
}

TEST(RegistrationFrame, SmoothingThreshold) {
  // Above 0.02 the level image is smoothed (sigma 0.4247 x FWHM x voxel),
  // at 0.02 not at all; the transcript shows the sigmas used. The summaries
  // leave standard output in fixed notation, restored afterwards.
  auto image = blob({20, 20, 20, 1, 1}, {1, 1, 1, 1, 1});
  struct Case {
    float smoothing;
    const char* sigmas;
  };
  // With 1.5 mm level voxels, 0.4247 * 0.03 * 1.5 = 0.019 and 0.4247 * 2 * 1.5 = 1.274. At 0.02
  // the formula would print 0.013, so the zeros in the first row prove that smoothing was skipped
  // and not merely small.
  for (const Case& c : std::vector<Case>{{0.02f, "Smoothing (0.000,0.000,0.000)"},
                                         {0.03f, "Smoothing (0.019,0.019,0.019)"},
                                         {2.0f, "Smoothing (1.274,1.274,1.274)"}}) {
    FrameUnderTest frame;
    frame.setReferenceImage(image);
    frame.setTargetImage(image);
    // The debug setting stays at its default of 1 here, because the test reads the transcript that
    // it switches on.
    P p;
    p.smoothing = c.smoothing;
    frame.checkInputParameters(p);
    const std::ios_base::fmtflags flags = std::cout.flags();
    // An ASSERT inside the lambda leaves only the lambda: the failure is recorded, but the test
    // goes on to restore the stream state below.
    const kefTest::Output o = kefTest::capture([&] { ASSERT_EQ(frame.initializeLevel(1, nullptr), 1); });
    std::cout.flags(flags);
    // The saved flags cover the notation but not the precision, so the precision is set back
    // separately to 6, the default of a stream.
    std::cout.precision(6);
    EXPECT_NE(o.out.find(c.sigmas), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("+ +  Initializing level r=1.5, rate=2 resol= 1.5\n"), std::string::npos) << o.out;
  }
}

TEST(RegistrationFrame, Weights) {
  auto image = blob({16, 16, 12, 1, 1}, {1, 1, 1, 1, 1});
  auto weight = std::shared_ptr<kefSimpleImage<short>>(
      makeImage<short>({16, 16, 12, 1, 1}, std::vector<double>(16 * 16 * 12, 3.0)));
  struct Case {
    bool reference, target;
    int expected;
  };
  // The count is not simply the number of weights set: a target weight without a reference weight
  // is ignored and gives 0. One means the reference alone is weighted, two means both are.
  for (const Case& c : std::vector<Case>{{false, false, 0}, {false, true, 0}, {true, false, 1}, {true, true, 2}}) {
    FrameUnderTest frame;
    frame.setReferenceImage(image);
    frame.setTargetImage(image);
    if (c.reference) frame.setReferenceWeightImage(weight);
    if (c.target) frame.setTargetWeightImage(weight);
    P p;
    p.debug = 0;
    frame.checkInputParameters(p);
    // Level 2 uses 3 mm voxels, so the 16 x 16 x 12 weight really is resampled, to 6 x 6 x 4, and
    // the comparisons below do not just see the input again.
    ASSERT_EQ(frame.initializeLevel(2, nullptr), 1);
    EXPECT_EQ(frame.getNumberOfWeights(), c.expected);
    EXPECT_EQ(frame.getLevelReferenceWeightImage() != nullptr, c.expected >= 1);
    EXPECT_EQ(frame.getLevelTargetWeightImage() != nullptr, c.expected == 2);
    if (c.expected >= 1) {
      // Weights are resampled as they are: a constant weight stays constant.
      const kefSimpleImage<short>* w = frame.getLevelReferenceWeightImage();
      for (int a = 0; a < 3; a++) EXPECT_EQ(w->getDimensions()[a], frame.getLevelReferenceImage()->getDimensions()[a]);
      // The level images are stretched to 0..639, but a weight must keep its scale, so the value 3
      // has to survive in each voxel.
      EXPECT_EQ(valuesOf(*w), std::vector<double>(static_cast<size_t>(w->getLength()), 3.0));
    }
  }
}

TEST(RegistrationFrame, InputsThatCannotBeRegistered) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    kefImagingTest::Dims dims;
    kefImagingTest::Spacing spacing;
    const char* why;  // empty: accepted
  };
  // Each refused row breaks a single rule and names a piece of the expected message. In the last
  // one 999 mm divided by 1.5e-9 mm asks for about 6.7e11 voxels along z, far above the 2147483647
  // that a 32-bit dimension can hold.
  const std::vector<Case> cases = {
      {{8, 8, 8, 1, 1}, {1, 1, 1, 1, 1}, ""},
      {{8, 8, 8, 1, 1}, {0, 1, 1, 1, 1}, "spacings must be positive numbers"},
      {{8, 8, 8, 1, 1}, {1, -1, 1, 1, 1}, "spacings must be positive numbers"},
      {{8, 8, 8, 1, 1}, {1, 1, nan, 1, 1}, "spacings must be positive numbers"},
      {{8, 8, 8, 1, 1}, {inf, 1, 1, 1, 1}, "spacings must be positive numbers"},
      {{8, 8, 8, 0, 1}, {1, 1, 1, 1, 1}, "holds no voxels"},
      {{0, 8, 8, 1, 1}, {1, 1, 1, 1, 1}, "holds no voxels"},
      // 999 mm along z on level voxels of 1.5e-9 mm.
      {{2, 2, 1000, 1, 1}, {1e-9f, 1, 1, 1, 1}, "finest level grid exceeds 32-bit dimensions"},
  };
  auto good = blob({8, 8, 8, 1, 1}, {1, 1, 1, 1, 1});
  for (const Case& c : cases) {
    // The questionable image takes each role in turn, next to a good partner, so that the message
    // can be checked for naming the right one.
    for (int role = 0; role < 2; role++) {
      FrameUnderTest frame;
      // 4000 values fill the largest case, 2 x 2 x 1000 voxels; the others need 512 or none.
      auto bad = shared(makeImage<float>(c.dims, randomValues(4000, 0, 9, false), c.spacing));
      frame.setReferenceImage(role == 0 ? bad : good);
      frame.setTargetImage(role == 0 ? good : bad);
      P p;
      p.debug = 0;
      // The parameters go first because the finest level voxel, which the last case depends on, is
      // derived from the resolution setting.
      frame.checkInputParameters(p);
      const std::string why = frame.checkInputImages();
      if (*c.why == 0) {
        EXPECT_EQ(why, "");
      } else {
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_NE(why.find(role == 0 ? "reference" : "target"), std::string::npos) << why;
      }
    }
  }
}

TEST(RegistrationFrame, PrepareAndResliceAgainstScipy) {
  QV_REQUIRE_PYTHON();
  const kefImagingTest::Dims d = {20, 18, 12, 2, 1};
  const kefImagingTest::Spacing s = {1.2f, 1.0f, 1.5f, 1, 1};
  // Both frames get random values of their own, so reading frame 0 where frame 1 is wanted would
  // show up as large differences.
  std::vector<double> values = randomValues(20 * 18 * 12 * 2, 0, 200, false, 3);
  auto image = makeImage<float>(d, values, s);
  // A small rotation about z and a shift that moves part of the grid out.
  const float c = std::cos(0.2f), sn = std::sin(0.2f);
  // The matrix takes a point of the output grid, in millimetres, to a point of the input image,
  // also in millimetres. It is the pull direction: the script below applies it to output voxels
  // and divides by the input spacing.
  const float m[4][4] = {{c, -sn, 0, 3.5f}, {sn, c, 0, -2.0f}, {0, 0, 1, 1.25f}, {0, 0, 0, 1}};
  kefMatrixTransformation transformation("t");
  transformation.setMatrix(m);
  const int outDims[5] = {14, 13, 11, 1, 1};
  const float outSpacing[5] = {1.5f, 1.5f, 1.5f, 1, 1};
  // The 64 and 10 lead to the top value 639 in the script, 1.0f is its smoothing width, and the
  // script picks frame 1 of the two.
  auto level = kefImageAlgorithms::prepareAndResliceImageForRegistration<float>(
      image.get(), &transformation, outDims, outSpacing, 64, 1, 1.0f, 10, 1, "lvl", 0);
  ASSERT_TRUE(level);
  EXPECT_EQ(level->getName(), "lvl");
  for (int a = 0; a < 3; a++) EXPECT_EQ(level->getDimensions()[a], outDims[a]);

  std::ostringstream py;
  // Nine significant digits are enough to carry a float through text unchanged; the default six
  // would alter the matrix entries.
  py.precision(9);
  // The script smooths each axis first, with sigma converted to input voxels and a kernel radius
  // of 1 on all three axes here. It then samples linearly: points up to half a voxel outside are
  // clamped to the edge, and points beyond that become 0. Last, a 256-bin histogram yields the 1 %
  // and 99 % values, and the range between them is stretched to 0..639 and rounded. The order
  // matters, since the zeros from outside take part in the histogram.
  py << "import numpy as np\nfrom scipy import ndimage as ndi\n"
     << "a = np.array(" << kefTest::pyList(values) << ", dtype=np.float32).reshape(2,12,18,20)[1].astype(np.float64)\n"
     << "sin = np.array([1.2, 1.0, 1.5]); sout = 1.5\n"
     << "sig = [0.4247 * 1.0 * sout / sin[ax] for ax in range(3)]\n"
     << "for ax in range(3):\n"
     << "    r = max(1, int(np.float32(sig[ax]) * np.float32(1.5)))\n"
     << "    a = ndi.gaussian_filter1d(a, sig[ax], axis=2 - ax, mode='nearest', radius=r)\n"
     << "m = np.array([[" << m[0][0] << "," << m[0][1] << "," << m[0][2] << "," << m[0][3] << "],[" << m[1][0]
     << "," << m[1][1] << "," << m[1][2] << "," << m[1][3] << "],[0,0,1," << m[2][3] << "]])\n"
     << "k, j, i = np.indices((11, 13, 14)).astype(np.float64)\n"
     << "p = np.stack([i * sout, j * sout, k * sout])\n"
     << "q = np.einsum('rc,c...->r...', m[:, :3], p) + m[:, 3][:, None, None, None]\n"
     << "q = q / sin[:, None, None, None]\n"
     << "dims = np.array([20, 18, 12])\n"
     << "inside = np.all([(q[ax] >= -0.5) & (q[ax] <= dims[ax] - 0.5) for ax in range(3)], axis=0)\n"
     << "qc = [np.clip(q[ax], 0, dims[ax] - 1) for ax in range(3)]\n"
     << "v = ndi.map_coordinates(a, [qc[2], qc[1], qc[0]], order=1, mode='nearest')\n"
     << "v[~inside] = 0\n"
     << "lo, hi = v.min(), v.max(); scale = 255.0 / max(0.001, hi - lo)\n"
     << "b = np.clip(((v - lo) * scale).astype(np.int64), 0, 255)\n"
     << "cum = np.cumsum(np.bincount(b.ravel(), minlength=256)) / v.size\n"
     << "r0 = np.argmax(cum > 0.01) / scale + lo; r1 = np.argmax(cum > 0.99) / scale + lo\n"
     << "out = (np.clip(v - r0, 0, r1 - r0) * 639 / (r1 - r0) + 0.5).astype(np.int64)\n"
     << "print(' '.join(str(x) for x in out.ravel()))\n";
  const std::vector<double> expected = kefTest::numbers(kefTest::runPython(py.str()));
  const std::vector<double> got = valuesOf(*level);
  ASSERT_EQ(got.size(), expected.size());
  int worst = 0;
  // A difference of one level is tolerated, because a value close to a rounding boundary can fall
  // on either side when the arithmetic differs slightly.
  for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, static_cast<int>(std::fabs(got[i] - expected[i])));
  EXPECT_LE(worst, 1) << "largest difference in level values";
}

TEST(RegistrationFrame, TargetThroughAnInitialTransformation) {
  // With an initial transformation the target is prepared on the
  // reference's level grid, and its transcript is printed whatever the
  // registration's debug setting.
  FrameUnderTest frame;
  frame.setReferenceImage(blob({20, 18, 16, 1, 1}, {1, 1, 1, 1, 1}));
  // The smallest target spacing is 0.8 mm, so a level 2 grid of its own would have 2.4 mm voxels.
  // The reference's 3 mm expected below can therefore only come from the reference grid.
  frame.setTargetImage(blob({30, 26, 12, 1, 1}, {0.8f, 1, 2, 1, 1}));
  P p;
  p.debug = 0;
  frame.checkInputParameters(p);
  kefMatrixTransformation shift("shift");
  const float m[4][4] = {{1, 0, 0, 2}, {0, 1, 0, 0}, {0, 0, 1, -1}, {0, 0, 0, 1}};
  shift.setMatrix(m);
  const std::ios_base::fmtflags flags = std::cout.flags();
  // The reference spans 19, 17 and 15 mm, which on 3 mm voxels gives the (7,6,6) that the
  // transcript must show.
  const kefTest::Output o = kefTest::capture([&] { ASSERT_EQ(frame.initializeLevel(2, &shift), 1); });
  std::cout.flags(flags);
  std::cout.precision(6);
  const kefSimpleImage<short>* ref = frame.getLevelReferenceImage();
  const kefSimpleImage<short>* tgt = frame.getLevelTargetImage();
  for (int a = 0; a < 3; a++) {
    EXPECT_EQ(tgt->getDimensions()[a], ref->getDimensions()[a]);
    EXPECT_EQ(tgt->getSpacing()[a], ref->getSpacing()[a]);
  }
  EXPECT_EQ(tgt->getName(), "frame:level_targ_resl_image");
  EXPECT_NE(o.out.find("+ +  Preprocessing Step1 frame:level_targ_resl_image:\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("+ +  \t Reslicing : dim=(7,6,6) spa=(3.000,3.000,3.000) rng=("), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("+ +  \t Normalizing (0.010:0.990) 639 --> dim=(7,6,6)"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(" robust 1:99 %, info="), std::string::npos);
  EXPECT_EQ(o.out.find("level_ref_image"), std::string::npos) << "the reference follows the debug setting";
}
