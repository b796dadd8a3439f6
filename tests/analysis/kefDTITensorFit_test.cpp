/*
 * Checks the fit of a diffusion tensor to signals measured along several gradient directions.
 * Signals are made from known tensors or set to constants, passed to the routine through a
 * capturing wrapper, and the six output frames are compared with a numpy solution of the same
 * equations, with dipy, or with a value worked by hand. The remaining tests pin down the mask, the
 * geometry accepted for the baseline, and the inputs that must be refused before the output is
 * touched. Several refusal tests also fix the order of the checks through the text printed before
 * the failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/kefDTIAlgorithms.h"
#include "analysis/kefDTITestUtil.h"
#include "common/kefTestUtil.h"

namespace {

using namespace kefDTITest;

struct FitRun {
  // The start value -1 differs from both return codes the tests expect, so an unset result cannot
  // be taken for success or refusal.
  int result = -1;
  kefTest::Output output;
};

// Calls the routine with its output captured and keeps return code and text together. The images
// stay owned by the caller; the raw pointers only need to live for the call.
FitRun fit(kefSimpleImage<short>* series, kefSimpleImage<short>* baseline,
           kefSimpleImage<unsigned char>* mask, const Eigen::MatrixXf& g, float b,
           kefSimpleImage<float>* out) {
  FitRun run;
  run.output = kefTest::capture(
      [&] { run.result = kefDTIAlgorithms::computeTensorFit(series, baseline, mask, g, b, out); });
  return run;
}

// Draws tensors one after another from a single generator. With eigenvalues between 0.2e-3 and
// 2.0e-3 and b = 1000, the exponent along a unit direction lies between -0.2 and -2, so noise-free
// signals keep about 82 to 14 percent of the baseline.
std::vector<Tensor> randomTensors(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Tensor> t;
  for (size_t i = 0; i < count; i++) t.push_back(randomTensor(rng, 0.2e-3, 2.0e-3));
  return t;
}

// The fit's own system solved by numpy: design rows in float as the fit
// forms them, s_j = ln(T / S_j) / b in float with both clamps, lstsq in
// double. Prints D (6 rows of vol values).
std::string lstsqScript(const std::vector<double>& series, const std::vector<double>& baseline,
                        const Eigen::MatrixXf& g, double b) {
  std::ostringstream s;
  // Each direction gives one equation s = g^T D g, and symmetry is why the mixed products carry a
  // factor 2. A signal that is not positive, or not below T, contributes s = 0 instead of being
  // dropped. For T = 1000, S = 500 and b = 1000, s is 0.693 / 1000 = 6.93e-4. The inner np.where
  // calls only keep the division and the logarithm defined for entries that are then replaced by
  // 0.
  s << "import numpy as np\n"
    << "g = np.array(" << kefTest::pyList(matrixValues(g)) << ", dtype=np.float32).reshape(-1, 3)\n"
    << "n = g.shape[0]\n"
    << "T = np.array(" << kefTest::pyList(baseline) << ", dtype=np.float32)\n"
    << "S = np.array(" << kefTest::pyList(series) << ", dtype=np.float32).reshape(n, -1)\n"
    << "two = np.float32(2)\n"
    << "gx, gy, gz = g[:, 0], g[:, 1], g[:, 2]\n"
    << "B = np.stack([gx*gx, (two*gx)*gy, (two*gx)*gz, gy*gy, (two*gy)*gz, gz*gz], 1).astype(np.float64)\n"
    << "ratio = T[None, :] / np.where(S > 0, S, np.float32(1))\n"
    << "used = (S > 0) & (ratio > 1)\n"
    << "s = np.where(used, (np.log(np.where(used, ratio, 1).astype(np.float64)).astype(np.float32)"
    << " / np.float32(" << b << ")), np.float32(0))\n"
    << "D = np.linalg.lstsq(B, s.astype(np.float64), rcond=None)[0]\n"
    << "for row in D: print(*[repr(float(v)) for v in row])\n";
  return s.str();
}

// Largest |element| of each voxel's tensor in a 6 x vol listing.
std::vector<double> voxelScales(const std::vector<double>& d, size_t vol) {
  // Gives each voxel its own comparison scale, because its elements can differ widely in size and
  // a small off-diagonal one cannot be judged relative to itself. An all-zero tensor yields scale
  // 0, so callers need an absolute term as well.
  std::vector<double> scale(vol, 0.0);
  for (size_t k = 0; k < 6; k++)
    for (size_t i = 0; i < vol; i++) scale[i] = std::max(scale[i], std::fabs(d[k * vol + i]));
  return scale;
}

TEST(TensorFit, MatchesLeastSquaresOfItsSystemOnNoisySignals) {
  QV_REQUIRE_PYTHON();
  // 5 x 4 x 3 voxels; noise large enough that some signals exceed the
  // baseline, and a few voxels with zero or negative signals.
  const Dims space = {5, 4, 3, 1, 1};
  const size_t vol = 60;
  const double b = 1000.0;
  // Six directions determine the six unknowns exactly, while 7 and 20 leave a residual to
  // minimize. Both situations have to agree with lstsq.
  for (int n : {6, 7, 20}) {
    SCOPED_TRACE("directions " + std::to_string(n));
    const Eigen::MatrixXf g = spiralDirections(n);
    std::vector<double> t2(vol);
    // Baselines run from 600 to 970 in steps of 37 and repeat every 11 voxels, so a fit that used
    // the baseline of a neighbouring voxel would be noticed.
    for (size_t i = 0; i < vol; i++) t2[i] = 600 + 37 * (i % 11);
    // The seeds depend on n, so each direction count gets its own tensors and noise.
    Acquisition a = acquire(space, randomTensors(vol, 11 + n), t2, g, b, 25.0, 3 + n);
    short* S = a.series->getData();
    // Voxels 7, 8 and 9 are overwritten by hand to reach both clamps whatever the noise does.
    // Voxel 7 gets zeros in the even directions, and voxel 8 gets -5 in directions 1, 4, 7 and so
    // on.
    for (int j = 0; j < n; j += 2) S[j * vol + 7] = 0;   // zero signals
    for (int j = 1; j < n; j += 3) S[j * vol + 8] = -5;  // negative signals
    // Voxel 9 has the baseline 933 and the signal 934 in every direction. The ratio is below 1, so
    // each equation has the right-hand side 0.
    for (int j = 0; j < n; j++) S[j * vol + 9] = static_cast<short>(t2[9] + 1);  // none below T
    // Copies the edited signals back into the list that feeds the Python script. Without this step
    // the reference would be solved for the signals as they were before the three voxels changed.
    for (size_t k = 0; k < a.seriesValues.size(); k++) a.seriesValues[k] = S[k];

    kefSimpleImage<float> out("tensor");
    FitRun run = fit(a.series.get(), a.baseline.get(), nullptr, g, static_cast<float>(b), &out);
    ASSERT_EQ(run.result, 1) << run.output.err;
    EXPECT_EQ(run.output.out, "dim=5,4,3," + std::to_string(n) + ",1\n");
    EXPECT_EQ(run.output.err, "");
    const int* d = out.getDimensions();
    EXPECT_EQ(std::vector<int>(d, d + 5), (std::vector<int>{5, 4, 3, 6, 1}));
    // The spatial spacing 2, 2, 3 is the one the fixture gives both the series and the baseline.
    const float* sp = out.getSpacing();
    EXPECT_EQ(std::vector<float>(sp, sp + 5), (std::vector<float>{2, 2, 3, 1, 1}));

    const std::vector<double> ref =
        kefTest::numbers(kefTest::runPython(lstsqScript(a.seriesValues, t2, g, b)));
    ASSERT_EQ(ref.size(), 6 * vol);
    // The tolerance is 1e-6 of the voxel's largest element. The extra 1e-12 keeps the bound above
    // zero for voxel 9, whose reference tensor is zero.
    const std::vector<double> scale = voxelScales(ref, vol);
    for (size_t k = 0; k < 6; k++)
      for (size_t i = 0; i < vol; i++)
        EXPECT_NEAR(out.getData()[k * vol + i], ref[k * vol + i], 1e-6 * scale[i] + 1e-12)
            << "element " << k << " voxel " << i;
    // Every signal at or above the baseline: the zero tensor.
    for (size_t k = 0; k < 6; k++) EXPECT_EQ(out.getData()[k * vol + 9], 0.0f);
  }
}

TEST(TensorFit, RecoversTheTensorsDipyOLSFinds) {
  QV_REQUIRE_PYTHON();
  // Noise-free, rounded signals of large baselines, so both fits recover the
  // tensors closely; dipy fits S0 as a seventh unknown from the b = 0
  // volume and the weighted ones, and orders its elements differently:
  // compare quadratic forms.
  const Dims space = {4, 3, 2, 1, 1};
  const size_t vol = 24;
  const double b = 1000.0;
  const Eigen::MatrixXf g = spiralDirections(30);
  std::vector<double> t2(vol);
  // Baselines run from 20000 to 21800. They are large so that rounding to whole numbers matters
  // little, yet stay below 32767, the largest value a 16-bit short can hold.
  for (size_t i = 0; i < vol; i++) t2[i] = 20000 + 300 * (i % 7);
  Acquisition a = acquire(space, randomTensors(vol, 5), t2, g, b, 0.0, 1);
  kefSimpleImage<float> out("tensor");
  FitRun run = fit(a.series.get(), a.baseline.get(), nullptr, g, static_cast<float>(b), &out);
  ASSERT_EQ(run.result, 1);

  std::ostringstream s;
  // The baseline becomes column 0 of the data, matched by b = 0 and a zero direction in the
  // gradient table. Reading the quadratic form by row and column yields xx, xy, xz, yy, yz, zz,
  // the frame order of the fit, whatever order dipy stores its elements in.
  s << "import numpy as np\n"
    << "from dipy.core.gradients import gradient_table\n"
    << "from dipy.reconst.dti import TensorModel\n"
    << "g = np.array(" << kefTest::pyList(matrixValues(g)) << ").reshape(-1, 3)\n"
    << "n = g.shape[0]\n"
    << "T = np.array(" << kefTest::pyList(t2) << ")\n"
    << "S = np.array(" << kefTest::pyList(a.seriesValues) << ").reshape(n, -1)\n"
    << "data = np.concatenate([T[:, None], S.T], axis=1)\n"
    << "gtab = gradient_table(np.r_[0.0, np.full(n, " << b << ")], np.r_[np.zeros((1, 3)), g])\n"
    << "q = TensorModel(gtab, fit_method='OLS').fit(data).quadratic_form\n"
    << "for (r, c) in [(0,0), (0,1), (0,2), (1,1), (1,2), (2,2)]: print(*[repr(float(v)) for v in q[:, r, c]])\n";
  const std::vector<double> ref = kefTest::numbers(kefTest::runPython(s.str()));
  ASSERT_EQ(ref.size(), 6 * vol);
  // Rounding a signal of 10^4 moves ln S by at most 5e-5, that is 5e-8 in D
  // at b = 1000; the two fits weigh those errors alike and agree to about
  // 5e-10 (the tensors are near 1e-3).
  for (size_t k = 0; k < 6; k++)
    for (size_t i = 0; i < vol; i++)
      EXPECT_NEAR(out.getData()[k * vol + i], ref[k * vol + i], 5e-9) << "element " << k << " voxel " << i;
}

TEST(TensorFit, WritesOnlyInsideTheMaskAndReusesItsOutput) {
  const Dims space = {3, 2, 2, 1, 1};
  const size_t vol = 12;
  const Eigen::MatrixXf g = spiralDirections(6);
  Acquisition a = acquire(space, randomTensors(vol, 2), std::vector<double>(vol, 1500), g, 1000, 0, 1);
  // The mask carries the spacing 2, 2, 3 of the series, so its geometry matches. The value 7
  // stands for any nonzero value inside the mask.
  auto mask = image<unsigned char>(space, {1, 0, 1, 1, 0, 0, 7, 1, 0, 1, 1, 0}, {2, 2, 3, 1, 1});
  kefSimpleImage<float> out("tensor");
  // The first run has no mask and fills every voxel. The zeros checked after the second run can
  // therefore only come from clearing the reused output.
  ASSERT_EQ(fit(a.series.get(), a.baseline.get(), nullptr, g, 1000, &out).result, 1);
  const float* block = out.getData();
  ASSERT_EQ(fit(a.series.get(), a.baseline.get(), mask.get(), g, 1000, &out).result, 1);
  EXPECT_EQ(out.getData(), block) << "an owned output of the right geometry is kept";
  for (size_t k = 0; k < 6; k++)
    for (size_t i = 0; i < vol; i++) {
      // Random rotations make all six elements of these tensors differ from zero, so a nonzero
      // test is enough to show that a voxel inside the mask was fitted.
      if (mask->getData()[i] == 0)
        EXPECT_EQ(out.getData()[k * vol + i], 0.0f) << "voxel " << i;
      else
        EXPECT_NE(out.getData()[k * vol + i], 0.0f) << "voxel " << i;
    }
}

TEST(TensorFit, BaselineGeometryAndExtraFrames) {
  const Eigen::MatrixXf g = spiralDirections(6);
  // A constant signal of 500 against a baseline of 1000 gives the same equation in each direction,
  // so the correct result is known without a reference program.
  auto series = image<short>({2, 2, 1, 6, 1}, std::vector<double>(24, 500), {1, 1, 1, 1, 1});
  struct Case {
    const char* name;
    Dims dims;
    // The passing 1.005 and the failing 1.02 bracket the tolerance on spatial spacing without
    // fixing its exact value.
    Spacing spacing;
    int result;
  } cases[] = {
      {"x spacing 1.005 passes", {2, 2, 1, 1, 1}, {1.005f, 1, 1, 1, 1}, 1},
      {"frame and component spacing are not compared", {2, 2, 1, 1, 1}, {1, 1, 1, 9, 9}, 1},
      {"several frames: the first is the baseline", {2, 2, 1, 3, 1}, {1, 1, 1, 1, 1}, 1},
      {"x spacing 1.02 fails", {2, 2, 1, 1, 1}, {1.02f, 1, 1, 1, 1}, 0},
      {"other y", {2, 3, 1, 1, 1}, {1, 1, 1, 1, 1}, 0},
      {"other z", {2, 2, 2, 1, 1}, {1, 1, 1, 1, 1}, 0},
      {"no volume held", {2, 2, 1, 0, 1}, {1, 1, 1, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values(4, 1000.0);
    // If a later frame were taken as the baseline, T would be 1, below the signal 500. The clamp
    // would then give a zero tensor and the check on ln 2 / 1000 would fail.
    values.resize(8, 1.0);  // later frames must not be read
    auto baseline = image<short>(c.dims, values, c.spacing);
    kefSimpleImage<float> out("tensor");
    FitRun run = fit(series.get(), baseline.get(), nullptr, g, 1000, &out);
    EXPECT_EQ(run.result, c.result);
    if (c.result) {
      // ln 2 / 1000 in every direction: the isotropic tensor of that
      // diffusivity.
      EXPECT_NEAR(out.getData()[0], std::log(2.0) / 1000, 1e-9);
      // With four voxels per volume, index 4 is voxel 0 of the second frame, the element xy. An
      // isotropic tensor has no off-diagonal part, so it must vanish up to rounding.
      EXPECT_NEAR(out.getData()[4], 0.0, 1e-9);
    } else {
      EXPECT_NE(run.output.err.find("Bad T2 Image "), std::string::npos) << run.output.err;
      EXPECT_EQ(run.output.out, "") << "the dim= line follows the baseline check";
      EXPECT_EQ(out.getRawData(), nullptr) << "output untouched";
    }
  }
}

TEST(TensorFit, RefusalsLeaveTheOutputUntouched) {
  const Eigen::MatrixXf g6 = spiralDirections(6);
  auto series = image<short>({2, 2, 1, 6, 1}, std::vector<double>(24, 500));
  // Five frames go with five directions, so the frame count agrees with the matrix and the refusal
  // has to come from the singular system itself.
  auto series5 = image<short>({2, 2, 1, 5, 1}, std::vector<double>(20, 500));
  auto baseline = image<short>({2, 2, 1, 1, 1}, std::vector<double>(4, 1000));
  auto badMask = image<unsigned char>({2, 1, 1, 1, 1}, {1, 1});
  auto emptyMask = image<unsigned char>({2, 2, 1, 0, 1});
  // Five directions, or six in one plane, leave B^T B singular.
  Eigen::MatrixXf planar(6, 3);
  // With z = 0 the design columns for xz, yz and zz are all zero, leaving rank 3 at most for six
  // unknowns although there are six rows.
  for (int j = 0; j < 6; j++) planar.row(j) << std::cos(0.5f * j), std::sin(0.5f * j), 0.0f;
  const Eigen::MatrixXf twoColumns = g6.leftCols(2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  kefSimpleImage<short>* s6 = series.get();
  kefSimpleImage<short>* s5 = series5.get();
  struct Case {
    const char* name;
    kefSimpleImage<short>* series;
    kefSimpleImage<unsigned char>* mask;
    // Held by value, because several cases are built from temporary matrices that would be gone by
    // the time the loop runs.
    Eigen::MatrixXf g;
    // NaN fails every ordered comparison, so a test written only as b <= 0 would let it through.
    // For the tiny values, ln 2 / 1e-40 is about 6.9e39, and even ln 32767 / 1e-38 is about
    // 1.04e39, both beyond the float maximum of 3.4e38.
    float b;
    const char* out;  // standard output after the dim= line
    // Null when the message goes to standard output instead. The line count 0 then requires
    // standard error to stay empty.
    const char* err;  // part of the last line on standard error
    int lines;        // on standard error
  } cases[] = {
      {"mask of other x, y, z", s6, badMask.get(), g6, 1000, "dmask=2,1,1,1,1\n", "Bad Mask Image ", 2},
      {"mask without a volume", s6, emptyMask.get(), g6, 1000, "dmask=2,2,1,0,1\n", "Bad Mask Image ", 1},
      {"rows differ from frames", s6, nullptr, spiralDirections(7), 1000, "Bad Directions Matrix \n", nullptr, 0},
      {"two columns", s6, nullptr, twoColumns, 1000, "", "columns", 1},
      {"five directions", s5, nullptr, spiralDirections(5), 1000, "", "singular", 1},
      {"six directions in a plane", s6, nullptr, planar, 1000, "", "singular", 1},
      {"b = 0", s6, nullptr, g6, 0.0f, "", "b-value", 1},
      {"negative b", s6, nullptr, g6, -1000.0f, "", "b-value", 1},
      {"b NaN", s6, nullptr, g6, nan, "", "b-value", 1},
      {"b infinite", s6, nullptr, g6, inf, "", "b-value", 1},
      // Positive and finite, but ln(T / S) / b overflows: every tensor NaN.
      {"b 1e-40", s6, nullptr, g6, 1e-40f, "", "b-value", 1},
      {"b 1e-38", s6, nullptr, g6, 1e-38f, "", "b-value", 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    kefSimpleImage<float> out("tensor");
    FitRun run = fit(c.series, baseline.get(), c.mask, c.g, c.b, &out);
    EXPECT_EQ(run.result, 0);
    const std::string frames = std::to_string(c.series->getDimensions()[3]);
    // The whole of standard output is compared, so the dim= line must come first in each case and
    // any text after it must match exactly.
    EXPECT_EQ(run.output.out, "dim=2,2,1," + frames + ",1\n" + c.out);
    EXPECT_EQ(std::count(run.output.err.begin(), run.output.err.end(), '\n'), c.lines) << run.output.err;
    if (c.err != nullptr) EXPECT_NE(run.output.err.find(c.err), std::string::npos) << run.output.err;
    EXPECT_EQ(out.getRawData(), nullptr) << "output untouched";
  }
}

TEST(TensorFit, SeriesWithoutComponentsIsRefused) {
  // A header may claim frames that no component holds.
  auto series = image<short>({2, 2, 1, 6, 0});
  auto baseline = image<short>({2, 2, 1, 1, 1}, std::vector<double>(4, 1000));
  kefSimpleImage<float> out("tensor");
  FitRun run = fit(series.get(), baseline.get(), nullptr, spiralDirections(6), 1000, &out);
  EXPECT_EQ(run.result, 0);
  EXPECT_NE(run.output.err.find("fewer voxels"), std::string::npos) << run.output.err;
  EXPECT_EQ(out.getRawData(), nullptr);
}

}  // namespace
