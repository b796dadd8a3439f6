/*
 * Checks two maps derived from per-voxel eigen systems: scalar invariants selected by a mode
 * number, and an RGB map of the principal direction. Each test describes its voxels as eigenvalue
 * and eigenvector lists, which are packed into one float image and passed through a thin wrapper
 * that records the return code together with the printed text. Expected values come from formulas
 * run in Python or from small cases worked by hand. Other tests cover masks, reused outputs and
 * refused inputs. Each test builds its own images, so none depends on the order in which they run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/kefDTIAlgorithms.h"
#include "analysis/kefDTITestUtil.h"
#include "common/kefTestUtil.h"

namespace {

using namespace kefDTITest;

// An eigen-system image (x, y, z, 3, 4) of one voxel row: eigenvalues
// ascending, eigenvector t of voxel i as the columns of vectors[i].
struct EigenVoxel {
  // values[t] belongs to vectors[t]. Index 2 therefore holds the largest eigenvalue and the
  // principal eigenvector, provided the caller lists the values in ascending order; nothing here
  // checks that.
  std::array<double, 3> values;
  std::array<std::array<double, 3>, 3> vectors;  // vectors[t] = (x, y, z)
};

// Packs the voxels along x into twelve volumes. Frame t selects the eigenvalue index, component 0
// holds the eigenvalues and components 1 to 3 hold the x, y and z parts of the eigenvectors.
std::unique_ptr<kefSimpleImage<float>> eigenImage(const std::vector<EigenVoxel>& voxels,
                                                  const Spacing& spacing = {1, 1, 1, 1, 1}) {
  const size_t vol = voxels.size();
  std::vector<double> v(12 * vol);
  for (size_t i = 0; i < vol; i++)
    for (int t = 0; t < 3; t++) {
      // A volume index is component * 3 + frame. For t = 2 and a = 1, the y part of the principal
      // eigenvector, it is 3 + 3 + 2 = 8, so the value of voxel i lands at 8 * vol + i.
      v[t * vol + i] = voxels[i].values[t];
      for (int a = 0; a < 3; a++) v[(3 + 3 * a + t) * vol + i] = voxels[i].vectors[t][a];
    }
  return image<float>({static_cast<int>(vol), 1, 1, 3, 4}, v, spacing);
}

// Pairs the three values with the x, y and z axes in that order. With ascending values the
// principal direction is z, which is why the colour tests built on this helper expect pure blue.
EigenVoxel withValues(double l0, double l1, double l2) {
  return {{l0, l1, l2}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
}

// Random eigen systems: eigenvalues ascending in [low, high], orthonormal
// eigenvectors (the columns of a random rotation).
std::vector<EigenVoxel> randomEigenSystems(size_t count, double low, double high, unsigned seed) {
  // One generator serves all voxels, so a voxel's draws depend on those before it. Changing the
  // count keeps the earlier voxels, whereas adding a draw inside the loop changes the later ones.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(low, high), angle(-M_PI, M_PI);
  std::vector<EigenVoxel> out;
  for (size_t i = 0; i < count; i++) {
    const Eigen::Matrix3d R = (Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(angle(rng), Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    std::array<double, 3> l = {value(rng), value(rng), value(rng)};
    // Sorting is done before any eigenvector is attached. The vectors are drawn independently of
    // the values, so there is no pairing to carry along.
    std::sort(l.begin(), l.end());
    EigenVoxel e{l, {}};
    // Column t of R becomes vector t. Columns of a rotation are orthonormal, so these vectors need
    // no normalization.
    for (int t = 0; t < 3; t++) e.vectors[t] = {R(0, t), R(1, t), R(2, t)};
    out.push_back(e);
  }
  return out;
}

struct MapRun {
  // Starts at -1, which is neither the 1 of success nor the 0 of refusal that the tests compare
  // with, so a run that never stored its result cannot pass for either.
  int result = -1;
  kefTest::Output output;
};

// Runs the routine inside the capture, so that its printed text ends up in the returned record.
// The lambda writes the return code by reference, which works because run outlives the call.
MapRun invariants(kefSimpleImage<float>* e, kefSimpleImage<unsigned char>* mask, int mode,
                  kefSimpleImage<float>* out) {
  MapRun run;
  run.output = kefTest::capture(
      [&] { run.result = kefDTIAlgorithms::computeTensorInvariants(e, mask, mode, out); });
  return run;
}

// The colour map's counterpart of the wrapper above. A null mask or magnitude is handed on as it
// is, which lets tests exercise the optional arguments.
MapRun colormap(kefSimpleImage<float>* e, kefSimpleImage<unsigned char>* mask,
                kefSimpleImage<float>* magnitude, float scaling, kefSimpleImage<unsigned char>* out) {
  MapRun run;
  run.output = kefTest::capture([&] {
    run.result = kefDTIAlgorithms::computeTensorColormap(e, mask, magnitude, scaling, out);
  });
  return run;
}

// The first volume of an image as stored.
std::vector<double> firstVolume(const kefSimpleImage<float>& image) {
  // Takes only the leading getVolumeSize() elements, that is frame 0 of component 0, and widens
  // them to double so they can be compared with a plain list of numbers.
  return std::vector<double>(image.getData(), image.getData() + image.getVolumeSize());
}

// Builds the Python line that defines l with one row per voxel. The first three volumes are the
// eigenvalues, so the 3 x vol block is transposed. The values are read back from the float image,
// not from the doubles that made it, so the reference starts from the same rounded numbers as the
// routine under test.
std::string pyEigenvalues(const kefSimpleImage<float>& e) {
  const int64_t vol = e.getVolumeSize();
  std::vector<double> l(e.getData(), e.getData() + 3 * vol);
  return "l = np.array(" + kefTest::pyList(l) + ").reshape(3, -1).T\n";
}

TEST(TensorInvariants, MatchReferenceFormulas) {
  QV_REQUIRE_PYTHON();
  // Three different spatial spacings, so that a swapped or defaulted axis shows up in the spacing
  // check below.
  auto e = eigenImage(randomEigenSystems(30, 0.05e-3, 2.5e-3, 4), {1.5f, 2, 2.5f, 1, 1});
  // FA and MD from dipy; relative anisotropy, 1 - volume ratio and the
  // third moment (cubed deviations over the sum) from their formulas.
  const std::string script =
      "import numpy as np\n"
      "from dipy.reconst.dti import fractional_anisotropy, mean_diffusivity\n" +
      pyEigenvalues(*e) +
      "m = l.mean(1)\n"
      "d = l - m[:, None]\n"
      "ra = np.sqrt((d * d).sum(1)) / (np.sqrt(3) * m)\n"
      "vr = 1 - l.prod(1) / m ** 3\n"
      "third = (d ** 3).sum(1) / l.sum(1)\n"
      "for row in [fractional_anisotropy(l), ra, vr, mean_diffusivity(l), third]:\n"
      "  print(*[repr(float(v)) for v in row])\n";
  // The script prints one row per mode, in the order of the mode numbers 0 to 4, so the reference
  // for voxel i is ref[mode * 30 + i]. Reordering the list in the script would compare the wrong
  // maps.
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(script));
  ASSERT_EQ(ref.size(), 5u * 30);
  for (int mode = 0; mode < 5; mode++) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    kefSimpleImage<float> out("invariant");
    MapRun run = invariants(e.get(), nullptr, mode, &out);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.output.out, "dim=30,1,1,3,4\n");
    const int* d = out.getDimensions();
    // The output takes the full shape of the eigen system, three frames and four components,
    // although only its first volume carries the map.
    EXPECT_EQ(std::vector<int>(d, d + 5), (std::vector<int>{30, 1, 1, 3, 4}));
    const float* sp = out.getSpacing();
    EXPECT_EQ(std::vector<float>(sp, sp + 5), (std::vector<float>{1.5f, 2, 2.5f, 1, 1}));
    // The third moment is a difference of cubes: compare it on the scale
    // of the eigenvalues cubed over their sum.
    double scale = 0.0;
    // One tolerance serves the whole mode: 2e-6 of the largest reference magnitude. A voxel whose
    // own value lies near zero is thus held to the scale of the row and not to a vanishing bound.
    for (int i = 0; i < 30; i++) scale = std::max(scale, std::fabs(ref[mode * 30 + i]));
    for (int i = 0; i < 30; i++)
      EXPECT_NEAR(out.getData()[i], ref[mode * 30 + i], 2e-6 * scale) << "voxel " << i;
    // The eleven volumes behind the map, elements 30 to 359, must be exactly zero. ASSERT stops at
    // the first bad element so that a failure does not print hundreds of lines.
    for (int64_t i = 30; i < out.getLength(); i++) ASSERT_EQ(out.getData()[i], 0.0f) << "element " << i;
  }
}

TEST(TensorInvariants, ModeClampsAndSpecialEigenvalues) {
  const float nan = std::nanf("");
  // The third voxel tells the modes apart. For (1, 2, 4) the mean is 7/3 and the five formulas
  // give about 0.577 (FA), 0.535, 0.370, 2.333 and 0.317, so equality with FA identifies the mode
  // that really ran.
  auto e = eigenImage({withValues(1, 1, 1), withValues(0, 0, 0), withValues(1, 2, 4)});
  kefSimpleImage<float> fa("fa");
  ASSERT_EQ(invariants(e.get(), nullptr, 0, &fa).result, 1);
  struct Case {
    // Modes 5, 7 and -1 lie outside 0 to 4 and are expected to act as mode 0. The all-zero voxel
    // gives 0 / 0, hence NaN, in each mode but the mean, where it gives 0.
    int mode;
    std::array<float, 2> expected;  // eigenvalues (1, 1, 1), (0, 0, 0)
    bool likeFA;                    // the clamped mode gives FA
  } cases[] = {
      {0, {0, nan}, true},  {1, {0, nan}, false}, {2, {0, nan}, false}, {3, {1, 0}, false},
      {4, {0, nan}, false}, {5, {0, nan}, true},  {-1, {0, nan}, true}, {7, {0, nan}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    kefSimpleImage<float> out("invariant");
    ASSERT_EQ(invariants(e.get(), nullptr, c.mode, &out).result, 1);
    for (int i = 0; i < 2; i++) {
      // NaN compares unequal to itself, so an expected NaN needs its own test and cannot go
      // through EXPECT_EQ.
      if (std::isnan(c.expected[i]))
        EXPECT_TRUE(std::isnan(out.getData()[i])) << "voxel " << i << ": " << out.getData()[i];
      else
        EXPECT_EQ(out.getData()[i], c.expected[i]) << "voxel " << i;
    }
    // Exact equality is intended: a clamped mode should run the same arithmetic on the same voxel
    // as the mode 0 map computed at the start.
    if (c.likeFA) EXPECT_EQ(out.getData()[2], fa.getData()[2]);
    else EXPECT_NE(out.getData()[2], fa.getData()[2]);
  }
}

TEST(TensorInvariants, MaskAndRefusals) {
  auto e = eigenImage({withValues(1, 2, 3), withValues(1, 2, 3), withValues(1, 2, 3)});
  auto mask = image<unsigned char>({3, 1, 1, 1, 1}, {1, 0, 1});
  kefSimpleImage<float> out("invariant");
  // The unmasked call first fills all three voxels with the mean 2. The masked call then reuses
  // the same output, so the 0 expected in the middle voxel proves that old values are cleared and
  // not merely skipped.
  ASSERT_EQ(invariants(e.get(), nullptr, 3, &out).result, 1);
  ASSERT_EQ(invariants(e.get(), mask.get(), 3, &out).result, 1);
  EXPECT_EQ(firstVolume(out), (std::vector<double>{2, 0, 2}));

  // One image has the right frame count and the other the right component count, so a check that
  // looked at only one of the two dimensions would let one of them through.
  auto threeOne = image<float>({3, 1, 1, 3, 1});
  auto oneFour = image<float>({3, 1, 1, 1, 4});
  auto badMask = image<unsigned char>({3, 2, 1, 1, 1});
  struct Case {
    const char* name;
    kefSimpleImage<float>* input;
    kefSimpleImage<unsigned char>* mask;
    const char* err;
  } cases[] = {
      {"3 frames 1 component", threeOne.get(), nullptr, "Bad EigenSystem it must have 3 frames and 4 components\n"},
      {"1 frame 4 components", oneFour.get(), nullptr, "Bad EigenSystem it must have 3 frames and 4 components\n"},
      {"mask of other y", e.get(), badMask.get(), "Cannot process images that have different dimensions \nBad Mask Image \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kefSimpleImage<float> fresh("invariant");
    MapRun run = invariants(c.input, c.mask, 0, &fresh);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output.err, c.err);
    // The output starts without data and must still have none, so the refusal has to come before
    // any allocation.
    EXPECT_EQ(fresh.getRawData(), nullptr);
  }
}

// ---- Colour map ------------------------------------------------------------

std::vector<int> channels(const kefSimpleImage<unsigned char>& out, int64_t voxel) {
  // Colours are stored as three separate volumes, red, green and blue, and not interleaved per
  // voxel. Returning int makes a failed comparison print numbers instead of characters.
  const int64_t vol = out.getVolumeSize();
  return {out.getData()[voxel], out.getData()[voxel + vol], out.getData()[voxel + 2 * vol]};
}

TEST(TensorColormap, MatchesDipyColorFa) {
  QV_REQUIRE_PYTHON();
  const size_t vol = 40;
  auto e = eigenImage(randomEigenSystems(vol, 0.1, 2.0, 9));
  // A magnitude of minimum 0 and maximum 1, so that the weight is the
  // magnitude itself: it plays dipy's FA.
  std::vector<double> m = kefImagingTest::randomValues(vol, 0.0, 1.0, false, 5);
  // Pins both ends of the range. Random draws alone would leave a minimum slightly above 0 and a
  // maximum slightly below 1, and the weight would no longer equal the magnitude.
  m[3] = 0.0;
  m[17] = 1.0;
  auto magnitude = image<float>({static_cast<int>(vol), 1, 1, 1, 1}, m);
  std::vector<double> stored(e->getData(), e->getData() + e->getLength());
  // The factor 1.7 exercises the upper clamp: any weighted component above 1 / 1.7, about 0.588,
  // goes past 255.
  const std::vector<float> scalings = {1.0f, 1.7f};
  std::ostringstream s;
  // The stored image reshapes to component, eigenvector, voxel, so e[1:, 2] is the principal
  // vector. Stacking 2, 1, 0 reverses the ascending order, and the transpose puts the voxel first
  // and the axis second. The floor mirrors the truncation to a byte.
  s << "import numpy as np\n"
    << "from dipy.reconst.dti import color_fa\n"
    << "e = np.array(" << kefTest::pyList(stored) << ").reshape(4, 3, -1)\n"
    // dipy's evecs[..., :, 0] is the principal eigenvector.
    << "evecs = np.stack([e[1:, 2], e[1:, 1], e[1:, 0]], -1).transpose(1, 0, 2)\n"
    << "fa = np.array(" << kefTest::pyList(m) << ", dtype=np.float32).astype(np.float64)\n"
    << "for scaling in " << kefTest::pyList({scalings[0], scalings[1]}) << ":\n"
    << "  rgb = np.floor(np.minimum(255, 255 * np.float32(scaling) * color_fa(fa, evecs)))\n"
    << "  for c in range(3): print(*[int(v) for v in rgb[:, c]])\n";
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(s.str()));
  ASSERT_EQ(ref.size(), 2 * 3 * vol);
  for (size_t k = 0; k < scalings.size(); k++) {
    SCOPED_TRACE("scaling " + std::to_string(scalings[k]));
    kefSimpleImage<unsigned char> out("colour");
    MapRun run = colormap(e.get(), nullptr, magnitude.get(), scalings[k], &out);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.output.out, "dim=40,1,1,3,4\n");
    // Each scaling contributes three rows of 40 numbers, one per channel, so the block for scaling
    // k starts at k * 120.
    const double* r = &ref[k * 3 * vol];
    // One grey level of difference is allowed, because a tiny rounding difference near a whole
    // number becomes a full step once both sides are truncated.
    for (size_t i = 0; i < vol; i++)
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(channels(out, i)[c], r[c * vol + i], 1.0) << "voxel " << i << " channel " << c;
  }
}

TEST(TensorColormap, PaintsThePrincipalDirection) {
  // diag(3, 1, 2): ascending eigenvalues 1 (y), 2 (z), 3 (x); the principal
  // axis x paints red. A direction (0.6, 0.8, 0) with scaling 2 is (255,
  // 255, 0): both products exceed 255. A longer vector is normalized first.
  EigenVoxel diag312{{1, 2, 3}, {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}}};
  EigenVoxel tilted{{1, 2, 3}, {{{0, 0, 1}, {0.8, -0.6, 0}, {0.6, 0.8, 0}}}};
  // The vector (0, 0, -4) covers sign as well as length: a direction and its opposite must give
  // the same colour, here pure blue.
  EigenVoxel scaled{{1, 2, 3}, {{{0, 0, 1}, {0, 1, 0}, {0, 0, -4}}}};
  auto e = eigenImage({diag312, tilted, scaled}, {2, 2, 2, 1, 1});
  // For the tilted voxel at scaling 1 the channels are 0.6 * 255 = 153 and 0.8 * 255 = 204. At
  // scaling 0.5 they are 76.5 and 102, stored as 76 and 102, so fractions are cut off and not
  // rounded. Likewise 127.5 becomes 127.
  struct Case {
    float scaling;
    std::vector<std::vector<int>> colours;
  } cases[] = {
      {1.0f, {{255, 0, 0}, {153, 204, 0}, {0, 0, 255}}},
      {2.0f, {{255, 0, 0}, {255, 255, 0}, {0, 0, 255}}},
      {0.5f, {{127, 0, 0}, {76, 102, 0}, {0, 0, 127}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("scaling " + std::to_string(c.scaling));
    kefSimpleImage<unsigned char> out("colour");
    ASSERT_EQ(colormap(e.get(), nullptr, nullptr, c.scaling, &out).result, 1);
    const int* d = out.getDimensions();
    // Unlike the invariants, the colour map does not copy the shape of its input: it has three
    // frames, one per channel, and a single component.
    EXPECT_EQ(std::vector<int>(d, d + 5), (std::vector<int>{3, 1, 1, 3, 1}));
    const float* sp = out.getSpacing();
    EXPECT_EQ(std::vector<float>(sp, sp + 5), (std::vector<float>{2, 2, 2, 1, 1}));
    EXPECT_EQ(channels(out, 0), c.colours[0]);
    EXPECT_EQ(channels(out, 1), c.colours[1]);
    EXPECT_EQ(channels(out, 2), c.colours[2]);
  }
}

TEST(TensorColormap, DiagonalTensorThroughTheEigenSystemPaintsRed) {
#ifndef KEF_WITH_TENSOR_EIGENSYSTEM
  GTEST_SKIP() << "built without the tensor eigen system";
#else
  // The six frames are xx, xy, xz, yy, yz, zz, so this is diag(3, 1, 2). The test ties the two
  // routines together: the eigen system must put the largest eigenvalue last for the colour map to
  // pick x.
  auto tensor = image<float>({1, 1, 1, 6, 1}, {3, 0, 0, 1, 0, 2});
  kefSimpleImage<float> e("eigen");
  kefSimpleImage<unsigned char> out("colour");
  kefTest::capture([&] {
    ASSERT_EQ(kefDTIAlgorithms::computeTensorEigenSystem(tensor.get(), nullptr, &e), 1);
    ASSERT_EQ(kefDTIAlgorithms::computeTensorColormap(&e, nullptr, nullptr, 1.0f, &out), 1);
  });
  EXPECT_EQ(channels(out, 0), (std::vector<int>{255, 0, 0}));
#endif
}

TEST(TensorColormap, OutputSizingAndMask) {
  auto e = eigenImage({withValues(1, 2, 3), withValues(1, 2, 3), withValues(1, 2, 3), withValues(1, 2, 3)});
  // The mask value 9 checks that any nonzero value counts as inside, not just 1.
  auto mask = image<unsigned char>({4, 1, 1, 1, 1}, {1, 0, 0, 9});
  // A reused output of the right geometry stays in place; voxels outside
  // the mask are 0 although the previous call painted them.
  kefSimpleImage<unsigned char> out("colour");
  ASSERT_EQ(colormap(e.get(), nullptr, nullptr, 1, &out).result, 1);
  // Remembers the address of the data so that the second call can be shown to have kept the buffer
  // and not allocated a new one.
  const unsigned char* block = out.getData();
  EXPECT_EQ(channels(out, 1), (std::vector<int>{0, 0, 255}));
  ASSERT_EQ(colormap(e.get(), mask.get(), nullptr, 1, &out).result, 1);
  EXPECT_EQ(out.getData(), block);
  const std::vector<int> painted = {0, 0, 255}, cleared = {0, 0, 0};
  for (int64_t i = 0; i < 4; i++)
    EXPECT_EQ(channels(out, i), mask->getData()[i] ? painted : cleared) << "voxel " << i;

  // Outputs of other shapes, even large enough ones, are made anew with
  // the map's own shape.
  for (Dims dims : {Dims{4, 1, 1, 1, 3}, Dims{4, 1, 1, 5, 1}, Dims{1, 1, 1, 1, 1}}) {
    // The map needs 4 * 3 = 12 elements; these outputs hold 12, 20 and 1. The first shows that an
    // equal element count is not enough when the frames and components are arranged differently.
    auto other = image<unsigned char>(dims, std::vector<double>(20, 77));
    ASSERT_EQ(colormap(e.get(), nullptr, nullptr, 1, other.get()).result, 1);
    const int* d = other->getDimensions();
    EXPECT_EQ(std::vector<int>(d, d + 5), (std::vector<int>{4, 1, 1, 3, 1}));
    EXPECT_EQ(channels(*other, 2), (std::vector<int>{0, 0, 255}));
  }
}

TEST(TensorColormap, MagnitudeWeights) {
  auto e = eigenImage({withValues(1, 2, 3), withValues(1, 2, 3), withValues(1, 2, 3)});
  // In the first case the range is 0 to 4, so the weights are 1/4, 2/4 and 3/4 and blue is 63.75,
  // 127.5 and 191.25 with the fraction cut off. Taking the range from the first frame alone would
  // give other weights. In the second case each weight is 0 / 0.
  struct Case {
    const char* name;
    std::vector<double> magnitude;
    std::vector<int> blue;  // the principal direction is z
  } cases[] = {
      // w = (m - min) / max, the range over every voxel (the second frame
      // holds the maximum 4).
      {"range over all frames", {1, 2, 3, 0, 0, 4}, {63, 127, 191}},
      {"maximum 0: NaN and infinite weights paint 255", {0, 0, 0}, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three voxels per frame, so six values make two frames and three values make one.
    const int frames = static_cast<int>(c.magnitude.size() / 3);
    auto magnitude = image<float>({3, 1, 1, frames, 1}, c.magnitude);
    kefSimpleImage<unsigned char> out("colour");
    ASSERT_EQ(colormap(e.get(), nullptr, magnitude.get(), 1, &out).result, 1);
    const int64_t vol = 3;
    for (int64_t i = 0; i < vol; i++) EXPECT_EQ(out.getData()[i + 2 * vol], c.blue[i]) << "voxel " << i;
  }
}

TEST(TensorColormap, Refusals) {
  auto e = eigenImage({withValues(1, 2, 3), withValues(1, 2, 3)});
  auto threeOne = image<float>({2, 1, 1, 3, 1});
  auto badMask = image<unsigned char>({2, 2, 1, 1, 1});
  // Same dimensions as the eigen system but a z spacing of 2 against 1, so only a spacing
  // comparison can reject it.
  auto badMagnitude = image<float>({2, 1, 1, 1, 1}, {}, {1, 1, 2, 1, 1});
  auto emptyMagnitude = image<float>({2, 1, 1, 0, 1});
  struct Case {
    const char* name;
    kefSimpleImage<float>* input;
    kefSimpleImage<unsigned char>* mask;
    kefSimpleImage<float>* magnitude;
    // The dim= line appears only when the eigen system itself is at fault. The mask and magnitude
    // cases expect nothing on standard output, which fixes the order of the checks: those two come
    // before the line is printed.
    const char* out;
    const char* lastErr;
  } cases[] = {
      {"not an eigen system", threeOne.get(), nullptr, nullptr, "dim=2,1,1,3,1\n",
       "Bad EigenSystem it must have 3 frames and 4 components\n"},
      {"mask of other y", e.get(), badMask.get(), nullptr, "", "Bad mask for computeTensorColormap\n"},
      {"magnitude of other z spacing", e.get(), nullptr, badMagnitude.get(), "",
       "Bad magnitude for computeTensorColormap\n"},
      {"magnitude without a volume", e.get(), nullptr, emptyMagnitude.get(), "",
       "Bad magnitude for computeTensorColormap\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output starts as a single voxel of value 42, so both a resize and a write would be
    // noticed.
    auto out = image<unsigned char>({1, 1, 1, 1, 1}, {42});
    MapRun run = colormap(c.input, c.mask, c.magnitude, 1, out.get());
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output.out, c.out);
    const std::string last = c.lastErr;
    // Guards the subtraction in the next check: sizes are unsigned, so a message shorter than the
    // expected text would wrap round. Only the end of the error text is compared, as other lines
    // may come first.
    ASSERT_GE(run.output.err.size(), last.size());
    EXPECT_EQ(run.output.err.substr(run.output.err.size() - last.size()), last) << run.output.err;
    EXPECT_EQ(out->getLength(), 1);
    EXPECT_EQ(out->getData()[0], 42) << "output untouched";
  }
}

}  // namespace
