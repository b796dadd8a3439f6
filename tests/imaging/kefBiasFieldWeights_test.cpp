/*
 * Checks the weight image that tells the line fit which voxels to rely on: 1000 in flat regions,
 * falling towards 0 at edges. The first volume is smoothed, the magnitude of its second
 * differences is taken, and this is scaled against a tenth of its maximum. A scipy script repeats
 * the calculation for random voxels, while simple images check flat, thin, border and
 * strongest-edge behaviour.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <vector>

#include "common/kefTestUtil.h"
#include "imaging/kefBiasFieldAlgorithms.h"
#include "imaging/kefBiasFieldTestImages.h"

using kefBiasTest::makeImage;

TEST(KefBiasFieldWeights, AgainstScipyReference) {
  QV_REQUIRE_PYTHON();
  // Two frames: only the first may enter.
  const int dims[5] = {7, 6, 5, 2, 1};
  const float spacing[5] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f};
  std::mt19937 generator(3);
  std::uniform_int_distribution<int> value(0, 200);
  std::vector<double> first;
  // Voxels are visited with x fastest, so `first` fits the script's reshape(5,6,7), indexed z, y,
  // x. The second frame holds different values, so letting it into the smoothing or the maximum
  // would show.
  auto image = makeImage<unsigned char>(dims, [&](int, int, int, int f) {
    const int v = value(generator);
    if (f == 0) first.push_back(v);
    return f == 0 ? v : 255 - v;
  }, spacing);
  auto weights = kefBiasFieldAlgorithms::createWeightImage<unsigned char>(image.get());
  ASSERT_TRUE(weights);
  const int expectedDims[5] = {7, 6, 5, 1, 1};
  for (int d = 0; d < 5; d++) {
    EXPECT_EQ(weights->getDimensions()[d], expectedDims[d]);
    EXPECT_EQ(weights->getSpacing()[d], spacing[d]);
  }

  std::ostringstream script;
  // The smoothing kernel has three taps with sigma 1 and repeats the border voxels. Differences
  // exist only for interior voxels, so w stays 0 on the faces and their weight is 1000. The added
  // 0.001 keeps the division defined when w.max() is 0.
  script << "import numpy as np\nfrom scipy.ndimage import correlate1d\n"
         << "a=np.array(" << kefTest::pyList(first) << ",dtype=float).reshape(5,6,7)\n"
         << "k=np.exp(-0.5*np.arange(-1,2)**2);k/=k.sum()\n"
         << "s=a\n"
         << "for ax in (2,1,0): s=correlate1d(s,k,axis=ax,mode='nearest')\n"
         << "s=s.astype(np.float32)\n"
         << "w=np.zeros_like(s)\n"
         << "c=s[1:-1,1:-1,1:-1]\n"
         << "dxx=(2*c-s[1:-1,1:-1,:-2])-s[1:-1,1:-1,2:]\n"
         << "dyy=(2*c-s[1:-1,:-2,1:-1])-s[1:-1,2:,1:-1]\n"
         << "dzz=(2*c-s[:-2,1:-1,1:-1])-s[2:,1:-1,1:-1]\n"
         << "w[1:-1,1:-1,1:-1]=np.sqrt((dxx*dxx+dyy*dyy)+dzz*dzz)\n"
         << "w=w.astype(np.float64);c2=(0.1*w.max())**2\n"
         << "print(' '.join(repr(float(v)) for v in (1000*(1-w*w/((c2+w*w)+0.001))).ravel()))\n";
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script.str()));
  ASSERT_EQ(ref.size(), 210u);
  for (size_t v = 0; v < ref.size(); v++) EXPECT_NEAR(weights->getData()[v], ref[v], 0.05) << v;
}

TEST(KefBiasFieldWeights, FlatOrThinImagesWeighEverywhere1000) {
  // Two slices along z leave no voxel with neighbours on both sides, so even noisy data gives
  // magnitude 0 throughout. The constant image reaches the same result through differences that
  // are 0.
  const int thin[5] = {6, 5, 2, 1, 1};
  const int flat[5] = {5, 5, 5, 1, 1};
  auto noisy = makeImage<float>(thin, [](int i, int j, int k, int) { return (i * 37 + j * 11 + k * 5) % 17; });
  auto constant = makeImage<short>(flat, [](int, int, int, int) { return 42; });
  auto a = kefBiasFieldAlgorithms::createWeightImage<float>(noisy.get());
  auto b = kefBiasFieldAlgorithms::createWeightImage<short>(constant.get());
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  for (int64_t v = 0; v < a->getLength(); v++) EXPECT_EQ(a->getData()[v], 1000.0f);
  for (int64_t v = 0; v < b->getLength(); v++) EXPECT_EQ(b->getData()[v], 1000.0f);
}

TEST(KefBiasFieldWeights, FacesWeigh1000AndEdgesLess) {
  // A bright cube inside a dark volume.
  const int dims[5] = {9, 8, 7, 1, 1};
  auto image = makeImage<int>(dims, [](int i, int j, int k, int) {
    return (i >= 3 && i <= 5 && j >= 3 && j <= 5 && k >= 2 && k <= 4) ? 500 : 10;
  });
  auto w = kefBiasFieldAlgorithms::createWeightImage<int>(image.get());
  ASSERT_TRUE(w);
  // At the maximum M the scale is (0.1 M)^2, so the weight is 1000 * (1 - 1 / 1.01) = 9.901; the
  // 0.001 hardly matters for an edge this strong.
  float lowest = 1000.0f;
  for (int k = 0; k < 7; k++)
    for (int j = 0; j < 8; j++)
      for (int i = 0; i < 9; i++) {
        const float value = w->getData()[kefBiasTest::index(dims, i, j, k)];
        // Face voxels lack a neighbour on one side, so they keep magnitude 0.
        const bool face = i == 0 || i == 8 || j == 0 || j == 7 || k == 0 || k == 6;
        if (face) EXPECT_EQ(value, 1000.0f) << i << "," << j << "," << k;
        EXPECT_GE(value, 0.0f);
        EXPECT_LE(value, 1000.0f);
        lowest = std::min(lowest, value);
      }
  // The strongest edge has magnitude M and so weighs about 10.
  EXPECT_NEAR(lowest, 9.901f, 0.01f);
}

TEST(KefBiasFieldWeights, ImageWithoutVoxelsGivesNoWeights) {
  // This image is never allocated, so there is no first volume to smooth.
  kefSimpleImage<double> empty("empty");
  std::unique_ptr<kefSimpleImage<float>> w;
  auto printed = kefTest::capture([&] { w = kefBiasFieldAlgorithms::createWeightImage<double>(&empty); });
  EXPECT_FALSE(w);
  EXPECT_EQ(printed.err, "Can not compute weight image, image has no voxels\n");
}
