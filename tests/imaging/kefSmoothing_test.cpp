// Separable convolution, Gaussian smoothing and gradient, against
// scipy.ndimage.correlate1d and numpy.gradient, plus the kernel values and
// small worked cases the behaviour is defined by.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImagingTestUtil.h"

using kefImagingTest::Dims;
using kefImagingTest::makeImage;
using kefImagingTest::pyImage;
using kefImagingTest::randomValues;
using kefImagingTest::valuesOf;
using KA = kefImageAlgorithms;

namespace {

// The tests name the border as the hosts' flag does (and pass that flag to
// scipy's side): 0 repeats the edge voxel, 1 drops the taps outside.
kefBorder borderOf(int flag) { return flag != 0 ? kefBorder::dropOutside : kefBorder::clampToEdge; }

// With renorm set, taps outside read 0, and dividing by the same correlation of an array of ones
// divides each voxel by the weights that fell inside. Otherwise the edge voxel is repeated. The
// out function prints one line per result with x running fastest, the order in which the tests
// read the values back.
const char* kPrelude =
    "import numpy as np\n"
    "from scipy.ndimage import correlate1d\n"
    "def conv(x, k, axis, renorm, integer):\n"
    "    k = np.array(k, dtype=np.float64)\n"
    "    if renorm:\n"
    "        y = correlate1d(x, k, axis=axis, mode='constant') / "
    "correlate1d(np.ones_like(x), k, axis=axis, mode='constant')\n"
    "    else:\n"
    "        y = correlate1d(x, k, axis=axis, mode='nearest')\n"
    "    return np.trunc(y) if integer else y\n"
    "def out(y):\n"
    "    print(' '.join(repr(float(v)) for v in y.ravel()))\n";

// Our axis 0/1/2 is numpy axis 4/3/2 of a (C, T, Z, Y, X) array.
int numpyAxis(int axis) { return 4 - axis; }

// Integer results must equal the truncated reference except where the
// reference lies so close to an integer that single-precision products may
// fall on the other side of it.
void expectTruncatedMatch(const std::vector<double>& got, const std::vector<double>& exact,
                          const std::vector<double>& truncated, const std::string& what) {
  ASSERT_EQ(got.size(), truncated.size()) << what;
  for (size_t i = 0; i < got.size(); i++) {
    // Distance to the nearest integer. An exact 41.9996 lies 0.0004 away, so both 41 and 42 pass;
    // an exact 41.5 must have been stored as 41.
    const double frac = std::fabs(exact[i] - std::round(exact[i]));
    if (frac < 1e-3)
      EXPECT_LE(std::fabs(got[i] - exact[i]), 1.0) << what << " at " << i;
    else
      EXPECT_EQ(got[i], truncated[i]) << what << " at " << i << " exact " << exact[i];
  }
}

// Single-precision products of inputs of magnitude `scale` leave errors of a
// few 1e-7 * scale in a sum, however small the sum itself.
void expectClose(const std::vector<double>& got, const std::vector<double>& want, double scale,
                 const std::string& what) {
  // The tolerance is absolute and follows the input magnitude, because cancelling terms can leave
  // a small sum with the error of large products. A scale of 300 allows 1.5e-4.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_NEAR(got[i], want[i], 5e-7 * scale) << what << " at " << i;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels

TEST(GaussianKernel, ValuesForRadiusFactorAndSigma) {
  struct Case {
    float sigma, factor;
    std::vector<float> want;
  };
  // The lengths fit a radius of sigma times factor cut to a whole number, but at least 1: 2 * 1.5
  // gives radius 3 and 7 taps, 0.5 * 1.5 still gives 3 taps. The weights sum to 1, and a tiny or
  // zero sigma puts all of it on the middle tap, which makes a copy kernel.
  const std::vector<Case> cases = {
      {1.0f, 1.5f, {0.27406862f, 0.45186275f, 0.27406862f}},
      {0.5f, 1.5f, {0.10650697f, 0.78698599f, 0.10650697f}},
      {2.0f, 1.5f, {0.070159324f, 0.13107488f, 0.19071281f, 0.21610592f, 0.19071281f, 0.13107488f, 0.070159324f}},
      {0.01f, 1.5f, {0.0f, 1.0f, 0.0f}},
      {0.0f, 1.5f, {0.0f, 1.0f, 0.0f}},
      {1.0f, 2.0f, {0.054488689f, 0.24420136f, 0.40261996f, 0.24420136f, 0.054488689f}},
  };
  for (const Case& c : cases) {
    const std::vector<float> k = KA::createGaussianKernel(c.sigma, c.factor);
    ASSERT_EQ(k.size(), c.want.size()) << c.sigma;
    // Floats from 0.25 up lie about 3e-8 or more apart, so for those taps this tolerance demands
    // the very same float.
    for (size_t i = 0; i < k.size(); i++) EXPECT_NEAR(k[i], c.want[i], 2e-8) << c.sigma << " tap " << i;
  }
}

TEST(GaussianKernel, DerivativeKernel) {
  // With radius 1 only the two outer taps are nonzero, so normalizing gives the same central
  // difference for each of these sigmas, zero included.
  for (float sigma : {0.0f, 0.05f, 0.5f, 1.0f}) {
    const std::vector<float> k = KA::createGaussianDerivativeKernel(sigma, 1.5f);
    ASSERT_EQ(k.size(), 3u);
    EXPECT_FLOAT_EQ(k[0], 0.5f);
    EXPECT_FLOAT_EQ(k[1], 0.0f);
    EXPECT_FLOAT_EQ(k[2], -0.5f);
  }
  // The absolute values of the taps sum to 1, which is not the same as unit slope: on a ramp of
  // slope 1 these seven taps give about -2.03, while the three-tap kernel gives -1. The positive
  // taps come first, so the result has the opposite sign to the slope.
  const std::vector<float> want = {0.15865001f, 0.19759816f, 0.14375181f, 0.0f,
                                   -0.14375181f, -0.19759816f, -0.15865001f};
  const std::vector<float> k = KA::createGaussianDerivativeKernel(2.0f, 1.5f);
  ASSERT_EQ(k.size(), want.size());
  for (size_t i = 0; i < k.size(); i++) EXPECT_NEAR(k[i], want[i], 2e-8) << i;
}

TEST(GaussianKernel, AbsurdSigmaStaysBounded) {
  // An infinite sigma would ask for an endless kernel. The bound of 2^21 + 1 taps corresponds to a
  // radius of 2^20, and NaN must fall back to the smallest kernel of 3 taps.
  const std::vector<float> k =
      KA::createGaussianKernel(std::numeric_limits<float>::infinity(), 1.5f);
  EXPECT_LE(k.size(), (size_t(1) << 21) + 1);
  EXPECT_EQ(KA::createGaussianKernel(std::nanf(""), 1.5f).size(), 3u);
}

// ---------------------------------------------------------------------------
// oneDConvolution against correlate1d

template <class T>
void checkConvolutionAgainstScipy() {
  constexpr bool integer = std::is_integral_v<T>;
  // z has 2 voxels, shorter than the 7-tap kernel: border positions only.
  const Dims dims = {7, 5, 2, 2, 1};
  // With radius 3, x has a single position, 3, whose taps all lie inside its 7 voxels, and y with
  // 5 voxels has none, so the long kernel mostly exercises the border code.
  auto image = makeImage<T>(dims, randomValues(7 * 5 * 2 * 2, -300, 300, integer));
  const std::vector<double> values = valuesOf(*image);
  struct Case {
    std::vector<float> kernel;
    int axis, border;
  };
  std::vector<Case> cases;
  // These sigmas give radius 3 and radius 1, that is 7 and 3 taps.
  for (float sigma : {2.0f, 0.8f})
    for (int axis : {0, 1, 2})
      for (int border : {0, 1}) cases.push_back({KA::createGaussianKernel(sigma, 1.5f), axis, border});
  // A kernel with negative taps, clamped border only (renormalizing by a
  // signed weight sum is a different operation).
  for (int axis : {0, 1, 2}) cases.push_back({{0.25f, 0.5f, -0.125f, 1.0f, 0.375f}, axis, 0});

  // All cases go into one script, so Python starts once per type. Each case prints two lines,
  // exact then truncated, and the loop further down must read them in the same order.
  std::ostringstream py;
  py << kPrelude << "x = " << pyImage(values, dims) << "\n";
  for (const Case& c : cases) {
    // Python receives the taps made by the C++ side and does not compute its own, so a difference
    // points at the convolution and not at the kernel.
    std::vector<double> k(c.kernel.begin(), c.kernel.end());
    py << "k = " << kefTest::pyList(k) << "\n";
    py << "out(conv(x, k, " << numpyAxis(c.axis) << ", " << c.border << ", False))\n";
    py << "out(conv(x, k, " << numpyAxis(c.axis) << ", " << c.border << ", True))\n";
  }
  std::istringstream lines(kefTest::runPython(py.str()));
  for (const Case& c : cases) {
    std::string exactLine, truncLine;
    std::getline(lines, exactLine);
    std::getline(lines, truncLine);
    const std::vector<double> exact = kefTest::numbers(exactLine);
    const std::vector<double> truncated = kefTest::numbers(truncLine);
    kefSimpleImage<T> out("out");
    out.allocate(dims.data(), image->getSpacing());
    KA::oneDConvolution<T>(image->getData(), out.getData(), dims.data(), c.kernel, c.axis, borderOf(c.border));
    const std::string what = "axis " + std::to_string(c.axis) + " border " +
                             std::to_string(c.border) + " taps " + std::to_string(c.kernel.size());
    // An ordinary if, so both branches compile for either type. The 300 is the largest input
    // magnitude from randomValues above.
    if (integer)
      expectTruncatedMatch(valuesOf(out), exact, truncated, what);
    else
      expectClose(valuesOf(out), exact, 300.0, what);
  }
}

TEST(OneDConvolution, FloatMatchesCorrelate1d) {
  QV_REQUIRE_PYTHON();
  checkConvolutionAgainstScipy<float>();
}

TEST(OneDConvolution, ShortMatchesCorrelate1dTruncated) {
  QV_REQUIRE_PYTHON();
  checkConvolutionAgainstScipy<short>();
}

TEST(OneDConvolution, EmptyImageOrKernelWritesNothing) {
  // The 9s are sentinels: a zero frame count or a kernel without taps has to return with the
  // output untouched.
  float in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
  const int noFrames[5] = {4, 1, 1, 0, 1};
  KA::oneDConvolution<float>(in, out, noFrames, {0.25f, 0.5f, 0.25f}, 0, kefBorder::clampToEdge);
  const int dims[5] = {4, 1, 1, 1, 1};
  KA::oneDConvolution<float>(in, out, dims, {}, 0, kefBorder::clampToEdge);
  for (float v : out) EXPECT_EQ(v, 9.0f);
}

// ---------------------------------------------------------------------------
// Gaussian smoothing against successive correlate1d passes

template <class T>
void checkSmoothingAgainstScipy(const Dims& dims, int border) {
  constexpr bool integer = std::is_integral_v<T>;
  const size_t n = static_cast<size_t>(dims[0]) * dims[1] * dims[2] * dims[3] * dims[4];
  // Integer inputs start at 0 because the unsigned short runs could not hold negative ones.
  auto image = makeImage<T>(dims, randomValues(n, integer ? 0 : -50, 250, integer, 11));
  const std::vector<double> values = valuesOf(*image);
  // The sigmas differ per axis so that a mixed-up axis shows; with factor 1.5 the radii are 3, 1
  // and 1.
  const float sigmas[3] = {2.0f, 1.1f, 0.7f};
  float outsigmas[3];

  std::ostringstream py;
  py << kPrelude << "y = " << pyImage(values, dims) << "\n";
  // A single slice gets no z pass, so the reference must leave it out too.
  const int axes = dims[2] > 1 ? 3 : 2;
  for (int a = 0; a < axes; a++) {
    std::vector<float> kf = KA::createGaussianKernel(sigmas[a], 1.5f);
    std::vector<double> k(kf.begin(), kf.end());
    // Each pass feeds the next, and for integer types the reference truncates after each one,
    // because the smoothing stores every pass in the image's own type. Truncating only at the end
    // would give other values.
    py << "y = conv(y, " << kefTest::pyList(k) << ", " << numpyAxis(a) << ", " << border << ", "
       << (integer ? "True" : "False") << ")\n";
  }
  py << "out(y)\n";
  const std::vector<double> want = kefTest::numbers(kefTest::runPython(py.str()));

  // Out of place, in place and into a new image must agree exactly.
  kefSimpleImage<T> separate("separate");
  separate.allocate(dims.data(), image->getSpacing());
  ASSERT_EQ(KA::gaussianSmoothImage(image.get(), &separate, sigmas, outsigmas, 0, 1.5f, borderOf(border)), 1);
  auto fresh = KA::gaussianSmoothImage(image.get(), sigmas, outsigmas, 0, 1.5f, borderOf(border));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->getName(), "gradImage");
  // The in-place call has to come last, since it overwrites the input that the two calls before it
  // read. The original voxels live on in the values copied earlier, which the reference uses.
  ASSERT_EQ(KA::gaussianSmoothImage(image.get(), image.get(), sigmas, outsigmas, 0, 1.5f, borderOf(border)), 1);
  EXPECT_EQ(valuesOf(separate), valuesOf(*image));
  EXPECT_EQ(valuesOf(separate), valuesOf(*fresh));

  const std::vector<double> got = valuesOf(separate);
  ASSERT_EQ(got.size(), want.size());
  if (!integer) {
    expectClose(got, want, 250.0, "smoothing");
    return;
  }
  // Truncation after every pass: a sum that lands within rounding of an
  // integer may truncate the other way and carry into later passes.
  size_t off = 0;
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_LE(std::fabs(got[i] - want[i]), 1.0) << i;
    if (got[i] != want[i]) off++;
  }
  // At most one voxel in 50 may differ: 17 of the 864 in a 9 x 8 x 6 image with two frames. A
  // systematic rounding error would exceed that even though each voxel is off by no more than 1.
  EXPECT_LE(off, got.size() / 50);
}

TEST(GaussianSmoothing, FloatClampBorder) {
  QV_REQUIRE_PYTHON();
  // The second frame makes a tap that reaches across a frame boundary visible; the next test does
  // the same for components.
  checkSmoothingAgainstScipy<float>({9, 8, 6, 2, 1}, 0);
}

TEST(GaussianSmoothing, FloatRenormalizedBorder) {
  QV_REQUIRE_PYTHON();
  checkSmoothingAgainstScipy<float>({9, 8, 6, 1, 2}, 1);
}

TEST(GaussianSmoothing, UnsignedShortBothBorders) {
  QV_REQUIRE_PYTHON();
  checkSmoothingAgainstScipy<unsigned short>({9, 8, 6, 2, 1}, 0);
  checkSmoothingAgainstScipy<unsigned short>({9, 8, 6, 2, 1}, 1);
}

TEST(GaussianSmoothing, OneSliceSkipsZ) {
  QV_REQUIRE_PYTHON();
  checkSmoothingAgainstScipy<float>({9, 8, 1, 3, 1}, 0);
  checkSmoothingAgainstScipy<short>({9, 8, 1, 1, 1}, 1);
}

TEST(GaussianSmoothing, WorkedCases) {
  float outsigmas[3];
  {
    // Truncation after each pass: the x pass stores 2, 4, 2.
    std::vector<double> v(25, 0.0);
    v[12] = 10;
    auto img = makeImage<unsigned char>({5, 5, 1, 1, 1}, v);
    const float s[3] = {1, 1, 0};
    auto out = KA::gaussianSmoothImage(img.get(), s, outsigmas, 0);
    std::vector<double> want(25, 0.0);
    // The y pass works on the stored 2, 4, 2. The middle column gives 4 * 0.274 = 1.09 and 4 *
    // 0.452 = 1.81, both cut to 1, while the side columns give at most 2 * 0.452 = 0.90 and become
    // 0. Only (2,1), (2,2) and (2,3) remain.
    want[7] = want[12] = want[17] = 1;
    EXPECT_EQ(valuesOf(*out), want);
    // The third sigma is reported even though one slice needs no z pass.
    EXPECT_EQ(outsigmas[2], 0.0f);
  }
  {
    auto row = makeImage<float>({5, 1, 1, 1, 1}, {0, 1, 2, 3, 4});
    const float s[3] = {1, 0, 0};
    auto clamp = KA::gaussianSmoothImage(row.get(), s, outsigmas, 0, 1.5f, kefBorder::clampToEdge);
    auto renorm = KA::gaussianSmoothImage(row.get(), s, outsigmas, 0, 1.5f, kefBorder::dropOutside);
    const std::vector<double> c = valuesOf(*clamp), r = valuesOf(*renorm);
    // At x = 0 the clamped sum is 1 * 0.274, as the repeated voxel is 0. Dropping the outside tap
    // divides this by the remaining weights, 0.274 / 0.726 = 0.3775. Inside, the symmetric kernel
    // leaves a ramp unchanged.
    const double wantClamp[5] = {0.27406862, 1, 2, 3, 3.7259314};
    const double wantRenorm[5] = {0.37754068, 1, 2, 3, 3.6224594};
    for (int i = 0; i < 5; i++) {
      EXPECT_NEAR(c[i], wantClamp[i], 1e-6) << i;
      EXPECT_NEAR(r[i], wantRenorm[i], 1e-6) << i;
    }
  }
  {
    // Copy kernels pass integers through single precision.
    auto big = makeImage<int>({2, 1, 1, 1, 1}, {16777217.0, -5});
    const float s[3] = {0, 0, 0};
    auto out = KA::gaussianSmoothImage(big.get(), s, outsigmas, 0);
    // 16777217 is 2^24 + 1, halfway between two floats, and rounds to the even one, 16777216. The
    // test fixes this loss as expected behaviour, even with zero sigmas.
    EXPECT_EQ(out->getData()[0], 16777216);
    EXPECT_EQ(out->getData()[1], -5);
  }
  {
    auto img = makeImage<float>({4, 4, 4, 1, 1}, std::vector<double>(64, 3.5), {2, 4, 0.5f, 1, 1});
    const float s[3] = {2, 2, 2};
    // The flag 1 makes the sigmas lengths to be divided by the voxel spacing: 2/2, 2/4 and 2/0.5
    // give 1, 0.5 and 4 voxels. The z radius of 6 then exceeds the 4 slices, and renormalizing
    // must still keep the constant 3.5.
    auto out = KA::gaussianSmoothImage(img.get(), s, outsigmas, 1, 1.5f, kefBorder::dropOutside);
    EXPECT_FLOAT_EQ(outsigmas[0], 1.0f);
    EXPECT_FLOAT_EQ(outsigmas[1], 0.5f);
    EXPECT_FLOAT_EQ(outsigmas[2], 4.0f);
    for (double v : valuesOf(*out)) EXPECT_NEAR(v, 3.5, 1e-5);
  }
}

TEST(GaussianSmoothing, RefusesEmptyInputAndShortOutput) {
  float outsigmas[3] = {-1, -1, -1};
  const float s[3] = {1, 1, 1};
  auto empty = makeImage<float>({4, 4, 4, 0, 1}, {});
  EXPECT_FALSE(KA::gaussianSmoothImage(empty.get(), s, outsigmas, 0));
  // The sigmas are filled in even when the call refuses the image, so callers cannot take a
  // changed outsigmas as a sign of success.
  EXPECT_EQ(outsigmas[0], 1.0f);
  auto img = makeImage<float>({4, 4, 4, 1, 1}, std::vector<double>(64, 1.0));
  // 48 voxels cannot take the 64 of the input. The refusal must come before any write, hence the
  // 7s checked afterwards.
  auto small = makeImage<float>({4, 4, 3, 1, 1}, std::vector<double>(48, 7.0));
  EXPECT_EQ(KA::gaussianSmoothImage(img.get(), small.get(), s, outsigmas, 0, 1.5f, kefBorder::clampToEdge), 0);
  for (double v : valuesOf(*small)) EXPECT_EQ(v, 7.0);
}

TEST(GaussianSmoothing, ZeroSpacingFinishesWithFiniteValues) {
  // A zero spacing turns a millimetre sigma into an infinite voxel sigma.
  auto img = makeImage<float>({40, 30, 20, 1, 1}, randomValues(24000, 0, 10, false),
                              {0, 0, 0, 1, 1});
  float outsigmas[3];
  const float s[3] = {2, 2, 2};
  for (int border : {0, 1}) {
    auto out = KA::gaussianSmoothImage(img.get(), s, outsigmas, 1, 1.5f, borderOf(border));
    ASSERT_TRUE(out);
    // Each output is a weighted mean of inputs between 0 and 10 with no negative weight, so it has
    // to stay in that range. An overflow or a zero weight sum would show up as a non-finite value.
    for (double v : valuesOf(*out)) {
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_GE(v, 0.0);
      ASSERT_LE(v, 10.0);
    }
  }
}

// ---------------------------------------------------------------------------
// Gradient

TEST(GradientImage, CopyKernelsGiveMinusNumpyGradientInFrameBlocks) {
  QV_REQUIRE_PYTHON();
  const Dims dims = {6, 5, 4, 2, 2};
  const std::vector<double> values = randomValues(6 * 5 * 4 * 2 * 2, -10, 10, false, 3);
  auto image = makeImage<float>(dims, values);
  kefSimpleImage<float> out("gradient");
  // The output needs three times the input's frames: for each component a block of T frames for x,
  // then one for y, then one for z. Here that is 3 * 2 = 6.
  const int outDims[5] = {6, 5, 4, 6, 2};
  out.allocate(outDims, image->getSpacing());
  // Zero sigmas turn the smoothing into a copy and leave the taps 0.5, 0, -0.5, so inside the
  // image the result is minus numpy's central difference.
  const float sigmas[3] = {0, 0, 0};
  float outsigmas[3];
  ASSERT_EQ(KA::gradientImage(image.get(), &out, sigmas, outsigmas, 0, 1.5f), 1);

  std::ostringstream py;
  py << "import numpy as np\nx = " << pyImage(values, dims) << "\n"
     << "for axis in (4, 3, 2):\n"
     << "    print(' '.join(repr(float(v)) for v in (-np.gradient(x, axis=axis)).ravel()))\n";
  std::istringstream lines(kefTest::runPython(py.str()));
  const int T = dims[3], C = dims[4];
  const int64_t V = 6 * 5 * 4;
  for (int d = 0; d < 3; d++) {
    std::string line;
    std::getline(lines, line);
    const std::vector<double> want = kefTest::numbers(line);  // (C, T, Z, Y, X)
    ASSERT_EQ(want.size(), values.size());
    for (int c = 0; c < C; c++)
      for (int t = 0; t < T; t++)
        for (int z = 0; z < 4; z++)
          for (int y = 0; y < 5; y++)
            for (int x = 0; x < 6; x++) {
              const int pos[3] = {x, y, z};
              // At the ends numpy takes the full one-sided difference, while a clamped central
              // difference gives half of it, so the two agree only inside.
              if (pos[d] == 0 || pos[d] == dims[d] - 1) continue;  // interior along d only
              const int64_t voxel = x + 6 * (y + 5 * z);
              // The two sides order their frames differently. For axis 1, frame 0, component 1 the
              // output frame is 1 * 2 + 0 + 3 * 2 * 1 = 8, whereas numpy's array for that axis
              // holds it at 1 * 2 + 0 = 2.
              const double got = out.getData()[(d * T + t + 3 * T * c) * V + voxel];
              EXPECT_NEAR(got, want[(c * T + t) * V + voxel], 1e-5)
                  << "axis " << d << " frame " << t << " comp " << c;
            }
  }
}

TEST(GradientImage, SlopeSignEndsAndOneSlice) {
  std::vector<double> ramp;
  // The value equals x, so the slope is 1 along x and 0 along y and z.
  for (int i = 0; i < 5 * 3 * 3; i++) ramp.push_back(i % 5);
  float outsigmas[3];
  for (int depth : {3, 1}) {
    auto image = makeImage<float>({5, 3, depth, 1, 1}, ramp);
    kefSimpleImage<float> out("gradient");
    const int outDims[5] = {5, 3, depth, 3, 1};
    out.allocate(outDims, image->getSpacing());
    // The 99s reveal any block left unwritten, above all the z block at depth 1, where there is no
    // neighbour to take a difference with and 0 is still expected.
    std::fill_n(out.getData(), out.getLength(), 99.0f);
    for (float sigma : {0.0f, 1.0f}) {
      // Sigma 1 with radius factor 1.5 gives r = 1: a (0.5, 0, -0.5) derivative.
      const float sigmas[3] = {sigma, sigma, sigma};
      ASSERT_EQ(KA::gradientImage(image.get(), &out, sigmas, outsigmas, 0, 1.5f), 1);
      const int64_t V = 5 * 3 * depth;
      for (int64_t i = 0; i < V; i++) {
        const int x = static_cast<int>(i % 5);
        // Inside, 0.5 * (x - 1) - 0.5 * (x + 1) = -1. At x = 0 the clamped tap repeats the voxel,
        // giving 0.5 * 0 - 0.5 * 1 = -0.5, and x = 4 gives the same.
        const double wantX = (x == 0 || x == 4) ? -0.5 : -1.0;
        // For sigma 1 only the inside is checked. It must still be -1 at x = 1, which rules out an
        // extra clamped smoothing along x: that would give 0.5 * 0.274 - 0.5 * 2 = -0.863 there.
        if (sigma == 0.0f || (x > 0 && x < 4)) EXPECT_NEAR(out.getData()[i], wantX, 1e-6) << i;
        EXPECT_NEAR(out.getData()[V + i], 0.0, 1e-6);
        EXPECT_NEAR(out.getData()[2 * V + i], 0.0, 1e-6);
      }
      EXPECT_EQ(outsigmas[2], sigma);
    }
  }
}

TEST(GradientImage, RefusesShortOutputAndEmptyInput) {
  auto image = makeImage<float>({4, 4, 4, 2, 1}, std::vector<double>(128, 1.0));
  // Two input frames need six output frames, so three are too few; the 5s show that nothing is
  // written before the refusal.
  auto small = makeImage<float>({4, 4, 4, 3, 1}, std::vector<double>(192, 5.0));
  const float sigmas[3] = {1, 1, 1};
  float outsigmas[3];
  EXPECT_EQ(KA::gradientImage(image.get(), small.get(), sigmas, outsigmas, 0, 1.5f), 0);
  for (double v : valuesOf(*small)) EXPECT_EQ(v, 5.0);
  auto empty = makeImage<float>({0, 4, 4, 1, 1}, {});
  EXPECT_EQ(KA::gradientImage(empty.get(), small.get(), sigmas, outsigmas, 0, 1.5f), 0);
}

TEST(OneDConvolution, FloatSumsFollowTheDefinitionExactly) {
  // Single-precision products, widened and summed in tap order in double,
  // rounded once to float: bit for bit, whatever the loop shape.
  const Dims dims = {19, 7, 5, 1, 1};
  auto image = makeImage<float>(dims, randomValues(19 * 7 * 5, -100, 100, false, 17));
  const float* in = image->getData();
  const std::vector<float> k = KA::createGaussianKernel(2.0f, 1.5f);
  // Must match the kernel length, as k is indexed by m + r from 0 to 6: sigma 2 times factor 1.5
  // gives 3.
  const int r = 3;
  const int strides[3] = {1, 19, 19 * 7};
  for (int axis = 0; axis < 3; axis++)
    for (int border = 0; border < 2; border++) {
      kefSimpleImage<float> out("out");
      out.allocate(dims.data(), image->getSpacing());
      KA::oneDConvolution<float>(in, out.getData(), dims.data(), k, axis, borderOf(border));
      const int n = dims[axis];
      for (int64_t i = 0; i < 19 * 7 * 5; i++) {
        // Position along the axis, from which the start of the line follows. For axis 1 and i =
        // 50, 50 / 19 = 2 gives l = 2 and a line starting at 50 - 2 * 19 = 12.
        const int l = static_cast<int>((i / strides[axis]) % n);
        const int64_t lineStart = i - static_cast<int64_t>(l) * strides[axis];
        double sum = 0.0, weights = 0.0;
        for (int m = -r; m <= r; m++) {
          int j = l + m;
          if (border != 0 && (j < 0 || j >= n)) continue;
          j = std::min(std::max(j, 0), n - 1);
          // The product is formed in float and only then widened. Widening the factors first would
          // keep extra bits and break the exact comparison.
          sum += static_cast<double>(k[m + r] * in[lineStart + static_cast<int64_t>(j) * strides[axis]]);
          weights += k[m + r];
        }
        // Only positions with a tap outside are divided. Elsewhere the float weights need not sum
        // to exactly 1, and dividing by their sum could change the last bit.
        const bool edge = l < r || l >= n - r;
        if (border != 0 && edge) sum /= weights;
        EXPECT_EQ(out.getData()[i], static_cast<float>(sum)) << "axis " << axis << " border " << border << " at " << i;
      }
    }
}
