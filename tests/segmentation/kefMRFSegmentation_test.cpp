// The MRF refinement's rules: neighbourhood weights, which voxels a sweep
// may relabel, the loop caps, ties, emptied classes, the variance floor,
// multi-volume label images and refused preconditions; that a half-sweep's
// labels do not depend on the order it visits its voxels, and that a NaN or
// infinite voxel takes no part.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "imaging/kefImagingTestUtil.h"
#include "segmentation/kefImageSegmentationAlgorithms.h"

using kefImagingTest::makeImage;
using Seg = kefImageSegmentationAlgorithms;

namespace {

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) n++;
  return n;
}

// Noisy two-class volume with labels from a plain threshold: the
// refinement has work to do everywhere.
struct Volume {
  std::unique_ptr<kefSimpleImage<float>> image;
  std::unique_ptr<kefSimpleImage<short>> labels;
};

Volume noisyVolume(const kefImagingTest::Dims& d, unsigned seed = 3) {
  const int64_t n = static_cast<int64_t>(d[0]) * d[1] * d[2] * d[3] * d[4];
  std::vector<double> x = kefImagingTest::randomValues(static_cast<size_t>(n), 0, 100, false, seed);
  std::vector<double> l(x.size());
  for (size_t i = 0; i < x.size(); i++) {
    if ((i / 3) % 2) x[i] += 60;  // stripes of three voxels
    l[i] = x[i] > 80 ? 1 : 0;
  }
  return {makeImage<float>(d, x), makeImage<short>(d, l)};
}

bool interior(const int* d, int64_t v) {
  const int64_t x = v % d[0], y = (v / d[0]) % d[1], z = v / (static_cast<int64_t>(d[0]) * d[1]);
  const bool zIn = d[2] == 1 ? z == 0 : (z >= 1 && z <= d[2] - 2);
  return x >= 1 && x <= d[0] - 2 && y >= 1 && y <= d[1] - 2 && zIn;
}

}  // namespace

TEST(MRFSegmentation, IncrementsAndWeights) {
  struct Case {
    int dims[3];
    float spacing[3];
    int64_t increments[6];
    float weights[6];
  } cases[] = {
      {{10, 20, 30}, {1, 2, 4}, {-1, 1, -10, 10, -200, 200}, {0.2857143f, 0.2857143f, 0.1428571f, 0.1428571f, 0.0714286f, 0.0714286f}},
      {{10, 20, 1}, {1, 1, 1}, {-1, 1, -10, 10, 0, 0}, {0.25f, 0.25f, 0.25f, 0.25f, 0, 0}},
      {{70000, 70000, 2}, {1, 1, 1}, {-1, 1, -70000, 70000, -4900000000LL, 4900000000LL}, {1 / 6.f, 1 / 6.f, 1 / 6.f, 1 / 6.f, 1 / 6.f, 1 / 6.f}},
  };
  for (const Case& c : cases) {
    int64_t inc[6];
    float w[6];
    Seg::computeMRFIncrementsAndWeights(c.dims, c.spacing, inc, w);
    for (int k = 0; k < 6; k++) {
      EXPECT_EQ(inc[k], c.increments[k]) << k;
      EXPECT_NEAR(w[k], c.weights[k], 1e-6) << k;
    }
  }
}

TEST(MRFSegmentation, WhichVoxelsChangeAndHowLongTheLoopsRun) {
  struct Case {
    const char* name;
    kefImagingTest::Dims dims;
    float smoothness;
    int mrfiterations, internaliterations;
    bool changesSome;
    int masterLines, internalLines;  // printed "M a s t e r" and "M_iter=" lines
  } cases[] = {
      {"one_slice", {9, 8, 1, 1, 1}, 1.0f, 1, 1, true, 1, 1},
      {"volume", {8, 7, 6, 1, 1}, 1.0f, 1, 1, true, 1, 1},
      // Nothing is interior: every pass prints a changed share that is not a
      // number, and the loops run to their caps.
      {"two_slices", {8, 7, 2, 1, 1}, 1.0f, 3, 2, false, 3, 6},
      {"narrow_x", {2, 7, 6, 1, 1}, 1.0f, 2, 3, false, 2, 6},
      {"narrow_y", {7, 2, 1, 1, 1}, 1.0f, 2, 3, false, 2, 6},
      // Below 0.001 a relabelling step makes one pass whatever is asked.
      {"tiny_smoothness", {8, 7, 6, 1, 1}, 0.0005f, 1, 4, true, 1, 1},
      {"no_master_iterations", {8, 7, 6, 1, 1}, 1.0f, 0, 4, false, 0, 0},
      // A multi-volume label image: only the first volume's labels change.
      {"two_frames", {8, 7, 6, 2, 1}, 1.0f, 1, 1, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Volume v = noisyVolume(c.dims);
    const std::vector<double> before = kefImagingTest::valuesOf(*v.labels);
    std::srand(11);
    float p = -1;
    const std::string out = kefTest::capture([&] {
                              p = Seg::doMRFSegmentation<float>(v.image.get(), v.labels.get(), c.smoothness, 25.0f,
                                                                0.0f, c.mrfiterations, c.internaliterations, 0, 0);
                            }).out;
    const std::vector<double> after = kefImagingTest::valuesOf(*v.labels);
    const int* d = v.image->getDimensions();
    const int64_t N = static_cast<int64_t>(d[0]) * d[1] * d[2];
    int changed = 0;
    for (size_t i = 0; i < after.size(); i++) {
      if (after[i] == before[i]) continue;
      changed++;
      EXPECT_TRUE(static_cast<int64_t>(i) < N && interior(d, static_cast<int64_t>(i))) << "voxel " << i;
    }
    EXPECT_EQ(changed > 0, c.changesSome);
    EXPECT_EQ(count(out, "M a s t e r  I t e r a t i o n :"), c.masterLines);
    EXPECT_EQ(count(out, "M_iter="), c.internalLines);
    EXPECT_EQ(count(out, "E-Result"), c.masterLines + 1);
    if (!c.changesSome && c.masterLines > 0) EXPECT_NE(out.find("nan%"), std::string::npos);
    if (c.mrfiterations == 0) EXPECT_EQ(p, 0.0f);
  }
}

TEST(MRFSegmentation, TiesEmptiedClassesAndTheVarianceFloor) {
  int64_t inc[6];
  float w[6];
  const int d3[3] = {3, 3, 3};
  const float s3[3] = {1, 1, 1};
  Seg::computeMRFIncrementsAndWeights(d3, s3, inc, w);
  // Voxel 13 is the centre of a 3x3x3 cube; 5 lies halfway between the means.
  std::vector<short> labels(27, 0);
  std::vector<float> intensities(27, 5.0f);
  const std::vector<float> means = {0, 10}, variances = {4, 4};
  EXPECT_EQ(Seg::doHardClassification<float>(labels.data(), intensities.data(), 13, means, variances, 0, 0, inc, w, 0), 0);
  labels[13] = 1;
  EXPECT_EQ(Seg::doHardClassification<float>(labels.data(), intensities.data(), 13, means, variances, 0, 0, inc, w, 0), 1);
  EXPECT_EQ(labels[13], 0);  // equal costs: the lower class

  // Class 2 holds no voxel: mean 0, variance 1; equal voxels: variance 1.
  auto image = makeImage<unsigned char>({3, 3, 3, 1, 1}, std::vector<double>(27, 40));
  auto map = makeImage<short>({3, 3, 3, 1, 1}, std::vector<double>(27, 1));
  std::vector<float> m(3, -1), v(3, -1), n(3, -1);
  kefTest::capture([&] { Seg::doExpectationStep<unsigned char>(map.get(), image.get(), m, v, n); });
  EXPECT_EQ(m, (std::vector<float>{0, 40, 0}));
  EXPECT_EQ(v, (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(n, (std::vector<float>{0, 27, 0}));
}

TEST(MRFSegmentation, RefusedPreconditionsLeaveTheLabels) {
  Volume v = noisyVolume({6, 6, 6, 1, 1});
  v.labels->getData()[100] = -1;
  const std::vector<double> before = kefImagingTest::valuesOf(*v.labels);
  kefTest::capture([&] { Seg::doMRFSegmentation<float>(v.image.get(), v.labels.get(), 1, 25, 0, 4, 4, 0, 0); });
  EXPECT_EQ(kefImagingTest::valuesOf(*v.labels), before);

  auto small = makeImage<short>({6, 6, 5, 1, 1}, std::vector<double>(180, 1));
  std::string out = kefTest::capture([&] { Seg::doMRFSegmentation<float>(v.image.get(), small.get(), 1, 25, 0, 4, 4, 0, 0); }).out;
  EXPECT_EQ(out, "");
  EXPECT_EQ(kefImagingTest::valuesOf(*small), std::vector<double>(180, 1));
}

TEST(MRFSegmentation, HalfSweepsDoNotDependOnTheVisitingOrder) {
  for (const kefImagingTest::Dims& d : {kefImagingTest::Dims{9, 8, 7, 1, 1}, kefImagingTest::Dims{9, 8, 1, 1, 1}}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      Volume v = noisyVolume(d, seed);
      auto copy = makeImage<short>(d, kefImagingTest::valuesOf(*v.labels));
      const std::vector<float> means = {40, 110}, variances = {900, 900};
      std::srand(seed);
      const std::string out = kefTest::capture([&] {
                                Seg::doMaximizationStep<float>(v.labels.get(), v.image.get(), 25, means, variances,
                                                               -1, 1.5f, 1, 0);
                              }).out;
      const size_t at = out.find("order=");
      ASSERT_NE(at, std::string::npos);
      const int order = out[at + 6] - '0';
      // The same two half-sweeps, each visited backwards.
      int64_t inc[6];
      float w[6];
      Seg::computeMRFIncrementsAndWeights(d.data(), v.image->getSpacing(), inc, w);
      const int64_t N = static_cast<int64_t>(d[0]) * d[1] * d[2];
      for (int colour : {1 - order, order})
        for (int64_t i = N - 1; i >= 0; i--) {
          if (!interior(d.data(), i)) continue;
          const int64_t x = i % d[0], y = (i / d[0]) % d[1], z = i / (d[0] * d[1]);
          const int c = static_cast<int>(d[2] == 1 ? (x + y + 1) % 2 : (x + y + z) % 2);
          if (c == colour)
            Seg::doHardClassification<float>(copy->getData(), v.image->getData(), i, means, variances, 25, 1.5f, inc,
                                             w, 0);
        }
      EXPECT_EQ(kefImagingTest::valuesOf(*copy), kefImagingTest::valuesOf(*v.labels)) << "seed " << seed;
    }
  }
}

// A NaN or infinite voxel takes no part: the class statistics are those of
// the other voxels (as when its label names no class), it keeps its label
// however unlike its neighbours, and no class mean is poisoned.
template <class T>
void checkNonFiniteVoxel(T bad) {
  const kefImagingTest::Dims d = {8, 7, 6, 1, 1};
  const int64_t at = 3 + 8 * (3 + 7 * 2);  // an interior voxel
  Volume clean = noisyVolume(d);
  std::vector<double> x = kefImagingTest::valuesOf(*clean.image);
  x[at] = static_cast<double>(bad);
  auto image = makeImage<T>(d, x);
  auto labels = makeImage<short>(d, kefImagingTest::valuesOf(*clean.labels));

  std::vector<float> m(2), v(2), n(2), mRef(2), vRef(2), nRef(2);
  auto skipped = makeImage<short>(d, kefImagingTest::valuesOf(*clean.labels));
  skipped->getData()[at] = 2;  // names no class of two
  auto cleanT = makeImage<T>(d, kefImagingTest::valuesOf(*clean.image));
  kefTest::capture([&] {
    Seg::doExpectationStep<T>(labels.get(), image.get(), m, v, n);
    Seg::doExpectationStep<T>(skipped.get(), cleanT.get(), mRef, vRef, nRef);
  });
  EXPECT_EQ(m, mRef);
  EXPECT_EQ(v, vRef);
  EXPECT_EQ(n, nRef);

  // Every neighbour holds the other class and smoothness is large.
  int64_t inc[6];
  float w[6];
  Seg::computeMRFIncrementsAndWeights(d.data(), image->getSpacing(), inc, w);
  short* l = labels->getData();
  const short own = l[at];
  for (int k = 0; k < 6; k++) l[at + inc[k]] = static_cast<short>(1 - own);
  EXPECT_EQ(Seg::doHardClassification<T>(l, image->getData(), at, {40, 110}, {900, 900}, 25, 10, inc, w, 0), 0);
  EXPECT_EQ(l[at], own);

  auto fresh = makeImage<short>(d, kefImagingTest::valuesOf(*clean.labels));
  std::srand(5);
  const std::string out = kefTest::capture([&] {
                            Seg::doMRFSegmentation<T>(image.get(), fresh.get(), 1, 25, 0, 3, 3, 0, 0);
                          }).out;
  EXPECT_EQ(fresh->getData()[at], own);
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
  EXPECT_EQ(out.find("inf"), std::string::npos) << out;
}

TEST(MRFSegmentation, VoxelsThatAreNotNumbersTakeNoPart) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(bad);
    checkNonFiniteVoxel<float>(static_cast<float>(bad));
    checkNonFiniteVoxel<double>(bad);
  }
}
