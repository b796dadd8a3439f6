// Objectmap regularization: the documented cases as a table, and the
// candidate shortcut of objectmap mode against a plain scan over every
// label on random maps.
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

// Runs the regularization with its printing captured. The input map is const, so the labels come
// back in a new image that the caller owns. When out is given, its old text is replaced, so one
// string can serve several calls in turn.
std::unique_ptr<kefSimpleImage<short>> regularize(const kefSimpleImage<short>& map, float smoothness, int iterations,
                                                  std::string* out = nullptr, float convergence = 0.2f) {
  std::unique_ptr<kefSimpleImage<short>> result;
  const std::string text = kefTest::capture([&] {
                             result = Seg::doObjectMapRegularization(&map, smoothness, convergence, iterations, 4);
                           }).out;
  if (out) *out = text;
  return result;
}

// A 5x5x5 map of label L with the centre voxel K.
std::unique_ptr<kefSimpleImage<short>> islandMap(int L, int K, const kefImagingTest::Spacing& s = {1, 1, 1, 1, 1}) {
  // In a 5x5x5 cube the centre (2, 2, 2) has index 2 + 5 * (2 + 5 * 2) = 62, and all six of its
  // neighbours hold L.
  std::vector<double> v(125, L);
  v[62] = K;
  return makeImage<short>({5, 5, 5, 1, 1}, v, s);
}

}  // namespace

// At the centre, label L agrees with every neighbour but not with the input, so it costs 1; K
// agrees with the input only and costs the smoothness. With 3 around 7, smoothness 1.5 gives 1
// against 1.5 and the region wins, 0.5 keeps the island, and 1.0 ties, which goes to the lower
// label. A negative K is no candidate: every label then pays the 1 for differing from the input,
// so smoothing picks L, and without smoothing all tie and 0 wins.
TEST(ObjectmapRegularization, DocumentedCases) {
  struct Case {
    const char* name;
    int L, K;
    float smoothness;
    int centre;
  } islands[] = {
      {"smooth_above_one_takes_the_region", 3, 7, 1.5f, 3},
      {"smooth_below_one_keeps_the_island", 3, 7, 0.5f, 7},
      {"smooth_one_ties_to_the_lower", 3, 7, 1.0f, 3},
      {"smooth_one_ties_to_the_lower_island", 7, 3, 1.0f, 3},
      {"negative_island_follows_the_region", 4, -2, 0.5f, 4},
      {"negative_island_without_smoothing", 4, -2, 0.0f, 0},
      {"negative_smoothness_as_zero", 4, -2, -3.0f, 0},
  };
  for (const Case& c : islands) {
    SCOPED_TRACE(c.name);
    auto map = islandMap(c.L, c.K);
    auto result = regularize(*map, c.smoothness, 1);
    EXPECT_EQ(result->getData()[62], c.centre);
    // The other voxels must stay: those beside the island still have five neighbours of label L
    // and an input of L.
    for (int i = 0; i < 125; i++)
      if (i != 62) ASSERT_EQ(result->getData()[i], c.L) << i;
  }

  // Everything else as it came: iterations 0, an all-background map (n = 2),
  // a border voxel with a negative label, two slices.
  std::string out;
  auto background = makeImage<short>({5, 5, 5, 1, 1}, std::vector<double>(125, 0));
  EXPECT_EQ(kefImagingTest::valuesOf(*regularize(*background, 2, 8, &out)), std::vector<double>(125, 0));
  EXPECT_NE(out.find("Input Range=0:0\n\n___________________________\n----- Beginning Objectmap Regularization: 2, smoothnes=2"),
            std::string::npos)
      << out;
  std::vector<double> ragged = kefImagingTest::randomValues(125, -1, 6, true, 5);
  ragged[0] = -1;
  // The 5 fixes the largest label, so the printed class count must be 6.
  ragged[1] = 5;
  auto raggedMap = makeImage<short>({5, 5, 5, 1, 1}, ragged);
  EXPECT_EQ(kefImagingTest::valuesOf(*regularize(*raggedMap, 2, 0, &out)), ragged);
  EXPECT_NE(out.find("Beginning Objectmap Regularization: 6,"), std::string::npos);
  EXPECT_EQ(out.find("M a s t e r"), std::string::npos);
  // With two slices no voxel has a neighbour on both sides in z, so none may be relabelled even at
  // smoothness 2.
  auto twoSlices = makeImage<short>({6, 6, 2, 1, 1}, kefImagingTest::randomValues(72, 0, 4, true, 6));
  EXPECT_EQ(kefImagingTest::valuesOf(*regularize(*twoSlices, 2, 3)), kefImagingTest::valuesOf(*twoSlices));

  // A single slice is regularized in plane.
  std::vector<double> plane(25, 2);
  // Index 12 is the centre (2, 2) of the slice. Its four in-plane neighbours share the whole
  // weight, so 9 costs 1.5 and 2 costs 1.
  plane[12] = 9;
  auto slice = makeImage<short>({5, 5, 1, 1, 1}, plane);
  EXPECT_EQ(regularize(*slice, 1.5f, 1)->getData()[12], 2);

  // Two frames: the result is frame 0 alone, regularized.
  std::vector<double> frames(250, 3);
  frames[62] = 7;
  // The second frame's centre differs from both labels of the first, so a result taken from the
  // wrong frame would show.
  frames[125 + 62] = 1;
  auto multi = makeImage<short>({5, 5, 5, 2, 1}, frames, {2, 2, 2, 1, 1});
  auto one = regularize(*multi, 1.5f, 2);
  EXPECT_EQ(one->getDimensions()[3], 1);
  EXPECT_EQ(one->getLength(), 125);
  EXPECT_FLOAT_EQ(one->getSpacing()[0], 2);
  EXPECT_EQ(one->getData()[62], 3);
  EXPECT_EQ(one->getName(), "simpleimage");

  // No voxels: range -1:-2 and a result without voxels.
  auto empty = makeImage<short>({0, 3, 3, 1, 1}, {});
  auto none = regularize(*empty, 2, 8, &out);
  EXPECT_EQ(none->getLength(), 0);
  EXPECT_NE(out.find("Input Range=-1:-2\n"), std::string::npos) << out;
}

TEST(ObjectmapRegularization, ReferenceFollowsTheLabelsUntilTheLastButOneIteration) {
  // With smoothness 2 a ragged map keeps changing; the reference is copied
  // only while i + 1 < iterations, so iterations 2 compares both master
  // iterations with the input, like two M-steps against one reference.
  const std::vector<double> ragged = kefImagingTest::randomValues(8 * 8 * 8, 0, 4, true, 9);
  auto map = makeImage<short>({8, 8, 8, 1, 1}, ragged);
  std::srand(5);
  // A convergence of -1 lies below any share of changed voxels, so it is no reason to stop before
  // the second iteration.
  auto twice = regularize(*map, 2, 2, nullptr, -1);
  // The same seed gives both runs the same random half-sweep orders. It is set once, before both
  // steps, because the second step must go on with the sequence as the second master iteration
  // does.
  std::srand(5);
  auto reference = makeImage<short>({8, 8, 8, 1, 1}, ragged);
  auto labels = makeImage<short>({8, 8, 8, 1, 1}, ragged);
  // The vectors' size gives the number of labels, 0 to 3; their zeros do not matter, since the
  // cost in this mode uses no mean or variance.
  const std::vector<float> classes(4, 0);
  kefTest::capture([&] {
    for (int i = 0; i < 2; i++)
      Seg::doMaximizationStep<short>(labels.get(), reference.get(), 0, classes, classes, -1, 2, 4, 1);
  });
  EXPECT_EQ(kefImagingTest::valuesOf(*twice), kefImagingTest::valuesOf(*labels));
}

namespace {

// The plain rule: every label 0 .. n-1 in increasing order, the first
// strictly lowest cost wins.
int scanAllLabels(const short* labels, int64_t v, int n, float reference, float smoothness, const int64_t* inc,
                  const float* w) {
  // The weights sum to 1, so a label costs between 0 and smoothness for its neighbours, plus 1 if
  // it differs from the reference. Labels are read as they stand now, including changes made
  // earlier in the sweep. In a single slice the two z increments are 0 with weight 0, so comparing
  // the voxel with itself adds nothing.
  int best = 0;
  float bestCost = 0;
  for (int c = 0; c < n; c++) {
    float m = 0;
    if (smoothness > 0)
      for (int k = 0; k < 6; k++)
        if (labels[v + inc[k]] != c) m += w[k];
    float cost = smoothness > 0 ? smoothness * m : 0.0f;
    if (std::fabs(static_cast<double>(static_cast<float>(c) - reference)) > 0.0001) cost += 1.0f;
    // Label 0 sets the first cost, and the strict comparison leaves a tie with the lower label.
    if (c == 0 || cost < bestCost) {
      bestCost = cost;
      best = c;
    }
  }
  return best;
}

}  // namespace

// Labels held by no neighbour and not by the reference all cost smoothness + 1, so only the lowest
// of them can matter. It does when the reference and all neighbours are negative: then 0 must win.
TEST(ObjectmapRegularization, CandidateShortcutEqualsAFullScan) {
  std::mt19937 generator(42);
  const kefImagingTest::Dims shapes[] = {{9, 8, 7, 1, 1}, {12, 10, 1, 1, 1}, {6, 7, 8, 1, 1}};
  const kefImagingTest::Spacing spacings[] = {{1, 1, 1, 1, 1}, {1, 2, 0.5f, 1, 1}};
  int checked = 0;
  for (int n : {2, 3, 7, 40, 300})
    for (const auto& d : shapes)
      for (const auto& s : spacings)
        for (float smoothness : {-1.0f, 0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.5f}) {
          const int64_t N = static_cast<int64_t>(d[0]) * d[1] * d[2];
          // Patches of a few labels with scattered others (a few negative),
          // so that neighbours often agree and sometimes all differ.
          std::vector<double> values(N);
          std::uniform_int_distribution<int> label(0, n - 1), patch(0, 3), pick(0, 9);
          const int palette[4] = {label(generator), label(generator), label(generator), label(generator)};
          for (int64_t i = 0; i < N; i++) {
            const int r = pick(generator);
            // Six in ten voxels take a palette label in runs of five, three in ten any label, and
            // one in ten a negative label from -1 to -4.
            values[i] = r < 6 ? palette[(i / 5) % 4] : (r < 9 ? label(generator) : -1 - patch(generator));
          }
          values[N / 2] = n - 1;  // n is the largest label + 1
          // The step relabels the first image in place and the scan the third; the second keeps
          // the input as the reference for both.
          auto labels = makeImage<short>(d, values, s);
          auto reference = makeImage<short>(d, values, s);
          auto scanned = makeImage<short>(d, values, s);
          const std::vector<float> classes(n, 0);
          std::srand(static_cast<unsigned>(checked + 1));
          const std::string out = kefTest::capture([&] {
                                    Seg::doMaximizationStep<short>(labels.get(), reference.get(), 0, classes, classes,
                                                                   -1, smoothness, 1, 1);
                                  }).out;
          // The half-sweep order is drawn at random inside the step, so the scan has to read it
          // from the printed text.
          const int order = out[out.find("order=") + 6] - '0';
          int64_t inc[6];
          float w[6];
          Seg::computeMRFIncrementsAndWeights(d.data(), s.data(), inc, w);
          short* l = scanned->getData();
          // Voxels of one colour are never neighbours, so their order within a half-sweep is free.
          // The two colours cannot be swapped, because the second half-sweep sees the labels
          // written by the first.
          for (int colour : {1 - order, order})
            for (int64_t z = d[2] == 1 ? 0 : 1; z <= (d[2] == 1 ? 0 : d[2] - 2); z++)
              for (int64_t y = 1; y <= d[1] - 2; y++)
                for (int64_t x = 1; x <= d[0] - 2; x++) {
                  if ((d[2] == 1 ? (x + y + 1) : (x + y + z)) % 2 != colour) continue;
                  const int64_t v = x + d[0] * (y + d[1] * z);
                  l[v] = static_cast<short>(scanAllLabels(l, v, n, reference->getData()[v], smoothness, inc, w));
                }
          ASSERT_EQ(kefImagingTest::valuesOf(*labels), kefImagingTest::valuesOf(*scanned))
              << "n=" << n << " dims " << d[0] << "x" << d[1] << "x" << d[2] << " smoothness " << smoothness;
          checked++;
        }
  // Guards against a loop that silently skips combinations: all 210 must have been compared.
  EXPECT_EQ(checked, 5 * 3 * 2 * 7);
}
