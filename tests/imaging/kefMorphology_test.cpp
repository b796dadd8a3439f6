// Box morphology and seed connectivity of binary masks, against
// scipy.ndimage (binary_dilation, binary_erosion with border_value=1, box
// correlations for the median, label for the seed's region).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "imaging/kefImagingTestUtil.h"
#include "imaging/kefSimpleImageSegmentationAlgorithms.h"

namespace {

using kefImagingTest::Dims;
using kefImagingTest::makeImage;
using kefImagingTest::valuesOf;
using Mask = kefSimpleImage<unsigned char>;

// About 40 % foreground with values 1 .. 255, in-plane blobs and holes.
std::vector<double> randomMask(size_t n, unsigned seed) {
  // Two seeds keep the choice of foreground independent of the voxel values. Truncating [1, 256)
  // gives 1 to 255 and never 0, so r alone decides what is foreground.
  const std::vector<double> r = kefImagingTest::randomValues(n, 0, 1, false, seed);
  const std::vector<double> v = kefImagingTest::randomValues(n, 1, 256, true, seed + 1);
  std::vector<double> m(n);
  for (size_t i = 0; i < n; i++) m[i] = r[i] < 0.4 ? v[i] : 0;
  return m;
}

// Result of one run with its captured output; image is null when the algorithm refuses the input.
struct Morphed {
  std::unique_ptr<Mask> image;
  kefTest::Output printed;
};

Morphed morph(const Mask& input, int mode, int radius, int do3d) {
  Morphed m;
  m.printed = kefTest::capture(
      [&] { m.image = kefSimpleImageSegmentationAlgorithms::doBinaryMorphology(&input, mode, radius, do3d); });
  return m;
}

TEST(Morphology, AgainstScipyForEveryModeRadiusAndBox) {
  QV_REQUIRE_PYTHON();
  // z shorter than the largest box, so the cut box shows along every axis.
  const Dims d = {16, 13, 9, 1, 1};
  // The uneven spacing of the input must have no influence: radii count voxels, as the reference
  // boxes do.
  const std::vector<double> values = randomMask(16 * 13 * 9, 5);
  auto input = makeImage<unsigned char>(d, values, {0.5f, 1, 2, 3, 4});
  // Values outside 1 to 5 are included for the clamping: -1 and 0 must act as 1, and 9 as 5.
  const int radii[] = {-1, 0, 1, 5, 9};

  std::ostringstream script;
  // Prints erosion, dilation and median for each radius and box, which are modes 0, 1 and 2; the
  // loops below must read them in that order. With d3 = 0 the box is one slice thick, so radius 5
  // gives 1 x 11 x 11. For the median, `total` counts the box voxels inside the image, so a cut
  // box votes only with what it covers, and 2 * fg >= total lets a tie give 1.
  script << "import numpy as np\nfrom scipy import ndimage as nd\n"
         << "m = " << kefImagingTest::pyImage(values, d) << "[0, 0] != 0\n"
         << "for r in (" << radii[0] << ", " << radii[1] << ", " << radii[2] << ", " << radii[3] << ", " << radii[4]
         << "):\n"
         << "    r = min(max(r, 1), 5)\n"
         << "    for d3 in (0, 1):\n"
         << "        box = np.ones((2 * r * d3 + 1, 2 * r + 1, 2 * r + 1))\n"
         << "        print(*nd.binary_erosion(m, structure=box, border_value=1).astype(int).ravel())\n"
         << "        print(*nd.binary_dilation(m, structure=box).astype(int).ravel())\n"
         << "        fg = nd.correlate(m.astype(int), box.astype(int), mode='constant')\n"
         << "        total = nd.correlate(np.ones(m.shape, int), box.astype(int), mode='constant')\n"
         << "        print(*(2 * fg >= total).astype(int).ravel())\n";
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script.str()));
  const size_t V = values.size();
  // Five radii, two box shapes and three modes make 30 masks of V voxels. A failed script stops
  // here, before the iterators below could run past the end.
  ASSERT_EQ(ref.size(), V * 5 * 2 * 3);
  size_t at = 0;
  for (int radius : radii)
    for (int do3d : {0, 1})
      for (int mode : {0, 1, 2}) {
        SCOPED_TRACE("radius " + std::to_string(radius) + " 3d " + std::to_string(do3d) + " mode " +
                     std::to_string(mode));
        const Morphed m = morph(*input, mode, radius, do3d);
        ASSERT_TRUE(m.image);
        // The input holds values up to 255 while the reference holds 0 and 1, so this also checks
        // that the result is a plain 0/1 mask.
        EXPECT_EQ(valuesOf(*m.image), std::vector<double>(ref.begin() + at, ref.begin() + at + V));
        at += V;
        const int r = radius < 1 ? 1 : radius > 5 ? 5 : radius;
        // The second number is the radius along z, which is 0 for an in-plane box. The text has no
        // space before "do3d".
        EXPECT_EQ(m.printed.out, "Radius = " + std::to_string(r) + " and " + std::to_string(do3d ? r : 0) +
                                     "do3d=" + std::to_string(do3d) + " mode=" + std::to_string(mode) + "\n");
      }
}

TEST(Morphology, SingleVoxelBordersAndModes) {
  // One foreground voxel in the middle of a 5^3 image.
  std::vector<double> one(125, 0.0);
  // Storage order is x fastest, then y, then z, so the centre (2, 2, 2) is index 2 + 5 * 12 = 62.
  one[2 + 5 * (2 + 5 * 2)] = 255;
  auto single = makeImage<unsigned char>({5, 5, 5, 1, 1}, one);
  std::vector<double> cube(125, 0.0), square(125, 0.0);
  for (int z = 1; z <= 3; z++)
    for (int y = 1; y <= 3; y++)
      for (int x = 1; x <= 3; x++) {
        cube[x + 5 * (y + 5 * z)] = 1;
        if (z == 2) square[x + 5 * (y + 5 * z)] = 1;
      }
  EXPECT_EQ(valuesOf(*morph(*single, 1, 1, 1).image), cube);
  EXPECT_EQ(valuesOf(*morph(*single, 1, 1, 0).image), square);
  EXPECT_EQ(morph(*single, 1, 1, 0).printed.out, "Radius = 1 and 0do3d=0 mode=1\n");
  // Erosion removes a lone voxel, and in the median it is outvoted: even the smallest cut box, at
  // a corner, has 8 voxels. Modes 5 and -1 lie outside 0 to 2 and must also leave an empty mask,
  // not dilate.
  for (int mode : {0, 2, 5, -1}) EXPECT_EQ(valuesOf(*morph(*single, mode, 1, 1).image), std::vector<double>(125, 0.0));
  EXPECT_EQ(morph(*single, 1, 1, 7).printed.out, "Radius = 1 and 1do3d=1 mode=1\n") << "3-D flag clamped to 1";

  // All foreground stays so under erosion: nothing outside counts.
  auto full = makeImage<unsigned char>({4, 3, 2, 1, 1}, std::vector<double>(24, 9));
  // The box of radius 5 reaches past every side of this 4 x 3 x 2 image, so one outside voxel
  // taken as background would clear the whole mask. The 9s come back as 1.
  EXPECT_EQ(valuesOf(*morph(*full, 0, 5, 1).image), std::vector<double>(24, 1));

  // In-plane median at a corner: 2 of 4 foreground is a tie, which gives 1.
  auto corner = makeImage<unsigned char>({3, 3, 1, 1, 1}, {1, 1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(valuesOf(*morph(*corner, 2, 1, 0).image)[0], 1.0);
}

TEST(Morphology, FirstVolumeOnlyAndGeometry) {
  // Frame 1 is all foreground; the result must not see it.
  std::vector<double> values(2 * 27, 0.0);
  // Frame 1 starts right after the last slice of frame 0, so a dilation reading one slice too far
  // would light up z = 2.
  for (int i = 27; i < 54; i++) values[i] = 1;
  auto input = makeImage<unsigned char>({3, 3, 3, 2, 1}, values, {1, 2, 3, 4, 5});
  const Morphed m = morph(*input, 1, 1, 1);
  EXPECT_EQ(valuesOf(*m.image), std::vector<double>(27, 0.0));
  const int expectedDims[5] = {3, 3, 3, 1, 1};
  // The result has a single frame and component, yet keeps all five spacings, including 4 and 5
  // for the axes that shrank.
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(m.image->getDimensions()[i], expectedDims[i]);
    EXPECT_EQ(m.image->getSpacing()[i], static_cast<float>(i + 1));
  }
  EXPECT_EQ(m.image->getName(), "simpleimage");

  Mask empty("empty");
  // Zero frames leave no voxels to work on; the call must return null and report it on the error
  // stream.
  const int dims[5] = {3, 3, 3, 0, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  empty.allocate(dims, spacing);
  const Morphed e = morph(empty, 1, 1, 1);
  EXPECT_FALSE(e.image);
  EXPECT_EQ(e.printed.err, "Cannot run the morphology: the image holds no first volume\n");
}

// The algorithm gets a bare pointer to the seed, so the vector must hold three entries: x, y, z.
// Captured text is handed out only when the caller asks for it.
std::unique_ptr<Mask> grow(const Mask& input, std::vector<int> seed, int oneConnected, kefTest::Output* printed = nullptr) {
  std::unique_ptr<Mask> out;
  kefTest::Output p = kefTest::capture(
      [&] { out = kefSimpleImageSegmentationAlgorithms::seedConnectivityAlgorithm(&input, seed.data(), oneConnected); });
  if (printed) *printed = p;
  return out;
}

TEST(SeedConnectivity, AgainstScipyLabelOfTheSeed) {
  QV_REQUIRE_PYTHON();
  // The second shape is a single slice, for which the reference labels a 2-D array; its full
  // connectivity is then 2 instead of 3.
  struct Shape {
    Dims dims;
    std::vector<int> seed;
  } shapes[] = {{{15, 12, 8, 1, 1}, {7, 6, 4}}, {{19, 17, 1, 1, 1}, {9, 8, 0}}};
  for (const Shape& s : shapes) {
    const size_t n = static_cast<size_t>(s.dims[0]) * s.dims[1] * s.dims[2];
    std::vector<double> values = randomMask(n, 21);
    // A foreground seed, so the region is not empty.
    values[s.seed[0] + s.dims[0] * (s.seed[1] + s.dims[1] * s.seed[2])] = 200;
    auto input = makeImage<unsigned char>(s.dims, values);
    const bool slice = s.dims[2] == 1;
    std::ostringstream script;
    // numpy indexes z, y, x, so the seed is written in reverse. Connectivity 1 joins voxels
    // sharing a face; the highest one also joins those touching at edges or corners. Comparing
    // with the seed's label keeps its region alone, which only works because the seed is
    // foreground: on background, label 0 would select the whole background.
    script << "import numpy as np\nfrom scipy import ndimage as nd\n"
           << "m = " << kefImagingTest::pyImage(values, s.dims) << "[0, 0]" << (slice ? "[0]" : "") << " != 0\n"
           << "seed = " << (slice ? "" : std::to_string(s.seed[2]) + ", ") << s.seed[1] << ", " << s.seed[0] << "\n"
           << "for conn in (1, " << (slice ? 2 : 3) << "):\n"
           << "    lab, n = nd.label(m, nd.generate_binary_structure(m.ndim, conn))\n"
           << "    print(*(lab == lab[seed]).astype(int).ravel())\n";
    const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script.str()));
    ASSERT_EQ(ref.size(), 2 * n);
    // Flag 1 pairs with the first printed mask, face neighbours only, and flag 0 with the second,
    // which includes diagonals.
    EXPECT_EQ(valuesOf(*grow(*input, s.seed, 1)), std::vector<double>(ref.begin(), ref.begin() + n));
    EXPECT_EQ(valuesOf(*grow(*input, s.seed, 0)), std::vector<double>(ref.begin() + n, ref.end()));
  }
}

TEST(SeedConnectivity, TouchingVoxelsBackgroundAndOutsideSeeds) {
  // (0,0,0) and (1,1,1) touch only at a corner.
  auto corner = makeImage<unsigned char>({2, 2, 2, 1, 1}, {7, 0, 0, 0, 0, 0, 0, 9});
  EXPECT_EQ(valuesOf(*grow(*corner, {0, 0, 0}, 0)), std::vector<double>({1, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(valuesOf(*grow(*corner, {0, 0, 0}, 1)), std::vector<double>({1, 0, 0, 0, 0, 0, 0, 0}));
  // A flag of 5 behaves like 1: the corner contact does not connect.
  EXPECT_EQ(valuesOf(*grow(*corner, {0, 0, 0}, 5)), std::vector<double>({1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(valuesOf(*grow(*corner, {1, 0, 0}, 0)), std::vector<double>(8, 0.0)) << "background seed";

  // Seeds far outside, negative, and equal to the size along y and z; the last two catch a bounds
  // check that is off by one, since valid indices end at 1.
  struct Outside {
    std::vector<int> seed;
  } outside[] = {{{50, 50, 50}}, {{-1, 0, 0}}, {{0, 2, 0}}, {{0, 0, 2}}};
  for (const Outside& o : outside) {
    kefTest::Output printed;
    auto out = grow(*corner, o.seed, 1, &printed);
    // Unlike the morphology of an empty image, a bad seed still yields an image, all zero, next to
    // the error message.
    ASSERT_TRUE(out);
    EXPECT_EQ(valuesOf(*out), std::vector<double>(8, 0.0));
    EXPECT_EQ(printed.err, "Seed (" + std::to_string(o.seed[0]) + ", " + std::to_string(o.seed[1]) + ", " +
                               std::to_string(o.seed[2]) + ") lies outside the image of 2*2*2 voxels\n");
    EXPECT_EQ(printed.out, "");
  }
  kefTest::Output printed;
  grow(*corner, {0, 0, 0}, 1, &printed);
  EXPECT_EQ(printed.out + printed.err, "") << "the fill prints nothing";
}

}  // namespace
