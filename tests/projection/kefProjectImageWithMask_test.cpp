// Mask-guided surface projection: against a numpy transcription of the rule
// for every voxel type, the mask test, the float result, the mask's frames
// and the refusals.
#include <gtest/gtest.h>

#include <sstream>

#include "projection/kefProjectionTestUtil.h"

using namespace kefProjectionTest;

namespace {

// Checks that a mask decides where each ray meets the surface while the input supplies the values
// averaged there. Settings holds the arguments of one run, and projectWithMask passes them to
// projectImageWithMask with the console output captured. The typed test sends kMaskRule to Python
// and compares its pixels with the C++ result, configuration by configuration. The remaining tests
// use rays short enough to work out by hand, masks with extra frames or unfitting sizes, and the
// exact progress text.
struct Settings {
  int axis = 1, flip = 0, lps = 0;
  float gradsigma = 0.0f;
  int window = 5;
};

// Returns the status of the call and hands over the captured output only when the caller passes
// printed. The status starts at -1, so a call that never ran cannot look like success (1) or
// refusal (0).
template <class T>
int projectWithMask(const kefSimpleImage<T>& input, const kefSimpleImage<T>& mask, kefSimpleImage<float>& out,
                    const Settings& s, kefTest::Output* printed = nullptr) {
  int ok = -1;
  const kefTest::Output o = quietly([&] {
    ok = KAA::projectImageWithMask<T>(&input, &mask, &out, s.axis, s.flip, s.lps, s.gradsigma, s.window);
  });
  if (printed) *printed = o;
  return ok;
}

// The rule written out in numpy, ray by ray, with float32 sums; the shading
// gradient from correlate1d with the Gaussian and derivative kernels.
const char* kMaskRule =
    "from scipy.ndimage import correlate1d\n"
    "def radius(s):\n"
    "    return max(1, int(np.float32(s) * np.float32(2)))\n"
    "def gauss(s):\n"
    "    r = radius(s)\n"
    "    k = np.zeros(2 * r + 1)\n"
    "    if float(np.float32(s)) <= 0.01:\n        k[r] = 1\n        return k\n"
    "    m = np.arange(-r, r + 1, dtype=np.float64)\n"
    "    k = np.exp(-0.5 * m * m / np.float64(np.float32(s)) ** 2).astype(np.float32)\n"
    "    return (k / k.sum(dtype=np.float32)).astype(np.float64)\n"
    "def deriv(s):\n"
    "    r = radius(s)\n"
    "    m = np.arange(-r, r + 1, dtype=np.float64)\n"
    "    sd = max(float(np.float32(s)), float(np.float32(0.1)))\n"
    "    k = (-m * np.exp(-m * m / (2 * sd * sd))).astype(np.float32)\n"
    "    return (k / np.abs(k).sum(dtype=np.float32)).astype(np.float64)\n"
    "def gradient(v, s):\n"
    "    g = []\n"
    "    for d in (2, 1, 0):\n"
    "        y = v.astype(np.float64)\n"
    "        for a in (2, 1, 0):\n"
    "            y = correlate1d(y, deriv(s) if a == d else gauss(s), axis=a, mode='nearest')\n"
    "        g.append(y.astype(np.float32))\n"
    "    return g\n"
    "def project(vals, mask, axis, flip, lps, gradsigma, window, double):\n"
    "    W = window - 1 if window >= 2 else 1\n"
    "    R = [rays(v, axis) for v in vals]\n"
    "    M = rays(mask, axis)\n"
    "    G = [rays(g, axis) for g in gradient(mask, gradsigma)] if np.float32(gradsigma) > np.float32(0.1) else None\n"
    "    rows, cols, L = M.shape\n"
    "    out = np.zeros((len(vals), rows, cols), dtype=np.float32)\n"
    "    order = list(range(rows))[::-1] if lps_rows(axis, lps) else list(range(rows))\n"
    "    for ro, j in enumerate(order):\n"
    "        for i in range(cols):\n"
    "            ks = range(L) if flip else range(L - 1, 0, -1)\n"
    "            f = next((k for k in ks if M[j, i, k] > 0.5), -1)\n"
    "            if f < 0: continue\n"
    "            a, e = (f, min(f + W, L - 1)) if flip else (max(0, f - W), f)\n"
    "            shade = np.float32(1)\n"
    "            if G is not None:\n"
    "                g = [G[c][j, i, a] for c in range(3)]\n"
    "                n2 = np.sqrt(np.float32(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]))\n"
    "                if n2 > 0 and np.isfinite(n2):\n"
    "                    shade = np.float32(g[axis] / n2) * np.float32(-1 if flip else 1)\n"
    "                    if shade < 0.1: shade = np.float32(0.1)\n"
    "            for n, r in enumerate(R):\n"
    "                acc = np.float32(0)\n"
    "                for k in range(a, e + 1):\n"
    "                    acc = np.float32(np.float64(acc) + r[j, i, k]) if double else np.float32(acc + np.float32(r[j, i, k]))\n"
    "                out[n, ro, i] = (acc * shade) / np.float32(e - a + 1)\n"
    "    return out\n";

// The entries are axis, flip, lps, gradsigma and window. Together they take each axis, both search
// directions, and shading on and off. Window 1 covers the minimum of two voxels; the larger ones
// reach window - 1 voxels past the surface.
const std::vector<Settings> kConfigurations = {
    {1, 0, 0, 0.0f, 5}, {0, 1, 1, 1.0f, 3}, {2, 0, 0, 1.0f, 5}, {1, 1, 1, 0.0f, 1}, {0, 0, 1, 1.5f, 4},
};

}  // namespace

template <class T>
class MaskProjectionAgainstNumpy : public ::testing::Test {};
TYPED_TEST_SUITE(MaskProjectionAgainstNumpy, VoxelTypes);

TYPED_TEST(MaskProjectionAgainstNumpy, RawValuesInTheWindowAtTheMask) {
  QV_REQUIRE_PYTHON();
  using T = TypeParam;
  const Dims dims = {11, 10, 9, 2, 1};
  const int X = 11, Y = 10, Z = 9;
  const bool integer = std::is_integral_v<T>;
  // Signed types get negative values too, which the means must keep and not cut at 0.
  auto input = makeImage<T>(dims, randomValues(X * Y * Z * 2, std::is_signed_v<T> ? -60 : 0, 120, integer, 4));
  std::vector<double> cube;
  // x has to run fastest to match the dimension order. The box has unequal margins along z, three
  // empty slices below and one above, so that a search from the wrong end finds a different depth.
  for (int z = 0; z < Z; z++)
    for (int y = 0; y < Y; y++)
      for (int x = 0; x < X; x++) cube.push_back(x >= 2 && x <= 8 && y >= 1 && y <= 7 && z >= 3 && z <= 7);
  auto mask = makeImage<T>({X, Y, Z, 1, 1}, cube);

  std::ostringstream py;
  // kMaskRule calls rays and lps_rows without defining them, so the prelude has to be part of the
  // same script.
  py << kefProjectionTest::raysPrelude() << kMaskRule
     << "vals = " << pyImage(valuesOf(*input), dims) << "[0]\n"
     << "mask = " << pyImage(cube, {X, Y, Z, 1, 1}) << "[0, 0]\n";
  // The last argument picks the summation: double voxels are added in double precision and rounded
  // to float after each step, other types are converted to float first. Without shading the
  // comparison allows no difference, so the rounding has to follow the voxel type.
  for (const Settings& s : kConfigurations)
    py << "out(project(vals, mask, " << s.axis << ", " << s.flip << ", " << s.lps << ", " << s.gradsigma << ", "
       << s.window << ", " << (std::is_same_v<T, double> ? "True" : "False") << "))\n";
  std::istringstream lines(kefTest::runPython(py.str()));
  for (const Settings& s : kConfigurations) {
    std::string line;
    std::getline(lines, line);
    const std::vector<double> want = kefTest::numbers(line);
    kefSimpleImage<float> out("output_proj");
    ASSERT_EQ(projectWithMask(*input, *mask, out, s), 1);
    EXPECT_EQ(out.getDimensions()[3], 2);
    const std::vector<double> got = valuesOf(out);
    ASSERT_EQ(got.size(), want.size());
    // Exact sums; the shading differs by the rounding of the gradient.
    const double tolerance = s.gradsigma > 0 ? 1e-3 : 0.0;
    // With shading the allowance grows with the value, for example 0.061 at 60. Without it the
    // match must be exact.
    for (size_t i = 0; i < got.size(); i++)
      ASSERT_NEAR(got[i], want[i], tolerance * (1 + std::fabs(want[i])))
          << "axis " << s.axis << " flip " << s.flip << " lps " << s.lps << " gradsigma " << s.gradsigma
          << " pixel " << i;
  }
}

TEST(MaskProjection, MaskTestAndFloatResult) {
  // One ray along z with two-voxel windows (window 1).
  Settings s;
  // Window 1 still takes two voxels: the marked one and, as flip is 0, its neighbour at the lower
  // index. A mark at index 3 therefore averages 11 and 7 to 9.
  s.axis = 2, s.window = 1;
  struct Case {
    std::vector<double> mask;
    float want;
  };
  const std::vector<double> values = {3, 10, 11, 7};
  for (const Case& c : {Case{{0, 0, 1, 0}, 10.5f},      // 10 and 11 average to 10.5
                        Case{{0, 0, 0.5, 0}, 0.0f},     // 0.5 does not mark
                        Case{{0, 0, 0.51, 0}, 10.5f},
                        Case{{0, 0, 0, 0.51}, 9.0f},
                        Case{{0, 0, 0, 0}, 0.0f}}) {
    auto floats = makeImage<float>({1, 1, 4, 1, 1}, values);
    auto floatMask = makeImage<float>({1, 1, 4, 1, 1}, c.mask);
    kefSimpleImage<float> out("output_proj");
    ASSERT_EQ(projectWithMask(*floats, *floatMask, out, s), 1);
    EXPECT_EQ(out.getData()[0], c.want) << c.mask[2] << " " << c.mask[3];
  }
  // Integer masks mark from 1 on; integer inputs still give float means.
  auto shorts = makeImage<short>({1, 1, 4, 1, 1}, values);
  auto shortMask = makeImage<short>({1, 1, 4, 1, 1}, {0, 0, 1, 0});
  kefSimpleImage<float> out("output_proj");
  ASSERT_EQ(projectWithMask(*shorts, *shortMask, out, s), 1);
  // The mean would become 10 if it passed through the input's integer type.
  EXPECT_EQ(out.getData()[0], 10.5f);
}

TEST(MaskProjection, OnlyTheMasksFirstVolumeCounts) {
  const int X = 7, Y = 6, Z = 5;
  auto input = makeImage<float>({X, Y, Z, 4, 1}, randomValues(X * Y * Z * 4, 0, 50, false, 2));
  // Marks between 0 and 1.2 fall on both sides of 0.5, so the surface depth varies from ray to
  // ray.
  std::vector<double> marks = randomValues(X * Y * Z, 0, 1.2, false, 8);
  auto oneFrame = makeImage<float>({X, Y, Z, 1, 1}, marks);
  // Frames 1 and 2 mark everything: they must not change the result.
  marks.resize(X * Y * Z * 3, 1.0);
  auto threeFrames = makeImage<float>({X, Y, Z, 3, 1}, marks);
  Settings s;
  // Shading is on so that the gradient, too, is shown to depend on the mask's first volume alone.
  s.gradsigma = 1.0f;
  kefSimpleImage<float> a("a"), b("b");
  ASSERT_EQ(projectWithMask(*input, *oneFrame, a, s), 1);
  ASSERT_EQ(projectWithMask(*input, *threeFrames, b, s), 1);
  EXPECT_EQ(a.getDimensions()[3], 4);
  EXPECT_EQ(valuesOf(a), valuesOf(b));
}

TEST(MaskProjection, RefusesAMaskThatDoesNotFit) {
  auto input = makeImage<float>({64, 64, 30, 1, 1}, randomValues(64 * 64 * 30, 0, 10, false));
  // This mask has one slice too many while x and y agree. The next one agrees in x, y and z but
  // has no frame to read.
  auto longer = makeImage<float>({64, 64, 31, 1, 1}, std::vector<double>(64 * 64 * 31, 1.0));
  auto noVolume = makeImage<float>({64, 64, 30, 0, 1}, {});
  for (const kefSimpleImage<float>* mask : {longer.get(), noVolume.get()}) {
    kefSimpleImage<float> out("output_proj");
    kefTest::Output printed;
    Settings s;
    // With shading requested, the empty standard output also shows that the refusal comes before
    // any progress line.
    s.gradsigma = 1.0f;
    EXPECT_EQ(projectWithMask(*input, *mask, out, s, &printed), 0);
    EXPECT_EQ(printed.err, "Bad Image Mask vs Input Dimensions \n");
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(out.getData(), nullptr);
  }
}

TEST(MaskProjection, ProgressLinesWithoutGradient) {
  auto input = makeImage<unsigned char>({6, 5, 4, 1, 1}, randomValues(120, 0, 200, true));
  auto mask = makeImage<unsigned char>({6, 5, 4, 1, 1}, std::vector<double>(120, 1.0));
  kefSimpleImage<float> out("output_proj");
  kefTest::Output printed;
  Settings s;
  s.axis = 0, s.lps = 1;
  ASSERT_EQ(projectWithMask(*input, *mask, out, s, &printed), 1);
  // The steps along y and z are 6 and 6 * 5 = 30 voxels, and window 5 reaches 4 past the surface.
  // Every voxel is marked, so the search from the high end stops at x = 5 and the window is 1:5.
  // The traced pixel is the central one, 5 / 2 and 4 / 2.
  EXPECT_EQ(printed.out,
            "Output Dimensions = 5,4,1\n"
            "IN LPS MODE\n"
            "Original 6*5,4,1,1 axis=0\n"
            "Beginning 5*4,6\n"
            "  Axes = 1,2,0\n"
            "  Offsets=6,30,  incr=1\n"
            "  Winradius= 4\n"
            "  NumFrameComp = 1\n"
            " First,Second,Third= 2,2,1:5 intensity=1\n");
  EXPECT_EQ(printed.err, "");
}
