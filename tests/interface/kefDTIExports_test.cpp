// The diffusion-tensor exports as a host calls them, on a synthetic series
// of known tensors (isotropic, prolate along x, y and z, oblique), checked
// against dipy's ordinary-least-squares TensorModel, and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/kefDTITestUtil.h"
#include "common/kefTestUtil.h"
#include "core/kefMemoryManagement.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/quorvex.h"
#include "support/kefEigenUtil.h"

namespace {

using namespace kefDTITest;

// The tests compare this text before and after a run of exports: a block left behind, or one freed
// too many, shows as a difference.
std::string listing() {
  return kefTest::capture([] { print_memory(); }).out;
}

// A result block read as an image of T, then freed.
template <class T>
struct Result {
  std::vector<int> dims;
  std::vector<float> spacing;
  std::vector<double> values;
  std::string name;  // the registry listing while the block was held
};

// A null block comes back as an empty result, so callers assert the number of values before they
// index into them. The block is freed here and must not be used or freed again afterwards.
template <class T>
Result<T> take(unsigned char* block) {
  Result<T> r;
  if (block == nullptr) return r;
  {
    // The inner scope ends the reader before the block it points into is freed.
    kefSimpleImage<T> image("reader");  // linked in place: the block stays the host's
    EXPECT_TRUE(image.linkIntoPointer(block, 0));
    EXPECT_EQ(image.getDataType(), kefDataTypes::codeOf<T>());
    r.dims.assign(image.getDimensions(), image.getDimensions() + 5);
    r.spacing.assign(image.getSpacing(), image.getSpacing() + 5);
    r.values = kefImagingTest::valuesOf(image);
  }
  // Has to be read before the release below, as the block's name is looked for in this text.
  r.name = listing();  // the registry names the block
  jsdel_array(block);
  return r;
}

// Six voxels in a row: isotropic, prolate along x, y and z, oblique with
// three distinct eigenvalues, and one without diffusion.
std::vector<Tensor> knownTensors() {
  const Eigen::Matrix3d R = (Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(-0.4, Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()))
                                .toRotationMatrix();
  // Rotating a diagonal matrix keeps its eigenvalues, so this tensor has 1.7e-3, 0.6e-3 and
  // 0.25e-3, with the columns of R as eigenvectors.
  const Eigen::Matrix3d D = R * Eigen::Vector3d(1.7e-3, 0.6e-3, 0.25e-3).asDiagonal() * R.transpose();
  // The elements run xx, xy, xz, yy, yz, zz. The positions matter too: the pipeline test leaves
  // out the last voxel, which has no diffusion, by stopping one short, and skips the isotropic
  // voxel 0 in the colour check.
  return {{0.8e-3, 0, 0, 0.8e-3, 0, 0.8e-3},
          {1.6e-3, 0, 0, 0.3e-3, 0, 0.3e-3},
          {0.3e-3, 0, 0, 1.6e-3, 0, 0.3e-3},
          {0.3e-3, 0, 0, 0.3e-3, 0, 1.6e-3},
          {D(0, 0), D(0, 1), D(0, 2), D(1, 1), D(1, 2), D(2, 2)},
          {0, 0, 0, 0, 0, 0}};
}

// Here the values of one voxel lie together, while the exported blocks hold one element for all
// voxels and then the next. Comparisons therefore index the two sides differently.
struct Reference {
  std::vector<double> tensors;  // voxel-major, xx, xy, xz, yy, yz, zz
  std::vector<double> evals;    // voxel-major, ascending
  std::vector<double> evecs;    // voxel-major, 3 x 3 (row: component, column: eigenvector, ascending)
  std::vector<double> fa, md, colour, colourFA;
};

// dipy 1.6: TensorModel with ordinary least squares on the baseline and the
// series (S0 a seventh unknown, as dipy fits it).
Reference dipyReference(const std::vector<double>& series, size_t voxels, const Eigen::MatrixXf& g, double b) {
  // The series arrives frame by frame, so it is reshaped to directions by voxels and transposed to
  // one row per voxel. A column of 1000 with b-value 0 goes in front as the baseline, so the
  // caller's acquisition must use a baseline of 1000 as well. The eigenvalues are sorted to
  // ascending order and the eigenvectors reordered with them. The zero tensor makes FA 0 / 0,
  // which nan_to_num turns into 0.
  std::ostringstream s;
  s << "import numpy as np\n"
    << "from dipy.core.gradients import gradient_table\n"
    << "from dipy.reconst.dti import TensorModel, color_fa, fractional_anisotropy, mean_diffusivity\n"
    << "g = np.array(" << kefTest::pyList(matrixValues(g)) << ", dtype=np.float64).reshape(-1, 3)\n"
    << "n = g.shape[0]\n"
    << "S = np.array(" << kefTest::pyList(series) << ").reshape(n, " << voxels << ").T\n"
    << "data = np.concatenate([np.full((S.shape[0], 1), 1000.0), S], 1)\n"
    << "gtab = gradient_table(np.concatenate([[0.0], np.full(n, " << b << ")]),"
    << " np.concatenate([[[0, 0, 0]], g]), b0_threshold=0)\n"
    << "fit = TensorModel(gtab, fit_method='OLS', return_S0_hat=False).fit(data)\n"
    << "q = fit.quadratic_form\n"
    << "def out(a): print(' '.join(repr(float(v)) for v in np.ravel(a)))\n"
    << "out(np.stack([q[:, 0, 0], q[:, 0, 1], q[:, 0, 2], q[:, 1, 1], q[:, 1, 2], q[:, 2, 2]], 1))\n"
    << "order = np.argsort(fit.evals, axis=1)\n"
    << "out(np.take_along_axis(fit.evals, order, 1))\n"
    << "out(np.take_along_axis(fit.evecs, order[:, None, :], 2))\n"
    << "out(np.nan_to_num(fit.fa)); out(fit.md)\n"
    << "out(np.nan_to_num(color_fa(np.ones(len(S)), fit.evecs)) * 255)\n"
    << "out(np.nan_to_num(color_fa(fit.fa, fit.evecs)) * 255)\n";
  std::istringstream lines(kefTest::runPython(s.str()));
  Reference r;
  // One output line per field, in the order in which the script prints them; a line added to the
  // script needs its field at the same place.
  std::vector<double>* fields[] = {&r.tensors, &r.evals, &r.evecs, &r.fa, &r.md, &r.colour, &r.colourFA};
  std::string line;
  for (auto* f : fields) {
    std::getline(lines, line);
    *f = kefTest::numbers(line);
  }
  return r;
}

// The block is the caller's to release with jsdel_array.
unsigned char* matrixBlock(const Eigen::MatrixXf& m) { return kefEigenUtil::serializeAndReturn(m, "directions"); }

class DTIPipeline : public ::testing::TestWithParam<int> {};

// Fit, eigen system, invariants and colour map through the exports, step by
// step, for 6 and 30 directions.
TEST_P(DTIPipeline, AgreesWithDipy) {
  QV_REQUIRE_PYTHON();
  const int n = GetParam();
  const std::vector<Tensor> tensors = knownTensors();
  const size_t vol = tensors.size();
  const Eigen::MatrixXf g = spiralDirections(n);
  // The baseline intensity of 1000 is the one the dipy script puts in front of the series, and the
  // b-value of 1000 is passed on to it below.
  Acquisition a = acquire({static_cast<int>(vol), 1, 1}, tensors, std::vector<double>(vol, 1000.0), g, 1000, 0, 1);
  const Reference ref = dipyReference(a.seriesValues, vol, g, 1000);
  // Taken after the acquisition, whose images stay alive to the end of the test. Whatever is
  // created from here on has to be gone before the listing is compared again.
  const std::string before = listing();

  unsigned char* dirs = matrixBlock(g);
  // Declared outside the capture so that the result survives it, and the captured error text can
  // explain a failed size check.
  Result<float> fit;
  kefTest::Output out = kefTest::capture([&] {
    // The empty object leaves the b-value at its default, which has to be the 1000 of the
    // acquisition for the tensors to agree.
    fit = take<float>(computeDTITensorFitWASM(a.series->getRawData(), a.baseline->getRawData(), nullptr, dirs,
                                              "{}", 0));
  });
  ASSERT_EQ(fit.values.size(), 6 * vol) << out.err;
  EXPECT_EQ(fit.dims, (std::vector<int>{static_cast<int>(vol), 1, 1, 6, 1}));
  EXPECT_EQ(fit.spacing, (std::vector<float>{2, 2, 3, 1, 1}));
  EXPECT_NE(fit.name.find("output_dti_data"), std::string::npos);
  // For voxel 2 and element 3 (yy) with six voxels, the export's value is at 3 * 6 + 2 = 20 and
  // dipy's at 6 * 2 + 3 = 15.
  for (size_t v = 0; v < vol; v++)
    for (int k = 0; k < 6; k++)
      EXPECT_NEAR(fit.values[k * vol + v], ref.tensors[6 * v + k], 1e-5) << "voxel " << v << " element " << k;

  // The fit's block fed back as the host would: its own copy.
  auto tensorImage = image<float>({static_cast<int>(vol), 1, 1, 6, 1}, fit.values, {2, 2, 3, 1, 1});
#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
  // The result has three frames, one for each eigenvalue in ascending order, and four components:
  // the eigenvalue, then the x, y and z of its eigenvector.
  Result<float> eig = take<float>(computeTensorEigenSystemWASM(tensorImage->getRawData(), nullptr, 0));
  ASSERT_EQ(eig.values.size(), 12 * vol);
  EXPECT_EQ(eig.dims, (std::vector<int>{static_cast<int>(vol), 1, 1, 3, 4}));
  EXPECT_NE(eig.name.find("out_dti_eigensystem"), std::string::npos);
  // The last voxel is left out: for a zero tensor any three perpendicular axes are eigenvectors,
  // so there is no direction to compare.
  for (size_t v = 0; v + 1 < vol; v++) {
    for (int t = 0; t < 3; t++) EXPECT_NEAR(eig.values[t * vol + v], ref.evals[3 * v + t], 1e-5);
    // Eigenvectors up to sign, where their eigenvalue stands apart.
    for (int t = 0; t < 3; t++) {
      // Starts far above the eigenvalues in use and shrinks to the distance to the nearest other
      // one. For 0.3e-3, 0.3e-3, 1.6e-3 the equal pair has a gap near 0 and is skipped, since its
      // vectors may turn freely in their plane; the third has 1.3e-3 and is compared.
      double gap = 1.0;
      for (int u = 0; u < 3; u++)
        if (u != t) gap = std::min(gap, std::fabs(ref.evals[3 * v + t] - ref.evals[3 * v + u]));
      if (gap < 1e-4) continue;
      double dot = 0;
      // Frame t of component c + 1 holds coordinate c of eigenvector t. Both vectors have unit
      // length, so the product is 1 or -1 when they lie on the same line.
      for (int c = 0; c < 3; c++) dot += eig.values[(t + 3 * (c + 1)) * vol + v] * ref.evecs[9 * v + 3 * c + t];
      EXPECT_NEAR(std::fabs(dot), 1.0, 1e-3) << "voxel " << v << " eigenvector " << t;
    }
  }
  auto eigenImage = image<float>({static_cast<int>(vol), 1, 1, 3, 4}, eig.values, {2, 2, 3, 1, 1});
  // A mask of ones keeps the maps from building their own, which would skip voxels of low value.
  auto allInside = image<unsigned char>({static_cast<int>(vol), 1, 1, 1, 1}, std::vector<double>(vol, 1), {2, 2, 3, 1, 1});

  std::vector<std::vector<double>> maps;
  // The modes run FA, RA, 1 - VR, MD and third moment, the order in which the numpy script below
  // prints its lines.
  for (int mode = 0; mode < 5; mode++) {
    const std::string json = "{\"mode\": " + std::to_string(mode) + "}";
    Result<float> m = take<float>(
        computeDTITensorInvariantsWASM(eigenImage->getRawData(), allInside->getRawData(), json.c_str(), 0));
    ASSERT_EQ(m.values.size(), 12 * vol) << "mode " << mode;
    EXPECT_NE(m.name.find("out_dti_eigensystem"), std::string::npos);
    // The block is as large as the whole eigen system, and the map is its first volume.
    maps.push_back(std::vector<double>(m.values.begin(), m.values.begin() + vol));
  }
  for (size_t v = 0; v + 1 < vol; v++) {
    // Compared with dipy's figures. MD is itself around 1e-3 or less, so it gets a much tighter
    // tolerance than FA, which lies between 0 and 1.
    EXPECT_NEAR(maps[0][v], ref.fa[v], 1e-5) << "FA of voxel " << v;
    EXPECT_NEAR(maps[3][v], ref.md[v], 1e-8) << "MD of voxel " << v;
  }
  // RA, 1 - VR and the third moment from the eigenvalues the export gave,
  // by numpy.
  std::ostringstream s;
  // Starting from the exported eigenvalues tests the formulas apart from the fit. The slice drops
  // the last voxel, whose zero eigenvalues would divide by zero. For 0.3, 0.3 and 1.6 (times 1e-3)
  // the squared deviations from the mean add up to 1.127 and the squares to 2.74, so FA is sqrt(3
  // * 1.127 / (2 * 2.74)), about 0.785.
  s << "import numpy as np\n"
    << "l = np.array(" << kefTest::pyList(std::vector<double>(eig.values.begin(), eig.values.begin() + 3 * vol))
    << ").reshape(3, " << vol << ")[:, :-1]\n"
    << "m = l.mean(0); d = l - m\n"
    << "fa = np.sqrt(3 * (d**2).sum(0)) / np.sqrt(2 * (l**2).sum(0))\n"
    << "ra = np.sqrt((d**2).sum(0)) / (m * np.sqrt(3))\n"
    << "vr = 1 - l.prod(0) / m**3\n"
    << "third = (d**3).sum(0) / l.sum(0)\n"
    << "for a in (fa, ra, vr, m, third): print(' '.join(repr(float(v)) for v in a))\n";
  std::istringstream numpyLines(kefTest::runPython(s.str()));
  for (int mode = 0; mode < 5; mode++) {
    std::string line;
    std::getline(numpyLines, line);
    const std::vector<double> expected = kefTest::numbers(line);
    // One fewer than the voxels, as the script leaves out the last.
    ASSERT_EQ(expected.size(), vol - 1);
    for (size_t v = 0; v + 1 < vol; v++)
      EXPECT_NEAR(maps[mode][v], expected[v], 1e-5 * std::fabs(expected[v]) + 1e-6) << "mode " << mode << " voxel " << v;
  }

  // Colour: the principal eigenvector's |x|, |y|, |z| times 255, alone and
  // weighted by FA (the magnitude scaled back by its maximum).
  Result<unsigned char> colour = take<unsigned char>(
      computeDTIColorMapImageWASM(eigenImage->getRawData(), allInside->getRawData(), nullptr, "{}", 0));
  // One frame each for red, green and blue, so channel c of voxel v is at c * vol + v.
  ASSERT_EQ(colour.values.size(), 3 * vol);
  EXPECT_EQ(colour.dims, (std::vector<int>{static_cast<int>(vol), 1, 1, 3, 1}));
  EXPECT_EQ(colour.spacing, (std::vector<float>{2, 2, 3, 1, 1}));
  EXPECT_NE(colour.name.find("out_dti_colormap"), std::string::npos);
  std::vector<double> fa = maps[0];
  fa[vol - 1] = 0;  // no diffusion: no anisotropy (0 / 0 in the map)
  double faMax = 0;
  for (double f : fa) faMax = std::max(faMax, f);
  auto magnitude = image<float>({static_cast<int>(vol), 1, 1, 1, 1}, fa, {2, 2, 3, 1, 1});
  // The colour map divides the magnitude by its maximum, so a scaling equal to that maximum brings
  // back plain FA. The oblique voxel, with FA near 0.72 against a maximum near 0.785, is thus
  // weighted by 0.72, as dipy does.
  const std::string scaled = "{\"scaling\": " + std::to_string(faMax) + "}";
  Result<unsigned char> weighted = take<unsigned char>(computeDTIColorMapImageWASM(
      eigenImage->getRawData(), allInside->getRawData(), magnitude->getRawData(), scaled.c_str(), 0));
  ASSERT_EQ(weighted.values.size(), 3 * vol);
  for (size_t v = 0; v + 1 < vol; v++) {
    // The isotropic voxel's principal direction is the noise's: skip it.
    if (v == 0) continue;
    // The reference is cut to a whole level and one level either way is allowed, so the last bits
    // of the fit cannot tip a channel over a boundary.
    for (int c = 0; c < 3; c++) {
      EXPECT_NEAR(colour.values[c * vol + v], std::floor(ref.colour[3 * v + c]), 1.0) << "voxel " << v;
      EXPECT_NEAR(weighted.values[c * vol + v], std::floor(ref.colourFA[3 * v + c]), 1.0) << "voxel " << v;
    }
  }
#endif
  // These releases undo what was made since the first listing. The images further down exist only
  // when the eigen system is built in, hence the second guard.
  jsdel_array(dirs);
  tensorImage.reset();
#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
  eigenImage.reset();
  allInside.reset();
  magnitude.reset();
#endif
  // Equal listings mean that the exports left no block of their own behind.
  EXPECT_EQ(listing(), before);
}

// Six directions are the fewest that can determine the six elements of a tensor; thirty leave the
// least-squares fit something to average.
INSTANTIATE_TEST_SUITE_P(Directions, DTIPipeline, ::testing::Values(6, 30),
                         [](const auto& info) { return std::to_string(info.param) + "_directions"; });

// Counts line ends, so text after the last one is not counted as a line.
int lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(DTIMask, ThresholdsAtAFractionOfTheRangeOrAnIntensity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* why;
    std::vector<double> values;
    float threshold;
    int absolute, large;
    std::vector<double> expected;
  } cases[] = {
      {"5 % of 0..100", {0, 4, 6, 100}, 0.05f, 0, 0, {0, 0, 1, 1}},
      {"all equal: every element at the threshold", {7, 7, 7}, 0.05f, 0, 0, {1, 1, 1}},
      {"large marks 100", {7, 7, 7}, 0.5f, 0, 1, {100, 100, 100}},
      {"a fraction above 1 keeps only the maximum", {1, 2, 3, 3}, 1.5f, 0, 0, {0, 0, 1, 1}},
      {"a negative fraction keeps everything", {-3, 2, 3}, -1.0f, 0, 0, {1, 1, 1}},
      {"an absolute threshold", {1, 2, 3, 4}, 2.5f, 1, 0, {0, 0, 1, 1}},
      {"NaN is never inside, nor spoils the range", {nan, 0, 10, 0.4, 0.6}, 0.05f, 0, 0, {0, 0, 1, 0, 1}},
  };
  // A fractional threshold is the minimum plus that fraction of the range, and a value equal to it
  // is inside. For 0..100 and 0.05 it is 5, so 4 is out and 6 is in. With equal values the range
  // is 0, the threshold is 7 and all are in. In the NaN row the range is 0..10 and the threshold
  // 0.5, between 0.4 and 0.6.
  for (const Case& c : cases) {
    auto input = image<float>({static_cast<int>(c.values.size()), 1, 1, 1, 1}, c.values, {2, 3, 4, 5, 6});
    auto mask = kefImageAlgorithms::createMaskImage<float>(input.get(), c.threshold, c.absolute, c.large);
    EXPECT_EQ(kefImagingTest::valuesOf(*mask), c.expected) << c.why;
    EXPECT_EQ(mask->getName(), "mask");
    EXPECT_EQ(std::vector<float>(mask->getSpacing(), mask->getSpacing() + 5), (std::vector<float>{2, 3, 4, 5, 6}));
  }
  // The range spans every frame and component, not the first volume alone.
  auto frames = image<float>({2, 1, 1, 2, 1}, {1, 2, 0, 100});
  // Over both frames the range is 0..100 and the threshold 5, so only 100 is in. The first volume
  // alone, with 1 and 2, would give 1.05 and let the 2 in as well.
  auto mask = kefImageAlgorithms::createMaskImage<float>(frames.get(), 0.05f, 0, 0);
  EXPECT_EQ(kefImagingTest::valuesOf(*mask), (std::vector<double>{0, 0, 0, 1}));
}

// An eigen system of three voxels (eigenvalues 1, 50, 100, unit axes as
// eigenvectors): without a mask the first, below 5 % of the range 0..100,
// is skipped by both maps; with a mask of ones it is computed.
TEST(DTIMaps, WithoutAMaskSkipVoxelsBelowFivePercentOfTheRange) {
  const int vol = 3;
  std::vector<double> e(12 * vol, 0.0);
  const double lambda[3] = {1, 50, 100};
  for (int v = 0; v < vol; v++) {
    // Voxel 0 gets 1, 2, 3 and voxel 1 gets 50, 100, 150, hence the mean diffusivities of 2 and
    // 100 expected below.
    for (int t = 0; t < 3; t++) e[t * vol + v] = lambda[v] * (t + 1);  // ascending eigenvalues
    for (int t = 0; t < 3; t++) e[(t + 3 * (t + 1)) * vol + v] = 1.0;  // eigenvector t along axis t
  }
  auto eigen = image<float>({vol, 1, 1, 3, 4}, e);
  auto ones = image<unsigned char>({vol, 1, 1, 1, 1}, {1, 1, 1});
  // The cast gives both list elements the same type, without which the type of the list could not
  // be deduced.
  for (unsigned char* mask : {static_cast<unsigned char*>(nullptr), ones->getRawData()}) {
    Result<float> md = take<float>(computeDTITensorInvariantsWASM(eigen->getRawData(), mask, "{\"mode\": 3}", 0));
    Result<unsigned char> colour = take<unsigned char>(computeDTIColorMapImageWASM(eigen->getRawData(), mask, nullptr, "{}", 0));
    ASSERT_EQ(md.values.size(), 12u * vol);
    ASSERT_EQ(colour.values.size(), 3u * vol);
    // Exact comparison is fine: these small whole numbers and their means have exact float values.
    EXPECT_EQ(md.values[0], mask ? 2.0 : 0.0);
    EXPECT_EQ(md.values[1], 100.0);
    // The principal eigenvector lies along z: blue.
    EXPECT_EQ(colour.values[2 * vol + 0], mask ? 255 : 0);
    // Voxel 1 lies above the limit, so it is coloured with and without a mask.
    EXPECT_EQ(colour.values[2 * vol + 1], 255);
    EXPECT_EQ(colour.values[0 * vol + 1], 0);
  }
}

// The keys, their defaults and the debug lines, shown as passed.
TEST(DTIExports, DebugLinesShowTheKeysAsPassed) {
  const Eigen::MatrixXf g = spiralDirections(6);
  Acquisition a = acquire({2, 1, 1}, {{1e-3, 0, 0, 1e-3, 0, 1e-3}, {2e-3, 0, 0, 1e-3, 0, 0.5e-3}}, {1000, 1000}, g,
                          1000, 0, 1);
  unsigned char* dirs = matrixBlock(g);
  unsigned char* result = nullptr;
  kefTest::Output out = kefTest::capture([&] {
    result = computeDTITensorFitWASM(a.series->getRawData(), a.baseline->getRawData(), nullptr, dirs, "{}", 1);
  });
  EXPECT_NE(out.out.find("computeCorrelationMatrixJSON"), std::string::npos);
  // The JSON text was empty, so the 1000 shown is the default b-value.
  EXPECT_NE(out.out.find("Beginning Fit 1000\nNot using mask \n"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("Fitting Done 1\n"), std::string::npos);
  // Reading the result also frees it; the tensors go on as a copy in an image of their own.
  auto tensors = image<float>({2, 1, 1, 6, 1}, take<float>(result).values);
#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
  out = kefTest::capture([&] { result = computeTensorEigenSystemWASM(tensors->getRawData(), nullptr, 1); });
  EXPECT_NE(out.out.find("Beginning Compute Tensor Eigen System \n"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("Done Computing ok=1\n"), std::string::npos);
  auto eigen = image<float>({2, 1, 1, 3, 4}, take<float>(result).values);
  // The result without a mode key, against which the out-of-range modes are compared.
  const std::vector<double> fa = take<float>(computeDTITensorInvariantsWASM(eigen->getRawData(), nullptr, "{}", 0)).values;
  // 5 reads as 0, 9 clamps to 5, a negative mode to 0: FA each time.
  const char* modes[][2] = {{"{\"mode\": 5}", "mode=5\n"}, {"{\"mode\": 9}", "mode=9\n"}, {"{\"mode\": -2}", "mode=-2\n"}};
  for (const auto& m : modes) {
    out = kefTest::capture([&] { result = computeDTITensorInvariantsWASM(eigen->getRawData(), nullptr, m[0], 1); });
    // Whole vectors are compared exactly, which works because both voxels diffuse and FA is not
    // NaN. Reading the result also frees it on each pass.
    EXPECT_EQ(take<float>(result).values, fa) << m[0];
    EXPECT_NE(out.out.find(std::string("Beginning Compute Tensor Invariants ") + m[1]), std::string::npos) << out.out;
  }
  out = kefTest::capture([&] { result = computeDTIColorMapImageWASM(eigen->getRawData(), nullptr, nullptr, "{\"scaling\": 0.5}", 1); });
  EXPECT_NE(out.out.find("Beginning Compute Tensor Colormap scaling=0.5\n"), std::string::npos) << out.out;
  // Only the printed text matters here, so the block is released unread.
  jsdel_array(result);
#endif
  jsdel_array(dirs);
}

// Refusals: null, each after its lines (those of the decisions exactly one
// on standard error), and the registry as it was.
TEST(DTIExports, RefusalsGiveNullAndTheirMessage) {
  const Eigen::MatrixXf g = spiralDirections(6);
  Acquisition a = acquire({2, 1, 1}, {{1e-3, 0, 0, 1e-3, 0, 1e-3}, {2e-3, 0, 0, 1e-3, 0, 0.5e-3}}, {1000, 1000}, g,
                          1000, 0, 1);
  unsigned char* dirs = matrixBlock(g);
  unsigned char* twoColumns = matrixBlock(g.leftCols(2));
  unsigned char* fiveRows = matrixBlock(g.topRows(5));
  // Each of these inputs breaks one rule of shape, so a refusal can be put down to that rule:
  // three voxels against two, four mask voxels against two, five frames where six or three are
  // needed.
  auto otherBaseline = image<short>({3, 1, 1, 1, 1}, {1000, 1000, 1000}, {2, 2, 3, 1, 1});
  auto badMask = image<unsigned char>({2, 2, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 3, 1, 1});
  auto fiveFrames = image<float>({2, 1, 1, 5, 1}, {}, {2, 2, 3, 1, 1});
  auto eigen = image<float>({2, 1, 1, 3, 4}, std::vector<double>(24, 0.5), {2, 2, 3, 1, 1});
  auto badMagnitude = image<float>({3, 1, 1, 1, 1}, {1, 2, 3}, {2, 2, 3, 1, 1});
  unsigned char* S = a.series->getRawData();
  unsigned char* T = a.baseline->getRawData();
  // The calls capture by reference, so the blocks and images above must stay alive until the last
  // row has run. An empty message is found in any text, so such a row checks only the null result
  // and the registry.
  struct Row {
    const char* why;
    std::function<unsigned char*()> call;
    const char* message;  // on standard error, or on standard output when out is set
    int errLines;         // -1: not counted
    bool out = false;
  } rows[] = {
      {"null series", [&] { return computeDTITensorFitWASM(nullptr, T, nullptr, dirs, "{}", 0); }, "null input block", 1},
      {"null baseline", [&] { return computeDTITensorFitWASM(S, nullptr, nullptr, dirs, "{}", 0); }, "null block", 1},
      {"null directions", [&] { return computeDTITensorFitWASM(S, T, nullptr, nullptr, "{}", 0); }, "Failed to deserialize matrix", 1},
      {"two direction columns", [&] { return computeDTITensorFitWASM(S, T, nullptr, twoColumns, "{}", 0); }, "column", 1},
      {"b-value 0", [&] { return computeDTITensorFitWASM(S, T, nullptr, dirs, "{\"bvalue\": 0}", 0); }, "b", 1},
      {"negative b-value", [&] { return computeDTITensorFitWASM(S, T, nullptr, dirs, "{\"bvalue\": -1000}", 0); }, "b", 1},
      {"b-value too small for finite tensors", [&] { return computeDTITensorFitWASM(S, T, nullptr, dirs, "{\"bvalue\": 1e-40}", 0); }, "Bad b-value", 1},
      {"rows other than frames", [&] { return computeDTITensorFitWASM(S, T, nullptr, fiveRows, "{}", 0); }, "Bad Directions Matrix ", -1, true},
      {"baseline of another size", [&] { return computeDTITensorFitWASM(S, otherBaseline->getRawData(), nullptr, dirs, "{}", 0); }, "Bad T2 Image ", -1},
      {"mask of another size", [&] { return computeDTITensorFitWASM(S, T, badMask->getRawData(), dirs, "{}", 0); }, "Bad Mask Image ", -1},
      {"a text that is no object", [&] { return computeDTITensorFitWASM(S, T, nullptr, dirs, "[1]", 0); }, "", -1},
      {"null text", [&] { return computeDTITensorFitWASM(S, T, nullptr, dirs, nullptr, 0); }, "null JSON text", 1},
      {"a matrix as the series", [&] { return computeDTITensorFitWASM(dirs, T, nullptr, dirs, "{}", 0); }, "Invalid magic code ", -1},
#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
      {"tensor of five frames", [&] { return computeTensorEigenSystemWASM(fiveFrames->getRawData(), nullptr, 0); }, "Bad Tensor it must have 6 frames and 1 component", 1},
      {"null tensor", [&] { return computeTensorEigenSystemWASM(nullptr, nullptr, 0); }, "null input block", 1},
#endif
      {"invariants of no eigen system", [&] { return computeDTITensorInvariantsWASM(fiveFrames->getRawData(), nullptr, "{}", 0); }, "Bad EigenSystem it must have 3 frames and 4 components", 1},
      {"invariants with a mask of another size", [&] { return computeDTITensorInvariantsWASM(eigen->getRawData(), badMask->getRawData(), "{}", 0); }, "Bad Mask Image ", -1},
      {"null eigen system", [&] { return computeDTIColorMapImageWASM(nullptr, nullptr, nullptr, "{}", 0); }, "null input block", 1},
      {"colour of no eigen system", [&] { return computeDTIColorMapImageWASM(fiveFrames->getRawData(), nullptr, nullptr, "{}", 0); }, "Bad EigenSystem it must have 3 frames and 4 components", 1},
      {"magnitude of another size", [&] { return computeDTIColorMapImageWASM(eigen->getRawData(), nullptr, badMagnitude->getRawData(), "{}", 0); }, "Bad magnitude for computeTensorColormap", -1},
      {"a matrix as the magnitude", [&] { return computeDTIColorMapImageWASM(eigen->getRawData(), nullptr, dirs, "{}", 0); }, "Invalid magic code ", -1},
  };
  // Taken once the inputs exist, so the listing must stay the same from row to row.
  const std::string before = listing();
  for (const Row& row : rows) {
    // A value other than null to start with, so the check below passes only if the call really
    // returned null.
    unsigned char* result = reinterpret_cast<unsigned char*>(1);
    kefTest::Output o = kefTest::capture([&] { result = row.call(); });
    EXPECT_EQ(result, nullptr) << row.why;
    // Looks for a part of the text, so a message may be followed by details such as sizes.
    EXPECT_NE((row.out ? o.out : o.err).find(row.message), std::string::npos) << row.why << ": " << o.err;
    if (row.errLines >= 0) EXPECT_EQ(lines(o.err), row.errLines) << row.why << ": " << o.err;
    EXPECT_EQ(listing(), before) << row.why;
  }
  // The matrix blocks have no owning object and are released by hand, after the last row that uses
  // them.
  for (unsigned char* b : {dirs, twoColumns, fiveRows}) jsdel_array(b);
}

}  // namespace
