// Grid overlay: the display formula against numpy for every voxel type, the
// worked values of the default scale and the clamps, and the images whose
// range gives no scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "projection/kefProjectionTestUtil.h"

using namespace kefProjectionTest;

namespace {

// Draws grid planes over small synthetic images through addGridToImage and checks which voxels
// become 255 and how the rest are scaled. The typed test writes one numpy script for a list of
// cases, runs it once and reads the expected voxels back in case order. The plain tests use worked
// values at voxels that lie off the planes, since a plane hides the scaled value. onGrid predicts
// the planes there; it takes the gap after clamping, which must not be zero.
bool onGrid(int64_t i, int64_t j, int64_t k, int gap) { return i % gap == 0 || j % gap == 0 || k % gap == 0; }

}  // namespace

template <class T>
class GridOverlayAgainstNumpy : public ::testing::Test {};
TYPED_TEST_SUITE(GridOverlayAgainstNumpy, VoxelTypes);

TYPED_TEST(GridOverlayAgainstNumpy, ScaledFirstVolumeAndGridPlanes) {
  QV_REQUIRE_PYTHON();
  using T = TypeParam;
  // Three different sizes make a mixed-up axis show. The second frame counts for the range
  // although only the first is drawn.
  const Dims dims = {19, 18, 17, 2, 1};
  const int64_t n = 19 * 18 * 17 * 2;
  auto image = makeImage<T>(dims, randomValues(n, std::is_signed_v<T> ? -100 : 0, 120, std::is_integral_v<T>, 3),
                            {1.5f, 2, 2.5f, 3, 4});
  struct Case {
    int gap;
    float value;
  };
  // Gaps 2 and 20 are clamped to 4 and 16, values 10 and 0 to 4 and 0.25; the other entries pass
  // unchanged.
  const std::vector<Case> cases = {{8, 2.0f}, {2, 10.0f}, {20, 0.0f}, {5, 1.5f}, {16, 0.3f}};
  std::ostringstream py;
  py << "import numpy as np\n"
     << "x = " << pyImage(valuesOf(*image), dims) << "[0]\n"
     << "lo, hi = x.min(), x.max()\n"
     << "k, j, i = np.meshgrid(np.arange(17), np.arange(18), np.arange(19), indexing='ij')\n";
  // Each case must print exactly one line, because the loop below reads one line per case.
  for (const Case& c : cases)
    py << "g = min(16, max(4, " << c.gap << "))\n"
       << "v = min(np.float32(4), max(np.float32(0.25), np.float32(" << c.value << ")))\n"
       << "s = np.float64(np.float32(255.0 / ((np.float64(v) + 1.0) * (hi - lo))))\n"
       << "y = np.trunc(np.clip((x[0] - lo) * s, 0, 255))\n"
       << "y[(i % g == 0) | (j % g == 0) | (k % g == 0)] = 255\n"
       << "print(' '.join(repr(float(q)) for q in y.ravel()))\n";
  std::istringstream lines(kefTest::runPython(py.str()));
  for (const Case& c : cases) {
    std::string line;
    std::getline(lines, line);
    auto out = KAA::addGridToImage<T>(image.get(), c.gap, c.value);
    EXPECT_EQ(out->getName(), "grid_result");
    const int wantDims[5] = {19, 18, 17, 1, 1};
    const float wantSpacing[5] = {1.5f, 2, 2.5f, 1, 1};
    for (int a = 0; a < 5; a++) {
      EXPECT_EQ(out->getDimensions()[a], wantDims[a]);
      EXPECT_EQ(out->getSpacing()[a], wantSpacing[a]);
    }
    EXPECT_EQ(valuesOf(*out), kefTest::numbers(line)) << "gap " << c.gap << " value " << c.value;
  }
}

TEST(GridOverlay, WorkedValuesAndClamps) {
  // A 64^3 image of 0 .. 1000: the default scale is 255 / 3000.
  std::vector<double> values(64 * 64 * 64, 0.0);
  values[1] = 1000;
  // Voxels (3, 5, 7) and (9, 10, 11) have no coordinate divisible by 8, so no plane covers them at
  // gap 8.
  const int64_t v500 = 3 + 64 * (5 + 64 * 7), v1000 = 9 + 64 * (10 + 64 * 11);
  values[v500] = 500;
  values[v1000] = 1000;
  auto image = makeImage<float>({64, 64, 64, 1, 1}, values);
  struct Case {
    int gap;
    float value;
    int at500, at1000;
  };
  // Value 10 acts as 4: the scale 255 / 5000 = 0.051 lies slightly lower in single precision, so
  // 1000 gives just under 51 and is cut to 50. Value 0 acts as 0.25 and gives 203 instead of 204
  // in the same way.
  for (const Case& c : {Case{8, 2.0f, 42, 85}, Case{8, 10.0f, 25, 50}, Case{8, 0.0f, 101, 203}}) {
    auto out = KAA::addGridToImage<float>(image.get(), c.gap, c.value);
    EXPECT_EQ(out->getData()[v500], c.at500) << c.value;
    EXPECT_EQ(out->getData()[v1000], c.at1000) << c.value;
  }
  // The gap is clamped to 4 .. 16.
  for (auto [gap, every] : {std::pair{8, 8}, std::pair{2, 4}, std::pair{20, 16}}) {
    auto out = KAA::addGridToImage<float>(image.get(), gap, 2.0f);
    // At value 2 the data reach at most 85, so a 255 can only come from a plane.
    for (int64_t k = 0; k < 64; k += 3)
      for (int64_t j = 0; j < 64; j++)
        for (int64_t i = 0; i < 64; i++)
          ASSERT_EQ(out->getData()[i + 64 * (j + 64 * k)] == 255, onGrid(i, j, k, every))
              << "gap " << gap << " at " << i << "," << j << "," << k;
  }
}

TEST(GridOverlay, ImagesWithoutAUsableRange) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<double> values;  // voxels 1 .. 3 of the row j = k = 1, the rest 0
    std::vector<int> want;
  };
  // In the last two rows the finite values span 0 .. 100 and the scale is 255 / 300: 100 gives 85,
  // and 50 gives 42.5, cut to 42. Infinities clip to the ends and NaN draws 0.
  const std::vector<Case> cases = {
      {"constant", {0, 0, 0}, {0, 0, 0}},
      {"non-finite elements are off the range", {100, inf, std::nan("")}, {85, 255, 0}},
      {"minus infinity", {100, -inf, 50}, {85, 0, 42}},
  };
  for (const Case& c : cases) {
    std::vector<double> values(6 * 6 * 6, 0.0);
    for (int i = 1; i <= 3; i++) values[i + 6 * (1 + 6)] = c.values[i - 1];
    auto out = KAA::addGridToImage<float>(makeImage<float>({6, 6, 6, 1, 1}, values).get(), 4, 2.0f);
    for (int i = 1; i <= 3; i++) EXPECT_EQ(out->getData()[i + 6 * (1 + 6)], c.want[i - 1]) << c.what << " voxel " << i;
  }
  // A single slice is all grid; an image without frames draws 0 off it.
  auto slice = makeImage<short>({9, 9, 1, 1, 1}, randomValues(81, 0, 100, true));
  for (double v : valuesOf(*KAA::addGridToImage<short>(slice.get(), 8, 2.0f))) EXPECT_EQ(v, 255.0);
  auto noFrames = makeImage<short>({9, 9, 9, 0, 1}, {});
  auto out = KAA::addGridToImage<short>(noFrames.get(), 4, 2.0f);
  ASSERT_EQ(out->getLength(), 729);
  for (int64_t e = 0; e < 729; e++) EXPECT_EQ(out->getData()[e], onGrid(e % 9, e / 9 % 9, e / 81, 4) ? 255 : 0);
}

TEST(GridOverlay, LaterFramesWidenTheRange) {
  std::vector<double> values(8 * 8 * 8 * 2, 0.0);
  values[5 + 8 * (5 + 8 * 5)] = 100;
  auto oneFrame = makeImage<unsigned char>({8, 8, 8, 1, 1}, values);
  // Element 513 is voxel 1 of the second frame. It raises the maximum to 200 and halves the scale
  // to 255 / 600, so the 100 in frame 0 drops from 85 to 42.
  values[8 * 8 * 8 + 1] = 200;
  auto twoFrames = makeImage<unsigned char>({8, 8, 8, 2, 1}, values);
  const int64_t at = 5 + 8 * (5 + 8 * 5);
  EXPECT_EQ(KAA::addGridToImage<unsigned char>(oneFrame.get(), 4, 2.0f)->getData()[at], 85);
  EXPECT_EQ(KAA::addGridToImage<unsigned char>(twoFrames.get(), 4, 2.0f)->getData()[at], 42);
}
