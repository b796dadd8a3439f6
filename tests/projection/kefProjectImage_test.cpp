// Projection along an axis without a mask: the axis set-up, the view's
// geometry and row order, maximum intensity against numpy and scipy, the
// surface projection from first principles with its threshold and window
// rules, and the shading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "projection/kefProjectionTestUtil.h"

using namespace kefProjectionTest;

namespace {

struct Settings {
  int domip = 0, axis = 1, flip = 0, lps = 0;
  float sigma = 0.0f, threshold = 0.05f, gradsigma = 0.0f;
  int window = 5;
};

template <class T>
std::unique_ptr<kefSimpleImage<T>> project(const kefSimpleImage<T>& image, const Settings& s,
                                           std::string* printed = nullptr) {
  std::unique_ptr<kefSimpleImage<T>> out;
  const kefTest::Output o = quietly([&] {
    out = KAA::projectImage<T>(&image, s.domip, s.axis, s.flip, s.lps, s.sigma, s.threshold,
                               s.gradsigma, s.window);
  });
  if (printed) *printed = o.out + o.err;
  return out;
}

int64_t countOf(const std::string& text, const std::string& part) {
  int64_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Values of one voxel per (x, y, z) from a function, one volume.
template <class T, class F>
std::unique_ptr<kefSimpleImage<T>> imageOf(const Dims& d, F&& f, const Spacing& s = {1, 1, 1, 1, 1}) {
  std::vector<double> v;
  for (int z = 0; z < d[2]; z++)
    for (int y = 0; y < d[1]; y++)
      for (int x = 0; x < d[0]; x++) v.push_back(f(x, y, z));
  return makeImage<T>(d, v, s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Axis set-up and the view's geometry

TEST(ProcessInfo, AxisChoiceAndIndexSteps) {
  struct Case {
    Dims dims;
    int axis, resolved;
    int axes[2];
    int64_t offsets[2], incr;
  };
  const std::vector<Case> cases = {
      // Any axis outside 0..2 takes the smallest size, ties to the lower axis.
      {{64, 64, 20, 1, 1}, -1, 2, {0, 1}, {1, 64}, 64 * 64},
      {{64, 64, 20, 1, 1}, 3, 2, {0, 1}, {1, 64}, 64 * 64},
      {{30, 20, 20, 1, 1}, 7, 1, {0, 2}, {1, 600}, 30},
      {{20, 20, 20, 1, 1}, -1, 0, {1, 2}, {20, 400}, 1},
      {{10, 20, 30, 1, 1}, 0, 0, {1, 2}, {10, 200}, 1},
      {{10, 20, 30, 1, 1}, 1, 1, {0, 2}, {1, 200}, 10},
      {{10, 20, 30, 1, 1}, 2, 2, {0, 1}, {1, 10}, 200},
  };
  for (const Case& c : cases) {
    int axis = c.axis, axes[2] = {-1, -1};
    int64_t incr = 0, offsets[2] = {0, 0};
    KAA::processInfo(c.dims.data(), axis, incr, offsets, axes);
    EXPECT_EQ(axis, c.resolved) << c.dims[0] << "x" << c.dims[1] << "x" << c.dims[2] << " axis " << c.axis;
    EXPECT_EQ(axes[0], c.axes[0]);
    EXPECT_EQ(axes[1], c.axes[1]);
    EXPECT_EQ(offsets[0], c.offsets[0]);
    EXPECT_EQ(offsets[1], c.offsets[1]);
    EXPECT_EQ(incr, c.incr);
  }
}

TEST(ProjectImage, ViewGeometryCarriesFramesAndComponents) {
  const Dims dims = {10, 20, 30, 4, 2};
  const Spacing spacing = {1.5f, 2.0f, 3.0f, 0.7f, 0.9f};
  auto image = makeImage<float>(dims, randomValues(10 * 20 * 30 * 8, 0, 10, false), spacing);
  struct Case {
    int axis, d1, d2;
    float s1, s2;
  };
  for (const Case& c : {Case{0, 20, 30, 2.0f, 3.0f}, Case{1, 10, 30, 1.5f, 3.0f}, Case{2, 10, 20, 1.5f, 2.0f}}) {
    for (int domip : {0, 1}) {
      Settings s;
      s.axis = c.axis, s.domip = domip;
      auto out = project(*image, s);
      ASSERT_TRUE(out);
      EXPECT_EQ(out->getName(), "simpleimage");
      const int want[5] = {c.d1, c.d2, 1, 4, 2};
      const float wantSpacing[5] = {c.s1, c.s2, 1.0f, 0.7f, 0.9f};
      for (int i = 0; i < 5; i++) {
        EXPECT_EQ(out->getDimensions()[i], want[i]) << "axis " << c.axis << " entry " << i;
        EXPECT_EQ(out->getSpacing()[i], wantSpacing[i]) << "axis " << c.axis << " entry " << i;
      }
    }
  }
}

TEST(ProjectImage, LpsShowsHighestSliceFirstWhenViewYIsZ) {
  // Every voxel holds 1 + its z index plus a little noise, so a MIP pixel
  // names its slice and a surface view differs from row to row.
  const Dims dims = {6, 5, 4, 1, 1};
  const std::vector<double> noise = randomValues(6 * 5 * 4, 0, 0.5, false, 9);
  auto image = imageOf<float>(dims, [&](int x, int y, int z) { return 1.0 + z + noise[x + 6 * (y + 5 * z)]; });
  for (int axis : {0, 1, 2}) {
    for (int domip : {0, 1}) {
      Settings s;
      s.axis = axis, s.domip = domip, s.lps = 1;
      std::string printed;
      auto lps = project(*image, s, &printed);
      s.lps = 0;
      auto plain = project(*image, s);
      const int64_t d1 = lps->getDimensions()[0], d2 = lps->getDimensions()[1];
      if (axis == 2) {
        EXPECT_EQ(countOf(printed, "IN LPS MODE"), 0);
        EXPECT_EQ(valuesOf(*lps), valuesOf(*plain));
        continue;
      }
      EXPECT_EQ(countOf(printed, "IN LPS MODE\n"), 1);
      for (int64_t r = 0; r < d2; r++)
        for (int64_t i = 0; i < d1; i++) {
          EXPECT_EQ(lps->getData()[r * d1 + i], plain->getData()[(d2 - 1 - r) * d1 + i]) << "axis " << axis << " row " << r;
          if (domip) EXPECT_EQ(std::floor(plain->getData()[r * d1 + i]), r + 1.0) << "axis " << axis << " row " << r;
        }
    }
  }
}

// ---------------------------------------------------------------------------
// Maximum intensity against numpy and scipy

template <class T>
class MaximumIntensityAgainstScipy : public ::testing::Test {};
TYPED_TEST_SUITE(MaximumIntensityAgainstScipy, VoxelTypes);

TYPED_TEST(MaximumIntensityAgainstScipy, ThreeAxesTwoSigmas) {
  QV_REQUIRE_PYTHON();
  using T = TypeParam;
  constexpr bool integer = std::is_integral_v<T>;
  const bool signedType = std::is_signed_v<T>;
  const Dims dims = {9, 8, 7, 2, 1};
  // The first two rows of every slice hold only negative values in signed
  // types: their rays along x must show 0.
  std::vector<double> values = randomValues(9 * 8 * 7 * 2, signedType ? -100 : 0, 120, integer, 5);
  if (signedType)
    for (size_t e = 0; e < values.size(); e++)
      if ((e / 9) % 8 < 2) values[e] = -1 - std::fabs(values[e]);
  auto image = makeImage<T>(dims, values);
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy.ndimage import correlate1d\n"
     << "def kernel(s):\n"
     << "    s = np.float32(s)\n"
     << "    r = max(1, int(np.float32(2) * s))\n"
     << "    k = np.zeros(2 * r + 1)\n"
     << "    if float(s) <= 0.01:\n        k[r] = 1\n        return k\n"
     << "    m = np.arange(-r, r + 1, dtype=np.float64)\n"
     << "    k = np.exp(-0.5 * m * m / np.float64(s) ** 2).astype(np.float32)\n"
     << "    return (k / k.sum(dtype=np.float32)).astype(np.float64)\n"
     << "x = " << pyImage(valuesOf(*image), dims) << "\n"
     << "for sigma in (0.01, 1.0):\n"
     << "    y = x\n"
     << "    for axis in (4, 3, 2):\n"
     << "        y = correlate1d(y, kernel(sigma), axis=axis, mode='nearest')\n"
     << "        y = np.trunc(y) if " << (integer ? "True" : "False") << " else y\n"
     << "    for axis in (4, 3, 2):\n"
     << "        print(' '.join(repr(float(v)) for v in np.maximum(y.max(axis=axis), 0).ravel()))\n";
  std::istringstream lines(kefTest::runPython(py.str()));
  for (float sigma : {0.0f, 1.0f}) {
    for (int axis : {0, 1, 2}) {
      std::string line;
      std::getline(lines, line);
      const std::vector<double> want = kefTest::numbers(line);
      Settings s;
      s.domip = 1, s.axis = axis, s.sigma = sigma;
      auto out = project(*image, s);
      const std::vector<double> got = valuesOf(*out);
      ASSERT_EQ(got.size(), want.size()) << "axis " << axis;
      // Single-precision products: exact without smoothing, within
      // rounding (one unit after truncation) with it.
      const double tolerance = sigma == 0.0f ? 0.0 : integer ? 1.0 : 1e-4;
      for (size_t i = 0; i < got.size(); i++)
        ASSERT_NEAR(got[i], want[i], tolerance) << "sigma " << sigma << " axis " << axis << " pixel " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Surface projection from first principles (no smoothing, no shading)

TEST(SurfaceProjection, CubeOfDepthValuesGivesItsCrossSection) {
  // Inside the cube [3, 9]^3 every voxel holds 10 + its index along the
  // projection axis: the window of 5 at the top face averages 10 + (9 - 2),
  // with flip the one at the bottom face 10 + (3 + 2).
  const Dims dims = {12, 13, 14, 1, 1};
  for (int axis : {0, 1, 2}) {
    auto image = imageOf<short>(dims, [&](int x, int y, int z) {
      const int p[3] = {x, y, z};
      for (int a = 0; a < 3; a++)
        if (p[a] < 3 || p[a] > 9) return 0.0;
      return 10.0 + p[axis];
    });
    for (int flip : {0, 1}) {
      Settings s;
      s.axis = axis, s.flip = flip;
      auto out = project(*image, s);
      const int64_t d1 = out->getDimensions()[0], d2 = out->getDimensions()[1];
      for (int64_t j = 0; j < d2; j++)
        for (int64_t i = 0; i < d1; i++) {
          const bool inside = i >= 3 && i <= 9 && j >= 3 && j <= 9;
          const double want = inside ? (flip ? 15.0 : 17.0) : 0.0;
          ASSERT_EQ(out->getData()[j * d1 + i], want) << "axis " << axis << " flip " << flip << " at " << i << "," << j;
        }
    }
  }
}

TEST(SurfaceProjection, HeightFieldGivesBackItsHeights) {
  // Columns filled up to their height with the height itself: the window
  // below the top of each column averages the height.
  const int X = 11, Y = 9, Z = 12;
  const std::vector<double> heights = randomValues(X * Y, 1, Z - 0.01, true, 3);
  auto alongZ = imageOf<float>({X, Y, Z, 1, 1}, [&](int x, int y, int z) {
    const double h = heights[x + X * y];
    return z <= h ? h : 0.0;
  });
  Settings s;
  s.axis = 2;
  EXPECT_EQ(valuesOf(*project(*alongZ, s)), heights);

  // The same heights standing along y, seen with LPS: row r is slice Z'-1-r.
  const int Zy = Y;
  auto alongY = imageOf<float>({X, Z, Zy, 1, 1}, [&](int x, int y, int z) {
    const double h = heights[x + X * z];
    return y <= h ? h : 0.0;
  });
  s.axis = 1, s.lps = 1;
  auto out = project(*alongY, s);
  for (int r = 0; r < Zy; r++)
    for (int x = 0; x < X; x++) ASSERT_EQ(out->getData()[r * X + x], heights[x + X * (Zy - 1 - r)]);
}

TEST(SurfaceProjection, ThresholdIsAnAbsoluteIntensityInsideTheRange) {
  // One ray along z; window 1 averages the surface voxel and the next one
  // into the object.
  struct Case {
    std::vector<double> ray;
    float threshold;
    int flip;
    double want;
  };
  const std::vector<Case> cases = {
      // Values 0 .. 1000: 0.05 finds 0.06; 2000 is lowered to 900.
      {{0, 0.04, 0.06, 500, 899.9, 900.1, 1000, 0}, 0.05f, 1, (0.06f + 500.0f) / 2},
      {{0, 0.04, 0.06, 500, 899.9, 900.1, 1000, 0}, 2000.0f, 1, (900.1f + 1000.0f) / 2},
      {{0, 1000, 900.1, 899.9, 500, 0.06, 0.04, 0}, 2000.0f, 0, (1000.0f + 900.1f) / 2},
      {{0, 1000, 900.1, 899.9, 500, 0.06, 0.04, 0}, 0.05f, 0, (0.06f + 500.0f) / 2},
      // Values 100 .. 200: 0.05 is raised to 100, and the test is strict.
      {{100, 100, 150, 200}, 0.05f, 1, 175.0},
      {{100, 100, 150, 200}, 150.0f, 1, 200.0},
  };
  for (const Case& c : cases) {
    auto image = makeImage<float>({1, 1, static_cast<int>(c.ray.size()), 1, 1}, c.ray);
    Settings s;
    s.axis = 2, s.flip = c.flip, s.threshold = c.threshold, s.window = 1;
    auto out = project(*image, s);
    EXPECT_FLOAT_EQ(out->getData()[0], static_cast<float>(c.want)) << "threshold " << c.threshold << " flip " << c.flip;
  }
}

TEST(SurfaceProjection, WindowTable) {
  struct Case {
    std::vector<double> ray;
    int flip, window;
    double want;
  };
  const std::vector<double> rising = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<Case> cases = {
      {rising, 0, 5, 8.0},                  // voxels 5 .. 9
      {rising, 0, 3, 9.0},                  // 7 .. 9
      {rising, 0, 2, 9.5},                  // 8, 9
      {rising, 0, 1, 9.5},                  // 1 or less still takes two voxels
      {rising, 0, 0, 9.5},
      {rising, 0, -3, 9.5},
      {rising, 0, 2147483647, 5.5},         // the whole ray
      {rising, 1, 2147483647, 6.0},         // (the threshold rises to 1: surface at 1)
      {{1, 2, 3, 0, 0, 0, 0, 0, 0, 0}, 0, 5, 2.0},   // surface at 2: voxels 0 .. 2
      {{0, 0, 0, 0, 0, 0, 0, 0, 9, 10}, 1, 5, 9.5},  // flip, surface at L-2: two voxels
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 10}, 1, 5, 10.0}, // flip, surface at the last voxel
      {{5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 5, 0.0},   // only voxel 0 marked: never a surface
      {{5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 5, 1.0},   // with flip it is: voxels 0 .. 4
      {{7}, 0, 5, 0.0},                              // a ray of one voxel
      {{7}, 1, 5, 7.0},
  };
  for (const Case& c : cases) {
    auto image = makeImage<float>({1, 1, static_cast<int>(c.ray.size()), 1, 1}, c.ray);
    Settings s;
    s.axis = 2, s.flip = c.flip, s.window = c.window;
    auto out = project(*image, s);
    EXPECT_FLOAT_EQ(out->getData()[0], static_cast<float>(c.want)) << "window " << c.window << " flip " << c.flip
                                                                   << " ray of " << c.ray.size();
  }
  // Integer results are truncated: a mean of 99.9 stores 99.
  auto shorts = makeImage<short>({1, 1, 10, 1, 1}, {99, 100, 100, 100, 100, 100, 100, 100, 100, 100});
  Settings s;
  s.axis = 2, s.window = 10;
  EXPECT_EQ(project(*shorts, s)->getData()[0], 99);
}

TEST(SurfaceProjection, CentralRayTraceAndProgressLines) {
  const Dims dims = {12, 13, 14, 1, 1};
  auto cube = imageOf<float>(dims, [](int x, int y, int z) {
    return x >= 3 && x <= 9 && y >= 3 && y <= 9 && z >= 3 && z <= 9 ? 10.0 + z : 0.0;
  });
  Settings s;
  s.axis = 2, s.gradsigma = 1.0f;
  std::string printed;
  project(*cube, s, &printed);
  EXPECT_EQ(printed,
            "Output Dimensions = 12,13,1\n"
            "Smooothed created 12,13,14 volsize=2184\n"
            "Computing mean image\n"
            "Computing gradient1,1,1\n"
            "        dims=12,13,14, nf=3\n"
            "Original 12*13,14,1,1 axis=2\n"
            "Beginning 12*13,14\n"
            "  Axes = 0,1,2\n"
            "  Offsets=1,12,  incr=156\n"
            "  Winradius= 4\n"
            "  NumFrameComp = 1\n"
            " First,Second,Third= 6,6,5:9 intensity=19\n");
  s.domip = 1, s.axis = -1;
  project(*cube, s, &printed);
  EXPECT_EQ(printed,
            "Output Dimensions = 13,14,1\n"
            "In MIP \n"
            "Original 12*13,14, axis=0\n"
            "Beginning 13*14,12\n"
            "  Axes = 1,2,0\n"
            "  Offsets=12,156,  incr=1\n");

  // No trace when the central ray has no surface; no gradient lines at
  // gradsigma 0.1.
  auto offCentre = imageOf<float>(dims, [](int x, int, int) { return x < 2 ? 5.0 : 0.0; });
  s = Settings();
  s.axis = 2, s.gradsigma = 0.1f;
  project(*offCentre, s, &printed);
  EXPECT_EQ(countOf(printed, "First,Second,Third"), 0);
  EXPECT_EQ(countOf(printed, "Computing gradient"), 0);
  EXPECT_EQ(countOf(printed, "dims="), 0);
}

// ---------------------------------------------------------------------------
// Shading

TEST(ComputeShading, DirectionTable) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Case {
    float g[3];
    int axis, flip;
    float want;
  };
  const std::vector<Case> cases = {
      {{0, 0, 2}, 2, 0, 1.0f},        // toward the high end, searched from there
      {{0, 0, -2}, 2, 1, 1.0f},       // toward index 0, searched from there
      {{0, 0, -2}, 2, 0, 0.1f},       // pointing away
      {{3, 0, 0}, 2, 0, 0.1f},        // perpendicular
      {{0, 1, 1}, 1, 0, static_cast<float>(1 / std::sqrt(2.0))},
      {{0, 1, 1}, 1, 1, 0.1f},
      {{0, 0, 0}, 2, 0, 1.0f},        // no direction: unshaded
      {{0, 0, 0}, 0, 1, 1.0f},
      {{nan, 0, 1}, 2, 0, 1.0f},
      {{inf, 0, 1}, 0, 0, 1.0f},
      {{1e-30f, 0, 0}, 0, 0, 1.0f},   // squares underflow to a zero length
  };
  for (const Case& c : cases) {
    // Three volumes of two voxels; voxel 1 is read.
    const float gradient[6] = {9, c.g[0], 9, c.g[1], 9, c.g[2]};
    EXPECT_FLOAT_EQ(KAA::compute_shading(gradient, c.axis, c.flip, 1, 2), c.want)
        << c.g[0] << "," << c.g[1] << "," << c.g[2] << " axis " << c.axis << " flip " << c.flip;
  }
  EXPECT_EQ(KAA::compute_shading(nullptr, 2, 0, 0, 1), 1.0f);
}

TEST(SurfaceProjection, ShadingIsReadAtTheWindowsLowerIndex) {
  // A slab z = 6 .. 8 across the whole plane: the gradient points up at its
  // top face and down at its bottom face. Without flip the window 4 .. 8
  // is shaded at voxel 4, below the slab (0.1); with flip the window
  // 6 .. 10 at voxel 6, the bottom face seen from below (1).
  auto slab = imageOf<float>({16, 16, 16, 1, 1}, [](int, int, int z) { return z >= 6 && z <= 8 ? 100.0 : 0.0; });
  Settings s;
  s.axis = 2, s.gradsigma = 1.0f;
  auto down = project(*slab, s);
  s.flip = 1;
  auto up = project(*slab, s);
  for (int64_t p = 0; p < 256; p++) {
    ASSERT_FLOAT_EQ(down->getData()[p], 0.1f * 300.0f / 5.0f) << p;
    ASSERT_FLOAT_EQ(up->getData()[p], 300.0f / 5.0f) << p;
  }
}

TEST(SurfaceProjection, SphereShadingFollowsTheSurfaceNormal) {
  QV_REQUIRE_PYTHON();
  // A solid sphere of radius 20 voxels: seen with flip, each pixel is dimmed
  // by |p_axis| / |p|, p the surface voxel's offset from the centre.
  const int n = 64;
  const double c = 32, radius = 20;
  auto sphere = imageOf<float>({n, n, n, 1, 1}, [&](int x, int y, int z) {
    return (x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c) <= radius * radius ? 100.0 : 0.0;
  });
  // The surface voxels come from a numpy model of the search on the
  // smoothed image (three correlate1d passes).
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy.ndimage import correlate1d\n"
     << "n, c, R = 64, 32.0, 20.0\n"
     << "z, y, x = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing='ij')\n"
     << "v = np.where((x - c)**2 + (y - c)**2 + (z - c)**2 <= R * R, 100.0, 0.0)\n"
     << "m = np.arange(-2, 3, dtype=np.float64)\n"
     << "k = np.exp(-0.5 * m * m).astype(np.float32)\n"
     << "k = (k / k.sum(dtype=np.float32)).astype(np.float64)\n"
     << "for a in (2, 1, 0): v = correlate1d(v, k, axis=a, mode='nearest').astype(np.float32)\n"
     << "for axis in (0, 1, 2):\n"
     << "    r = {0: v, 1: v.transpose(0, 2, 1), 2: v.transpose(1, 2, 0)}[axis]\n"
     << "    marked = r > np.float32(0.05)\n"
     << "    f = np.where(marked.any(axis=2), marked.argmax(axis=2), -1)\n"
     << "    rows, cols = np.meshgrid(np.arange(n), np.arange(n), indexing='ij')\n"
     << "    off = {0: (f, cols, rows), 1: (cols, f, rows), 2: (cols, rows, f)}[axis]\n"
     << "    p = np.stack([o - c for o in off]).astype(np.float64)\n"
     << "    ratio = np.abs(p[axis]) / np.sqrt((p * p).sum(axis=0))\n"
     << "    inner = ((rows - c)**2 + (cols - c)**2 <= (0.8 * R)**2) & (f >= 0)\n"
     << "    print(' '.join(repr(float(q)) if ok else 'nan' for q, ok in zip(ratio.ravel(), inner.ravel())))\n";
  std::istringstream lines(kefTest::runPython(py.str()));
  for (int axis : {0, 1, 2}) {
    std::string line;
    std::getline(lines, line);
    std::istringstream words(line);
    Settings s;
    s.axis = axis, s.flip = 1, s.sigma = 1.0f, s.gradsigma = 1.0f;
    auto shaded = project(*sphere, s);
    s.gradsigma = 0.0f;
    auto plain = project(*sphere, s);
    s.gradsigma = 0.1f;
    EXPECT_EQ(valuesOf(*project(*sphere, s)), valuesOf(*plain)) << "gradsigma 0.1 shades nothing";
    int64_t checked = 0;
    for (int64_t p = 0; p < n * n; p++) {
      std::string word;
      words >> word;
      if (word == "nan") continue;
      const double want = std::stod(word);
      ASSERT_GT(plain->getData()[p], 0.0f);
      EXPECT_NEAR(shaded->getData()[p] / plain->getData()[p], want, 0.05) << "axis " << axis << " pixel " << p;
      checked++;
    }
    EXPECT_GT(checked, 700) << "axis " << axis;
  }
}

// ---------------------------------------------------------------------------
// Inputs the steps around the shading do not expect

TEST(SurfaceProjection, FlatImageIsUnshadedNotNaN) {
  // A constant image has a zero gradient everywhere.
  auto flat = makeImage<float>({8, 7, 6, 1, 1}, std::vector<double>(8 * 7 * 6, 100.0));
  Settings s;
  s.sigma = 1.0f, s.gradsigma = 1.0f;
  for (int flip : {0, 1}) {
    s.flip = flip;
    for (double v : valuesOf(*project(*flat, s))) ASSERT_NEAR(v, 100.0, 1e-3);
  }
}

TEST(SurfaceProjection, SingleSliceHasNoZGradient) {
  // A disc in one slice, seen along z with flip: where the in-plane
  // gradient is not zero its z component (0) makes the shading 0.1.
  const int n = 16;
  auto disc = imageOf<float>({n, n, 1, 1, 1}, [](int x, int y, int) {
    return (x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) <= 16 ? 50.0 : 0.0;
  });
  Settings s;
  s.axis = 2, s.flip = 1, s.gradsigma = 1.0f;
  auto shaded = project(*disc, s);
  s.gradsigma = 0.0f;
  auto plain = project(*disc, s);
  int64_t dimmed = 0;
  for (int64_t p = 0; p < n * n; p++) {
    const float a = shaded->getData()[p], b = plain->getData()[p];
    if (b == 0.0f) continue;
    if (a != b) {
      EXPECT_FLOAT_EQ(a, 0.1f * b) << p;
      dimmed++;
    }
  }
  EXPECT_GT(dimmed, 20);
}

TEST(SurfaceProjection, NoVolumesGivesAViewWithoutPixels) {
  // Frames 0: nothing to read, whatever x, y and z claim.
  kefSimpleImage<float> empty("empty");
  const int dims[5] = {100000, 100000, 100000, 0, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  empty.allocate(dims, spacing);
  for (int domip : {0, 1}) {
    Settings s;
    s.domip = domip, s.gradsigma = 1.0f;
    std::string printed;
    auto out = project(empty, s, &printed);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getDimensions()[0], 100000);
    EXPECT_EQ(out->getDimensions()[1], 100000);
    EXPECT_EQ(out->getDimensions()[3], 0);
    EXPECT_EQ(out->getLength(), 0);
    if (!domip) {
      EXPECT_EQ(countOf(printed, "Copying mean image\n"), 1);
      // The zero mean is above the threshold -1.8 of an image without
      // elements (range -1 .. -2).
      EXPECT_EQ(countOf(printed, " First,Second,Third= 50000,50000,99995:99999 intensity=0\n"), 1);
    }
  }
}

TEST(ProjectImage, SigmaThatIsNotFiniteGivesNull) {
  auto image = makeImage<float>({6, 5, 4, 1, 1}, randomValues(120, 0, 10, false));
  struct Case {
    Spacing spacing;
    float sigma, gradsigma;
    int domip;
    bool ok;
  };
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {{1, 0, 1, 1, 1}, 1.0f, 1.0f, 1, false},   // divided by a zero spacing
      {{0, 1, 1, 1, 1}, 1.0f, 1.0f, 0, false},   // 0 / 0
      {{1, 1, 1, 1, 1}, nan, 1.0f, 1, false},
      {{1, 1, 1, 1, 1}, 1.0f, inf, 0, false},
      {{1, 1, 1, 1, 1}, 1.0f, inf, 1, true},     // MIP has no gradient
      {{1, 1, 1, 1, 1}, 1.0f, nan, 0, true},     // NaN is not above 0.1: no gradient
      {{1, 1, 1, 1, 1}, inf, 1.0f, 0, true},     // above 5: no smoothing
  };
  for (const Case& c : cases) {
    auto spaced = makeImage<float>({6, 5, 4, 1, 1}, valuesOf(*image), c.spacing);
    Settings s;
    s.sigma = c.sigma, s.gradsigma = c.gradsigma, s.domip = c.domip;
    std::unique_ptr<kefSimpleImage<float>> out;
    const kefTest::Output o = quietly([&] {
      out = KAA::projectImage<float>(spaced.get(), s.domip, s.axis, s.flip, s.lps, s.sigma, s.threshold,
                                     s.gradsigma, s.window);
    });
    EXPECT_EQ(out != nullptr, c.ok) << c.sigma << " " << c.gradsigma;
    if (c.ok) continue;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(countOf(o.err, "\n"), 1) << o.err;
  }
}
