#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "analysis/kefIndividualizedParcellation.h"
#include "analysis/kefParcellationDetail.h"
#include "analysis/kefParcellationReference.h"
#include "common/kefTestUtil.h"
#include "imaging/kefImagingTestUtil.h"

namespace {

using kefImagingTest::Dims;
using kefImagingTest::makeImage;
using kefImagingTest::valuesOf;
using Parcellation = int (*)(kefSimpleImage<float>*, kefSimpleImage<short>*, kefSimpleImage<short>*, int);

struct Variant {
  const char* name;
  Parcellation run;
  bool single;
};
const Variant kVariants[] = {
    {"double", &kefIndividualizedParcellation::runIndividualizedParcellation, false},
    {"float", &kefIndividualizedParcellation::runIndividualizedParcellationFloat, true},
};

struct ParcRun {
  int result = -1;
  std::vector<double> output;
  kefTest::Output printed;
};

// Runs one variant on fresh images; the output starts as junk, which the
// run must clear.
ParcRun parcellate(const Variant& variant, const Dims& fmriDims, const std::vector<double>& fmri,
               const Dims& groupDims, const std::vector<double>& labels, int K, int outFrames = 5,
               const kefImagingTest::Spacing& fmriSpacing = {1, 1, 1, 1, 1}) {
  auto image = makeImage<float>(fmriDims, fmri, fmriSpacing);
  auto group = makeImage<short>(groupDims, labels);
  auto output = makeImage<short>({groupDims[0], groupDims[1], groupDims[2], outFrames, 1},
                                 std::vector<double>(1, -7.0));
  std::fill(output->getData(), output->getData() + output->getLength(), short(-7));
  ParcRun run;
  run.printed = kefTest::capture([&] { run.result = variant.run(image.get(), group.get(), output.get(), K); });
  run.output = valuesOf(*output);
  return run;
}

std::vector<double> frame(const std::vector<double>& output, int f, size_t N) {
  return std::vector<double>(output.begin() + f * N, output.begin() + (f + 1) * N);
}

// ---- Agreement with the numpy implementation ---------------------------

struct RandomCase {
  const char* name;
  int X, Y, Z, T, K;
  double zeroFraction;  // voxels outside the parcellation
  unsigned seed;
};

std::vector<double> randomLabels(const RandomCase& c) {
  const size_t N = static_cast<size_t>(c.X) * c.Y * c.Z;
  std::vector<double> u = kefImagingTest::randomValues(N, 0.0, 1.0, false, c.seed);
  std::vector<double> labels(N);
  // Parcels as slabs along x with a ragged border, and holes.
  for (size_t v = 0; v < N; v++) {
    const int x = static_cast<int>(v % c.X);
    const int k = std::min(c.K - 1, static_cast<int>((x + 2.0 * u[v]) * c.K / (c.X + 2.0)));
    labels[v] = u[(v * 7) % N] < c.zeroFraction ? 0 : k + 1;
  }
  for (int k = 0; k < c.K; k++) labels[(k * 131) % N] = k + 1;  // every label present
  return labels;
}

TEST(IndividualizedParcellation, AgreesWithNumpyImplementation) {
  QV_REQUIRE_PYTHON();
  const RandomCase cases[] = {
      {"8x6x4, 20 frames, 5 parcels", 8, 6, 4, 20, 5, 0.15, 3},
      {"5x7x3, 12 frames, 6 parcels, many holes", 5, 7, 3, 12, 6, 0.45, 8},
      {"9x4x1, single slice", 9, 4, 1, 15, 3, 0.1, 21},
      // Within-parcel distances go panel by panel beyond 2048 members.
      {"60x50x1, one parcel of 2700 members", 60, 50, 1, 5, 1, 0.1, 4},
  };
  for (const RandomCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t N = static_cast<size_t>(c.X) * c.Y * c.Z;
    const std::vector<double> labels = randomLabels(c);
    std::vector<double> fmri = kefImagingTest::randomValues(N * c.T, 0.0, 100.0, false, c.seed + 1);
    for (size_t i = 0; i < fmri.size(); i++) fmri[i] = static_cast<float>(fmri[i]);
    const kefParcellationTest::Reference reference =
        kefParcellationTest::referenceParcellation(fmri, labels, c.X, c.Y, c.Z, c.K, 5);
    for (const Variant& variant : kVariants) {
      SCOPED_TRACE(variant.name);
      ParcRun run = parcellate(variant, {c.X, c.Y, c.Z, c.T, 1}, fmri, {c.X, c.Y, c.Z, 1, 1}, labels, c.K);
      ASSERT_EQ(run.result, 1) << run.printed.err;
      EXPECT_EQ(run.printed.err, "");
      const std::vector<double>& ref = reference.of(variant.single);
      ASSERT_EQ(ref.size(), 5 * N);
      for (int f = 0; f < 5; f++) EXPECT_EQ(frame(run.output, f, N), frame(ref, f, N)) << "frame " << f;
    }
  }
}

TEST(IndividualizedParcellation, ProgressLines) {
  const std::vector<double> labels = {1, 2, 0, 1, 2, 2};
  const std::vector<double> fmri = {1, 2, 3, 4, 5, 6, 2, 1, 4, 3, 6, 5, 0, 3, 1, 1, 2, 9};
  const std::string common =
      "++++ \t fMRI Image dim = 3,2,1  3\n"
      "++++ \t Group Parcellation Image dim2 = 3,2,1  1\n"
      "++++ \t number of frames is 3\n"
      "++++ \t number of voxels is 3x2x1 = 6\n"
      "++++ \t number of exemplars is 2\n"
      "++++ COPYING DATA TO EIGEN MATRIX & VECTOR\n"
      "++++ \t number of non-zero voxels n = 5\n"
      "++++ NORMALIZATION ONTO UNIT SPHERE (ALL NORM=1)\n"
      "++++ FINDING VOXELS:\n"
      "++++ SQUARED DISTANCES\n"
      "++++ AUXILIARY DISTANCES\n"
      "++++ EXEMPLAR IDENTIFICATION\n";
  ParcRun d = parcellate(kVariants[0], {3, 2, 1, 3, 1}, fmri, {3, 2, 1, 1, 1}, labels, 2);
  EXPECT_EQ(d.printed.out, "++++ Beginning Indiv Parc (Varlen et al 2019) \n" + common +
                               "++++ FINAL STEP: ASSIGNING VOXELS TO EXEMPLARS (double)\n");
  ParcRun f = parcellate(kVariants[1], {3, 2, 1, 3, 1}, fmri, {3, 2, 1, 1, 1}, labels, 2);
  EXPECT_EQ(f.printed.out, "++++ Beginning (FLOAT) Indiv Parc (Varlen et al 2019) \n" + common +
                               "++++ FINAL STEP: ASSIGNING VOXELS TO EXEMPLARS (float)\n");
  EXPECT_EQ(d.output, f.output);
}

// ---- Exact fixtures -------------------------------------------------------
//
// Series of four frames with entries +-1/2: every column has norm 1 and the
// distances 0..4 are exact, so ties are real ties. Each fixture lists the
// negation of its columns in a walled-off parcel of its own, which makes the
// mean over voxels exactly 0.

using Series = std::array<double, 4>;
const Series P = {.5, .5, .5, .5}, Q = {.5, .5, -.5, -.5}, C = {.5, .5, .5, -.5}, R = {.5, -.5, .5, -.5};
const Series Zero = {0, 0, 0, 0};

Series negated(const Series& s) { return {-s[0], -s[1], -s[2], -s[3]}; }

struct LineFixture {
  std::vector<Series> series;  // one voxel each, along x
  std::vector<double> labels;
};

std::vector<double> frames(const LineFixture& line) {
  const size_t N = line.series.size();
  std::vector<double> v(4 * N);
  for (size_t i = 0; i < N; i++)
    for (int t = 0; t < 4; t++) v[t * N + i] = line.series[i][t];
  return v;
}

TEST(IndividualizedParcellation, TiesOfGainsAndOfQueueFronts) {
  // x: 0 P(1) | 1 C(3) | 2 Q(2) | 3 wall | 4 R(3) | 5 R(3) | 6 wall | 7-11 the
  // negations (4). C is as close to P as to Q: exemplars 0 and 1 reach it
  // with equal fronts and the lower one, parcel 1, claims it. In parcel 3
  // the two R voxels have exactly equal gains: the earlier, x = 4, is the
  // exemplar.
  LineFixture line{{P, C, Q, Zero, R, R, Zero, negated(P), negated(C), negated(Q), negated(R), negated(R)},
                   {1, 3, 2, 0, 3, 3, 0, 4, 4, 4, 4, 4}};
  for (const Variant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    ParcRun run = parcellate(variant, {12, 1, 1, 4, 1}, frames(line), {12, 1, 1, 1, 1}, line.labels, 4);
    ASSERT_EQ(run.result, 1) << run.printed.err;
    EXPECT_EQ(frame(run.output, 0, 12), (std::vector<double>{1, 1, 2, 0, 3, 3, 0, 4, 4, 4, 4, 4}));
    // Parcel 4's exemplar is -C (smallest total distance 4).
    EXPECT_EQ(frame(run.output, 1, 12), (std::vector<double>{1, 0, 2, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(frame(run.output, 2, 12), (std::vector<double>{0, 0, 2, 0, 4, 0, 0, 0, 8, 0, 0, 0}));
  }
}

TEST(IndividualizedParcellation, NeighboursAcrossRowEndsAndUnreachableVoxels) {
  struct Case {
    const char* name;
    Dims dims;
    std::vector<double> labels;
    std::vector<Series> series;
    std::vector<double> expected;
  } cases[] = {
      // 3 x 2: voxel 2 ends row 0 and voxel 3 starts row 1; the step +1
      // joins them although they are not face neighbours.
      {"row end", {3, 2, 1, 4, 1}, {0, 0, 1, 1, 0, 0}, {Zero, Zero, P, negated(P), Zero, Zero},
       {0, 0, 1, 1, 0, 0}},
      // 2 x 2 x 2: the last voxel of slice 0 and the first of slice 1.
      {"slice end", {2, 2, 2, 4, 1}, {0, 0, 0, 1, 1, 0, 0, 0},
       {Zero, Zero, Zero, P, negated(P), Zero, Zero, Zero}, {0, 0, 0, 1, 1, 0, 0, 0}},
      // A wall between the exemplar (x = 0, the earlier of two equal
      // gains) and the other member: no chain of steps reaches it.
      {"unreachable", {3, 1, 1, 4, 1}, {1, 0, 1}, {P, Zero, negated(P)}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineFixture fixture{c.series, c.labels};
    const Dims groupDims = {c.dims[0], c.dims[1], c.dims[2], 1, 1};
    for (const Variant& variant : kVariants) {
      ParcRun run = parcellate(variant, c.dims, frames(fixture), groupDims, c.labels, 1);
      ASSERT_EQ(run.result, 1) << run.printed.err;
      EXPECT_EQ(frame(run.output, 0, c.labels.size()), c.expected) << variant.name;
    }
  }
}

TEST(IndividualizedParcellation, ZeroColumnStaysZeroAndIsParcellated) {
  // P, a series equal to the mean, -P: the middle column is 0 after
  // centring. It is the exemplar (total distance 2 against 5) and claims
  // both neighbours at distance 1.
  LineFixture line{{P, Zero, negated(P)}, {1, 1, 1}};
  for (const Variant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    ParcRun run = parcellate(variant, {3, 1, 1, 4, 1}, frames(line), {3, 1, 1, 1, 1}, line.labels, 1);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(frame(run.output, 0, 3), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(frame(run.output, 1, 3), (std::vector<double>{0, 1, 0}));
  }
}

TEST(IndividualizedParcellation, ExemplarFramesFitTheOutput) {
  // The exemplar of parcel 2 is voxel 5 = (1, 0, 1) on a 2 x 2 x 2 grid;
  // its region also takes voxel 4 of parcel 1 (distance 2 against 4).
  LineFixture grid{{P, Zero, Zero, Zero, negated(P), Q, negated(Q), Zero}, {1, 0, 0, 0, 1, 2, 2, 0}};
  struct Case {
    int frames;
    std::vector<std::vector<double>> expected;  // frames 1.. at voxels 0 and 5
  } cases[] = {
      {1, {}},
      {2, {{1, 2}}},
      {3, {{1, 2}, {0, 1}}},
      {4, {{1, 2}, {0, 1}, {0, 0}}},
      {5, {{1, 2}, {0, 1}, {0, 0}, {0, 1}}},
      {7, {{1, 2}, {0, 1}, {0, 0}, {0, 1}, {0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("frames " + std::to_string(c.frames));
    ParcRun run = parcellate(kVariants[0], {2, 2, 2, 4, 1}, frames(grid), {2, 2, 2, 1, 1}, grid.labels, 2, c.frames);
    ASSERT_EQ(run.result, 1);
    ASSERT_EQ(run.output.size(), 8u * c.frames);
    EXPECT_EQ(frame(run.output, 0, 8), (std::vector<double>{1, 0, 0, 0, 2, 2, 2, 0}));
    for (int f = 1; f < c.frames; f++) {
      std::vector<double> expected(8, 0.0);
      expected[0] = c.expected[f - 1][0];
      expected[5] = c.expected[f - 1][1];
      EXPECT_EQ(frame(run.output, f, 8), expected) << "frame " << f;
    }
  }
}

// ---- Labels, checks and refusals -------------------------------------------

TEST(IndividualizedParcellation, LabelMissingFromTheFirstVolumeIsSkipped) {
  QV_REQUIRE_PYTHON();
  // Label 3 of 4 occurs only in the second frame of the group image.
  const RandomCase c{"", 6, 5, 2, 10, 4, 0.1, 5};
  const size_t N = 60;
  std::vector<double> labels = randomLabels(c);
  for (double& l : labels)
    if (l == 3) l = 2;
  std::vector<double> twoFrames = labels;
  twoFrames.resize(2 * N, 0.0);
  twoFrames[N + 17] = 3;
  twoFrames[N + 18] = 4;
  std::vector<double> fmri = kefImagingTest::randomValues(N * c.T, -5.0, 5.0, false, 9);
  for (double& v : fmri) v = static_cast<float>(v);
  const kefParcellationTest::Reference reference =
      kefParcellationTest::referenceParcellation(fmri, twoFrames, 6, 5, 2, 4, 5);
  for (const Variant& variant : kVariants) {
    SCOPED_TRACE(variant.name);
    ParcRun run = parcellate(variant, {6, 5, 2, 10, 1}, fmri, {6, 5, 2, 2, 1}, twoFrames, 4);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.printed.err,
              "---- Parcel 3 has no voxel in the first volume of the group parcellation: skipped\n");
    const std::vector<double> out0 = frame(run.output, 0, N);
    EXPECT_EQ(std::count(out0.begin(), out0.end(), 3.0), 0);
    const std::vector<double>& ref = reference.of(variant.single);
    ASSERT_EQ(ref.size(), 5 * N);
    for (int f = 0; f < 5; f++) EXPECT_EQ(frame(run.output, f, N), frame(ref, f, N)) << "frame " << f;
  }
}

TEST(IndividualizedParcellation, NoExemplarsGivesAnEmptyParcellation) {
  // K = 0 with a group image whose largest value is 0.
  for (const Variant& variant : kVariants) {
    ParcRun run = parcellate(variant, {2, 2, 1, 3, 1}, std::vector<double>(12, 1.0), {2, 2, 1, 1, 1}, {0, 0, -1, 0}, 0);
    EXPECT_EQ(run.result, 1) << variant.name;
    EXPECT_EQ(run.output, std::vector<double>(20, 0.0)) << variant.name;
  }
}

TEST(IndividualizedParcellation, RefusedInputsLeaveAClearedOutput) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<double> fmri(24, 1.0);
  for (size_t i = 0; i < fmri.size(); i++) fmri[i] = static_cast<double>((i * 7) % 5);
  std::vector<double> withNaN = fmri;
  withNaN[4 + 1] = nan;  // voxel 1, frame 1
  struct Case {
    const char* name;
    Dims fmriDims;
    std::vector<double> fmri;
    Dims groupDims;
    std::vector<double> labels;
    int K;
    const char* err;
  } cases[] = {
      {"other x and z", {4, 1, 1, 6, 1}, fmri, {3, 1, 2, 1, 1}, {1, 2, 1, 2, 1, 1}, 2,
       "---- Bad FMRI Input to runIndividualizedParcelllation sum = 2 > 0 \n"},
      {"largest label above K", {4, 1, 1, 6, 1}, fmri, {4, 1, 1, 1, 1}, {1, 2, 3, 1}, 2,
       "---- Bad Group Parcellation Input to vtkkefIndividualizeParcellation pmax = 2range[1] = 3\n"},
      {"largest label in a later frame", {4, 1, 1, 6, 1}, fmri, {4, 1, 1, 2, 1}, {1, 2, 1, 2, 0, 0, 5, 0}, 2,
       "---- Bad Group Parcellation Input to vtkkefIndividualizeParcellation pmax = 2range[1] = 5\n"},
      {"no frames", {4, 1, 1, 0, 1}, {}, {4, 1, 1, 1, 1}, {1, 2, 1, 2}, 2, "0 frames"},
      {"negative K", {4, 1, 1, 6, 1}, fmri, {4, 1, 1, 1, 1}, {-2, -3, -2, -2}, -2, "exemplars -2"},
      {"labels only in a later frame", {4, 1, 1, 6, 1}, fmri, {4, 1, 1, 2, 1}, {0, 0, 0, 0, 1, 2, 0, 0}, 2,
       "no voxel of its first volume carries a label from 1 to 2"},
      {"NaN in a parcellated series", {4, 1, 1, 6, 1}, withNaN, {4, 1, 1, 1, 1}, {1, 2, 1, 2}, 2,
       "voxel 1 frame 1 is not a finite number"},
      {"fMRI without components", {4, 1, 1, 6, 0}, {}, {4, 1, 1, 1, 1}, {1, 2, 1, 2}, 2, "fMRI image holds fewer"},
      {"group without frames", {4, 1, 1, 6, 1}, fmri, {4, 1, 1, 0, 1}, {}, 0, "group parcellation holds fewer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Variant& variant : kVariants) {
      auto image = makeImage<float>(c.fmriDims, c.fmri);
      const std::vector<unsigned char> before(image->getRawData(), image->getRawData() + image->getRawSize());
      auto group = makeImage<short>(c.groupDims, c.labels);
      auto output = makeImage<short>({c.groupDims[0], c.groupDims[1], c.groupDims[2], 5, 1}, std::vector<double>(200, 9));
      ParcRun run;
      run.printed = kefTest::capture([&] { run.result = variant.run(image.get(), group.get(), output.get(), c.K); });
      EXPECT_EQ(run.result, 0) << variant.name;
      EXPECT_NE(run.printed.err.find(c.err), std::string::npos) << variant.name << ": " << run.printed.err;
      EXPECT_EQ(std::count(run.printed.err.begin(), run.printed.err.end(), '\n'), 1) << run.printed.err;
      EXPECT_EQ(valuesOf(*output), std::vector<double>(output->getLength(), 0.0)) << variant.name;
      ASSERT_EQ(image->getRawSize(), static_cast<int64_t>(before.size()));
      EXPECT_EQ(std::memcmp(image->getRawData(), before.data(), before.size()), 0)
          << variant.name << ": the fMRI image is unchanged";
    }
  }
}

TEST(IndividualizedParcellation, AcceptsOtherFrameCountsAndUnparcellatedNaN) {
  // The group image may have frames of its own; a NaN where no label is
  // positive is never read. Voxels 1 and 2 share one series, far from
  // voxel 0's: whichever of them is parcel 2's exemplar takes the other.
  LineFixture line{{P, Q, Q, Zero}, {1, 2, 2, 0}};
  std::vector<double> fmri = frames(line);
  fmri[3 + 4 * 2] = std::numeric_limits<double>::quiet_NaN();
  for (const Variant& variant : kVariants) {
    ParcRun run = parcellate(variant, {4, 1, 1, 4, 1}, fmri, {4, 1, 1, 3, 1}, {1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 1);
    EXPECT_EQ(run.result, 1) << variant.name << run.printed.err;
    EXPECT_EQ(frame(run.output, 0, 4), (std::vector<double>{1, 2, 2, 0})) << variant.name;
  }
}

TEST(IndividualizedParcellation, FloatVariantReleasesTheFmriVoxels) {
  // Linked in place: the caller's block is left alone, the object becomes
  // a one-voxel image of its own.
  auto source = makeImage<float>({3, 1, 1, 4, 1}, {1, 5, 2, 7, 3, 3, 0, 1, 4, 2, 2, 9});
  const std::vector<unsigned char> bytes(source->getRawData(), source->getRawData() + source->getRawSize());
  kefSimpleImage<float> linked("fmri");
  ASSERT_EQ(linked.linkIntoPointer(source->getRawData(), 0), 1);
  auto group = makeImage<short>({3, 1, 1, 1, 1}, {1, 1, 2});
  auto output = makeImage<short>({3, 1, 1, 1, 1}, {});
  int result = -1;
  kefTest::capture([&] {
    result = kefIndividualizedParcellation::runIndividualizedParcellationFloat(&linked, group.get(), output.get(), 2);
  });
  ASSERT_EQ(result, 1);
  EXPECT_EQ(std::vector<int>(linked.getDimensions(), linked.getDimensions() + 5), (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(linked.getLength(), 1);
  EXPECT_TRUE(linked.ownsData());
  EXPECT_NE(linked.getRawData(), source->getRawData());
  EXPECT_EQ(std::memcmp(bytes.data(), source->getRawData(), bytes.size()), 0);
  const std::vector<double> labels = valuesOf(*output);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), 0.0), 0) << "every voxel is reached";
}

// ---- Helpers ----------------------------------------------------------------

TEST(IndividualizedParcellationHelpers, CoordinatesOffsetsAndLists) {
  const int dims[3] = {7, 5, 3};
  struct Case {
    int64_t index;
    std::array<int, 3> xyz;
  } cases[] = {{0, {0, 0, 0}}, {6, {6, 0, 0}}, {7, {0, 1, 0}}, {34, {6, 4, 0}}, {35, {0, 0, 1}}, {104, {6, 4, 2}}};
  for (const Case& c : cases) {
    int xyz[3];
    EXPECT_EQ(kefIndividualizedParcellation::computeXYZ(c.index, dims, xyz), 1);
    EXPECT_EQ((std::array<int, 3>{xyz[0], xyz[1], xyz[2]}), c.xyz) << "index " << c.index;
  }
  // Beyond 2^24 voxels a float index is no longer exact; the integer one is.
  const int big[3] = {4096, 4096, 64};
  int xyz[3];
  kefIndividualizedParcellation::computeXYZ(int64_t(4096) * 4096 * 37 + 4096 * 5 + 4095, big, xyz);
  EXPECT_EQ((std::array<int, 3>{xyz[0], xyz[1], xyz[2]}), (std::array<int, 3>{4095, 5, 37}));

  int64_t offsets[6];
  EXPECT_EQ(kefIndividualizedParcellation::computeMRFIncrements(dims, offsets), 1);
  EXPECT_EQ(std::vector<int64_t>(offsets, offsets + 6), (std::vector<int64_t>{-35, -7, -1, 1, 7, 35}));

  EXPECT_TRUE(kefIndividualizedParcellation::ismember({4, 2, 9}, 9));
  EXPECT_FALSE(kefIndividualizedParcellation::ismember({4, 2, 9}, 3));
  EXPECT_FALSE(kefIndividualizedParcellation::ismember({}, 0));
  std::vector<bool> none, allTrue = {true, true}, someFalse = {true, false};
  EXPECT_FALSE(kefIndividualizedParcellation::isAnyFalse(none));
  EXPECT_FALSE(kefIndividualizedParcellation::isAnyFalse(allTrue));
  EXPECT_TRUE(kefIndividualizedParcellation::isAnyFalse(someFalse));
}

TEST(IndividualizedParcellationHelpers, WorkingSizesBeyondAnyIndexAreAnAllocationFailure) {
  using kefParcellationDetail::requireMatrixSize;
  EXPECT_NO_THROW(requireMatrixSize(1200, 200000, 8));
  EXPECT_NO_THROW(requireMatrixSize(0, int64_t(1) << 62, 8));
  EXPECT_THROW(requireMatrixSize(int64_t(1) << 32, int64_t(1) << 32, 8), std::bad_alloc);
  EXPECT_THROW(requireMatrixSize(int64_t(1) << 31, int64_t(1) << 30, 8), std::bad_alloc);
}

}  // namespace
