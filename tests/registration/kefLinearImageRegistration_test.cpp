// The linear registration's schedule and edge cases: exact identity for
// identical images, modes and their plane forms, parameters per level and
// the 29-value result, the starting matrix, the step schedule, constant
// images, refused inputs and the progress lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/kefMatrixTransformation.h"
#include "imaging/kefImagingTestUtil.h"
#include "registration/kefLinearImageRegistration.h"

using kefImagingTest::makeImage;
using kefImagingTest::randomValues;

namespace {

// Runs the linear registration on small synthetic images and checks the result, the schedule and
// the printed text. Two textures of the same size and different seeds share one bright blob under
// different noise. runWith sets up a fresh registration object, runs it under output capture and
// copies what the tests read into an Outcome. The plane part of the parameter test drives the
// object itself, since it calls computeValue after run.
std::shared_ptr<kefSimpleImage<float>> texture(const kefImagingTest::Dims& d, unsigned seed = 5,
                                               const kefImagingTest::Spacing& s = {1, 1, 1, 1, 1}) {
  std::vector<double> v;
  const std::vector<double> noise = randomValues(static_cast<size_t>(d[0]) * d[1] * d[2], 0, 30, false, seed);
  size_t n = 0;
  for (int z = 0; z < d[2]; z++)
    for (int y = 0; y < d[1]; y++)
      for (int x = 0; x < d[0]; x++) {
        // The x distance is divided by 1.3, so the blob is longer along x. Brightness falls by 9
        // per unit of r and reaches 0 at about r = 13.3, beyond which only the noise is left.
        const double r = std::hypot((x - d[0] / 2.0) / 1.3, y - d[1] / 2.0, z - d[2] / 2.0);
        v.push_back(std::max(0.0, 120.0 - 9.0 * r) + noise[n++]);
      }
  return std::shared_ptr<kefSimpleImage<float>>(makeImage<float>(d, v, s));
}

std::shared_ptr<kefSimpleImage<float>> constant(const kefImagingTest::Dims& d, double value) {
  return std::shared_ptr<kefSimpleImage<float>>(
      makeImage<float>(d, std::vector<double>(static_cast<size_t>(d[0]) * d[1] * d[2], value)));
}

kefLinearRegistrationParameters quiet() {
  kefLinearRegistrationParameters p;
  p.debug = 0;
  return p;
}

void matrixOf(const kefLinearImageRegistration& r, float m[4][4]) { r.getInternalTransformation()->getMatrix(m); }

// Holds copies, since the registration object ends with runWith. The vector has 29 entries: 0 to
// 15 are the matrix row by row, 16 to 27 the parameters and 28 the mode that was run.
struct Outcome {
  int ok;
  std::vector<int> dof;
  std::vector<float> steps;
  std::vector<float> vector;
  float matrix[4][4];
  int mode;
  std::string failure;
  kefTest::Output printed;
};

Outcome runWith(std::shared_ptr<kefSimpleImage<float>> ref, std::shared_ptr<kefSimpleImage<float>> tgt,
            const kefLinearRegistrationParameters& p, const float (*initial)[4] = nullptr) {
  kefLinearImageRegistration r("linear registration");
  r.setReferenceImage(ref);
  r.setTargetImage(tgt);
  if (initial != nullptr) {
    kefMatrixTransformation t("init");
    t.setMatrix(initial);
    r.setInitialTransformation(&t);
  }
  Outcome out;
  out.printed = kefTest::capture([&] { out.ok = r.run(p); });
  // A run that prints can leave fixed three-decimal output set on std::cout. Going back to the
  // standard flags and precision 6 keeps that out of the next run, whose first lines are expected
  // as 0.001 and 1.5.
  std::cout.flags(std::ios_base::fmtflags(std::ios_base::dec | std::ios_base::skipws));
  std::cout.precision(6);
  out.dof = r.getLevelDegreesOfFreedom();
  out.steps = r.getStepSchedule();
  // RefusedInputs comes through here as well, so the getters must give a usable vector and matrix
  // after a run that returned 0.
  auto v = r.getTransformationParameterVector();
  out.vector.assign(v->getData(), v->getData() + v->getLength());
  matrixOf(r, out.matrix);
  out.mode = r.getFinalMode();
  out.failure = r.getFailure();
  return out;
}

}  // namespace

TEST(LinearRegistration, IdenticalImagesGiveExactlyTheIdentity) {
  auto image = texture({24, 22, 18, 1, 1});
  kefLinearRegistrationParameters p = quiet();
  // Method 0 is the slow climb. With equal centres the search starts at the identity, and the
  // exact comparison below fails if a step away from it was kept.
  p.optimization = 0;
  const Outcome r = runWith(image, image, p);
  ASSERT_EQ(r.ok, 1);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_EQ(r.matrix[i][j], i == j ? 1.0f : 0.0f) << i << "," << j;
}

TEST(LinearRegistration, ModesAndTheirPlaneForms) {
  auto volume = texture({16, 16, 12, 1, 1});
  auto slice = texture({20, 18, 1, 1, 1});
  struct Case {
    bool plane;
    int given, mode;
  };
  // Modes are first limited to 0..6 and then mapped for a single slice: 0 becomes 4, 1 and 2
  // become 5, 3 becomes 6, while 4 and 6 stay. So -2 on a slice goes to 0 and then to 4. A volume
  // keeps a requested 5.
  const std::vector<Case> cases = {{false, 0, 0}, {false, 3, 3}, {false, 9, 6}, {false, -2, 0}, {false, 5, 5},
                                   {true, 0, 4},  {true, 1, 5},  {true, 2, 5},  {true, 3, 6},   {true, 4, 4},
                                   {true, 6, 6},  {true, 9, 6},  {true, -2, 4}};
  for (const Case& c : cases) {
    kefLinearRegistrationParameters p = quiet();
    p.mode = c.given;
    p.levels = 1;
    p.iterations = 1;
    auto image = c.plane ? slice : volume;
    const Outcome r = runWith(image, image, p);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.mode, c.mode) << c.given << (c.plane ? " plane" : "");
    EXPECT_EQ(r.vector[28], static_cast<float>(c.mode));
  }
}

TEST(LinearRegistration, ParametersPerLevelAndTheVector) {
  // Mode 2 over three levels: 6, 6 and 9 parameters; entries 16-24 hold
  // them, 25-27 stay 0. One level runs the requested mode at once.
  auto ref = texture({28, 26, 22, 1, 1}, 5);
  auto tgt = texture({28, 26, 22, 1, 1}, 6);
  struct Case {
    int mode, levels;
    std::vector<int> dof;
    int firstZero;
  };
  // Levels before the last use 6 parameters; the last uses the count of the requested mode, which
  // is 6, 7, 9 or 12 for modes 0 to 3. firstZero is 16 plus that count: mode 1 gives 16 + 7 = 23,
  // and mode 3 gives 28, which leaves the zero check nothing to look at.
  const std::vector<Case> cases = {{2, 3, {6, 6, 9}, 25}, {3, 1, {12}, 28}, {1, 2, {6, 7}, 23},
                                   {0, 4, {6, 6, 6, 6}, 22}};
  for (const Case& c : cases) {
    kefLinearRegistrationParameters p = quiet();
    p.mode = c.mode;
    p.levels = c.levels;
    p.iterations = 2;
    const Outcome r = runWith(ref, tgt, p);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.dof, c.dof) << "mode " << c.mode;
    ASSERT_EQ(r.vector.size(), 29u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(r.vector[i], r.matrix[i / 4][i % 4]);
    for (int k = c.firstZero; k < 28; k++) EXPECT_EQ(r.vector[k], 0.0f) << "entry " << k;
    // Scales in percent.
    if (c.mode >= 1) EXPECT_NEAR(r.vector[22], 100.0f, 10.0f);
    EXPECT_EQ(r.vector[28], static_cast<float>(c.mode));
  }

  // In the plane the rotation is parameter 5: entry 21.
  auto slice = texture({40, 36, 1, 1, 1}, 5);
  kefLinearImageRegistration r("linear registration");
  r.setReferenceImage(slice);
  r.setTargetImage(slice);
  kefLinearRegistrationParameters p = quiet();
  p.mode = 3;
  p.levels = 1;
  p.optimization = 0;
  ASSERT_EQ(r.run(p), 1);
  std::vector<float> params = {1.0f, -2.0f, 6.0f, 104.0f, 97.0f, 3.0f};
  // computeValue leaves its parameters in the current transformation, from which the vector is
  // then read. The six plane values spread over twelve slots: 1 and -2 go to entries 16 and 17, 6
  // to 21, 104 and 97 to 22 and 23, and 3 to 27. Entry 28 is 6, the plane form of mode 3.
  r.computeValue(params);
  auto v = r.getTransformationParameterVector();
  const std::vector<float> got(v->getData() + 16, v->getData() + 29);
  const std::vector<float> want = {1, -2, 0, 0, 0, 6, 104, 97, 0, 0, 0, 3, 6};
  EXPECT_EQ(got, want);
}

TEST(LinearRegistration, StartingMatrix) {
  // Constant images: no step improves, so the result is the starting
  // matrix. It is the initial matrix after moving the reference centre onto
  // the target centre, or the initial matrix alone when both shifts come
  // from the reference.
  auto ref = constant({21, 17, 13, 1, 1}, 50);
  auto tgt = constant({33, 25, 19, 1, 1}, 80);
  const float initial[4][4] = {{0.9f, 0.1f, 0, 2}, {-0.1f, 0.9f, 0, -3}, {0, 0, 1.1f, 4}, {0, 0, 0, 1}};
  for (int onReference = 0; onReference < 2; onReference++) {
    kefLinearRegistrationParameters p = quiet();
    p.centeronrefonly = onReference;
    const Outcome r = runWith(ref, tgt, p, initial);
    ASSERT_EQ(r.ok, 1);
    // Level-3 centres: (dims - 1) * 1 mm / 6 mm truncated, + 1 voxels of 6 mm.
    const float refCentre[3] = {(4 - 1) * 6 / 2.0f, (3 - 1) * 6 / 2.0f, (3 - 1) * 6 / 2.0f};
    const float tgtCentre[3] = {(6 - 1) * 6 / 2.0f, (5 - 1) * 6 / 2.0f, (4 - 1) * 6 / 2.0f};
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) EXPECT_FLOAT_EQ(r.matrix[i][j], initial[i][j]);
      float shift = initial[i][3];
      // The initial matrix acts on the shifted point, so its 3 x 3 part multiplies the centre
      // shift. Along x the reference has 20 / 6 truncated to 3, plus 1, so 4 voxels and centre 9;
      // the target has 6 voxels and centre 15. The full shift is (6, 6, 3), and row 0 gives 2 +
      // 0.9 * 6 + 0.1 * 6 = 8.
      if (!onReference)
        for (int j = 0; j < 3; j++) shift += initial[i][j] * (tgtCentre[j] - refCentre[j]);
      EXPECT_NEAR(r.matrix[i][3], shift, 1e-5) << "row " << i << " centeronrefonly " << onReference;
      EXPECT_TRUE(std::isfinite(r.matrix[i][3]));
    }
  }
}

TEST(LinearRegistration, StepSchedule) {
  auto ref = texture({30, 30, 24, 1, 1}, 5);
  auto tgt = texture({30, 30, 24, 1, 1}, 6);
  struct Case {
    int steps;
    float stepsize;
    std::vector<float> schedule;
  };
  // Each level starts at resolution * stepsize * 2^(steps - 1) and halves from there, over
  // resolutions 6, 3 and 1.5. With 3 steps and stepsize 0.5 the first level starts at 6 * 0.5 * 4
  // = 12 and runs 12, 6, 3. These values are exact in float, so the lists can be compared for
  // equality.
  const std::vector<Case> cases = {{1, 1.0f, {6, 3, 1.5f}},
                                   {2, 1.0f, {12, 6, 6, 3, 3, 1.5f}},
                                   {3, 0.5f, {12, 6, 3, 6, 3, 1.5f, 3, 1.5f, 0.75f}}};
  for (const Case& c : cases) {
    kefLinearRegistrationParameters p = quiet();
    p.steps = c.steps;
    p.stepsize = c.stepsize;
    p.iterations = 1;
    const Outcome r = runWith(ref, tgt, p);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.steps, c.schedule) << c.steps << " steps";
  }
  // Each method: slow climb, gradient descent, conjugate gradient.
  for (int o = 0; o < 3; o++) {
    kefLinearRegistrationParameters p = quiet();
    p.optimization = o;
    p.levels = 2;
    p.iterations = 3;
    const Outcome r = runWith(ref, tgt, p);
    ASSERT_EQ(r.ok, 1);
    for (int i = 0; i < 16; i++) EXPECT_TRUE(std::isfinite(r.vector[i]));
  }
}

TEST(LinearRegistration, ConstantImagesStayFinite) {
  for (int metric = 0; metric < 4; metric++) {
    kefLinearRegistrationParameters p = quiet();
    p.metric = metric;
    // Two constant images of the same size leave no step that improves the metric, so the result
    // must be the starting identity under each of the four codes.
    const Outcome r = runWith(constant({12, 12, 10, 1, 1}, 7), constant({12, 12, 10, 1, 1}, 7), p);
    ASSERT_EQ(r.ok, 1);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 4; j++) EXPECT_EQ(r.matrix[i][j], i == j ? 1.0f : 0.0f) << "metric " << metric;
  }
}

TEST(LinearRegistration, RefusedInputs) {
  auto good = texture({12, 12, 10, 1, 1});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Only the y spacing is 0. The run must return 0 and explain itself through getFailure(), with
  // nothing on the captured output.
  auto badSpacing = texture({12, 12, 10, 1, 1}, 5, {1, 0, 1, 1, 1});
  const Outcome spacing = runWith(badSpacing, good, quiet());
  EXPECT_EQ(spacing.ok, 0);
  EXPECT_NE(spacing.failure.find("reference image's x, y and z spacings"), std::string::npos);
  EXPECT_EQ(spacing.printed.out, "");
  const float initial[4][4] = {{1, 0, 0, 0}, {0, 1, 0, nan}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const Outcome matrix = runWith(good, good, quiet(), initial);
  EXPECT_EQ(matrix.ok, 0);
  EXPECT_EQ(matrix.failure, "the initial matrix has an entry that is not a finite number");
}

TEST(LinearRegistration, ProgressLines) {
  auto ref = texture({16, 16, 12, 1, 1}, 5);
  auto tgt = texture({16, 16, 12, 1, 1}, 6);
  kefLinearRegistrationParameters p;
  p.levels = 2;
  p.iterations = 1;
  p.mode = 2;
  const Outcome loud = runWith(ref, tgt, p);
  ASSERT_EQ(loud.ok, 1);
  const std::string& o = loud.printed.out;
  const std::string separator =
      "+ + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + +";
  // These pieces need not be adjacent, only present in this order. The numbers follow from the two
  // levels: level 2 has resolution 3 and step 3, level 1 has resolution 1.5, step 1.5 and the 9
  // parameters of mode 2.
  const std::vector<std::string> parts = {
      "+ + + _______________________________\n+ + + Fixed Parameters prior to running Linear\n",
      "+ + +  \"centeronrefonly\"=[ \"false\"  ]  ( sz=1)\n",
      "+ + +  \"mode\"=[ \"2\"  ]  ( sz=1)\n",
      "+ + +  \"stepsize\"=[ \"1\"  ]  ( sz=1)\n",
      "+ + +  \"tolerance\"=[ \"0.001\"  ]  ( sz=1)\n",
      separator + "\n+ +  Retrieved parameters: nlevels=2 numsteps=1 stepsize=1\n",
      "+ +      optimization=2 iterations=1 tolerance=0.001\n",
      "+ +      mode=2, initial=0, similarity metric=3\n",
      "+ +  Beginning to compute  l i n e a r  registration at level=2, numsteps=1, tolerance=0.001 centeronrefonly=0\n",
      "+ +  Initializing level r=1.5, rate=2 resol= 3\n",
      // After the level summaries, direct lines print with three decimals.
      "+ +  In step = 1. Iterations = 1, optimization=2, current=3.000.\n",
      "+ +  \t\t Beginning level=1 resolution=1.5 numdof=9 current_step=1.5\n",
      "+ +  Stats : total_time ",
  };
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = o.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << "\n---\n" << o;
    // Each search begins where the last piece was found, which fixes the order. A missing piece
    // leaves the position unchanged, so the later ones are still checked.
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(o.substr(o.size() - separator.size() - 1), separator + "\n");

  p.debug = 0;
  EXPECT_EQ(runWith(ref, tgt, p).printed.out, "");
}
