// Grid registration: the level lattices, the whole-image evaluation against
// reslicing through the grid, the region probe against a whole-image
// evaluation, the grids of both modes, what becomes of an
// initial transformation, and the lines printed whatever "debug" says.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefComboTransformation.h"
#include "core/kefGridTransformation.h"
#include "core/kefMatrixTransformation.h"
#include "imaging/kefImageAlgorithms.h"
#include "registration/kefNonLinearImageRegistration.h"

namespace {

using kefTest::CoutCapture;

// A smooth blob with a ripple, offset by `shift` mm along x, so that the
// pair has something to register and every level keeps texture.
std::shared_ptr<kefSimpleImage<float>> blobImage(int n, int nz, float spacing, float shift) {
  const int dims[5] = {n, n, nz, 1, 1};
  const float sp[5] = {spacing, spacing, spacing, 1, 1};
  auto image = std::make_shared<kefSimpleImage<float>>("blob");
  image->allocate(dims, sp);
  float* v = image->getData();
  const float c = 0.5f * (n - 1) * spacing, cz = 0.5f * (nz - 1) * spacing;
  for (int k = 0; k < nz; k++)
    for (int j = 0; j < n; j++)
      for (int i = 0; i < n; i++) {
        const float x = i * spacing - c - shift, y = j * spacing - c, z = k * spacing - cz;
        const float r2 = (x * x + y * y + z * z) / (0.12f * n * n * spacing * spacing);
        *v++ = 100.0f * std::exp(-r2) * (1.0f + 0.3f * std::sin(0.7f * x) * std::cos(0.5f * y + 0.3f * z));
      }
  return image;
}

kefNonLinearRegistrationParameters quiet(int levels) {
  kefNonLinearRegistrationParameters p;
  p.levels = levels;
  p.iterations = 2;
  p.debug = 0;
  return p;
}

// The blob pair (shifted by 1.5 mm) with its one level prepared at 1 mm,
// for control-point spacing `cps` and window `window`; null when the level
// could not be made.
std::unique_ptr<kefNonLinearImageRegistration> preparedBlobPair(int slices, float cps, float window) {
  auto r = std::make_unique<kefNonLinearImageRegistration>("nl");
  r->setReferenceImage(blobImage(20, slices, 1.0f, 0));
  r->setTargetImage(blobImage(20, slices, 1.0f, 1.5f));
  kefNonLinearRegistrationParameters p = quiet(1);
  p.cps = cps;
  p.windowsize = window;
  p.resolution = 1.0f;
  r->checkInputParameters(p);
  if (!r->prepareLevel(1, 1)) return nullptr;
  return r;
}

// Serialized bytes of a transformation, for exact comparisons.
std::vector<unsigned char> bytesOf(kefAbstractTransformation* t) {
  std::vector<unsigned char> out(static_cast<size_t>(t->getRawSize()));
  t->serializeInPlace(out.data());
  return out;
}

}  // namespace

TEST(NonLinearRegistrationGeometry, LevelLattices) {
  struct Case {
    int dimension;
    float spacing, aimed;
    int count;
    float gridSpacing, origin;
  } cases[] = {
      {64, 3.0f, 40.0f, 5, 48.1013f, -1.20253f},     // 190 mm at level 2 of the defaults
      {10, 1.0f, 50.0f, 4, 3.38983f, -0.0847458f},   // short extent: the four-point minimum
      {1, 2.0f, 20.0f, 4, 0.338983f, -0.00847459f},  // one slice
  };
  for (const Case& c : cases) {
    const kefLevelGridAxis axis = kefNonLinearImageRegistration::levelGridAxis(c.dimension, c.spacing, c.aimed);
    EXPECT_EQ(axis.count, c.count) << c.dimension;
    EXPECT_NEAR(axis.spacing, c.gridSpacing, 1e-4f) << c.dimension;
    EXPECT_NEAR(axis.origin, c.origin, 1e-6f + 1e-5f * std::fabs(c.origin)) << c.dimension;
  }
}

TEST(NonLinearRegistrationSettings, DefaultsAndClamps) {
  kefNonLinearImageRegistration r("nl");
  r.setReferenceImage(blobImage(12, 12, 2.0f, 0));
  r.setTargetImage(blobImage(12, 12, 2.0f, 0));
  struct Case {
    float cps, cpsrate, lambda, window;
    float cpsOut, rateOut, lambdaOut, windowOut;
  } cases[] = {
      {20, 2, 0, 1, 20, 2, 0, 1},
      {0.05f, 3, -1, 3, 0.1f, 2, 0, 2},
      {60, 0.5f, 2, 0.5f, 50, 1, 1, 1},
  };
  for (const Case& c : cases) {
    kefNonLinearRegistrationParameters p = quiet(1);
    p.cps = c.cps;
    p.cpsrate = c.cpsrate;
    p.lambda = c.lambda;
    p.windowsize = c.window;
    r.checkInputParameters(p);
    // The lattice of one level shows cps, the second-finest level cpsrate.
    ASSERT_TRUE(r.prepareLevel(2, 2));
    const int* d = r.getLevelReferenceImage()->getDimensions();
    const float* s = r.getLevelReferenceImage()->getSpacing();
    const kefLevelGridAxis expected = kefNonLinearImageRegistration::levelGridAxis(d[0], s[0], c.cpsOut * c.rateOut);
    EXPECT_EQ(r.getGridDimensions()[0], expected.count);
    EXPECT_FLOAT_EQ(r.getGridSpacing()[0], expected.spacing);
  }
}

// A whole-image evaluation sums the grid over the level lattice and
// reslices from those points: its work image must be the level target
// resliced through the grid itself, in 3D and on one slice.
TEST(NonLinearRegistrationEvaluation, WorkImageIsTheTargetReslicedThroughTheGrid) {
  for (int slices : {16, 1}) {
    auto registration = preparedBlobPair(slices, 6, 1);
    ASSERT_TRUE(registration);
    kefNonLinearImageRegistration& r = *registration;
    kefGridTransformation* grid = r.getCurrentGrid();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-2.5f, 2.5f);
    std::vector<float> params(static_cast<size_t>(grid->getNumberOfDOF()));
    for (float& v : params) v = u(rng);
    const float value = r.computeValue(params);
    EXPECT_TRUE(std::isfinite(value));

    const kefSimpleImage<short>* work = r.getTemporaryTargetImage();
    kefSimpleImage<short> expected("expected");
    expected.allocate(work->getDimensions(), work->getSpacing());
    const int* d = work->getDimensions();
    int bounds[6] = {0, d[0] - 1, 0, d[1] - 1, 0, d[2] - 1};
    kefImageAlgorithms::resliceImageWithBounds<short>(r.getLevelTargetImage(), &expected, grid, bounds,
                                                      kefInterpolationMode::linear, 0.0);
    int64_t differing = 0, moved = 0;
    for (int64_t i = 0; i < work->getLength(); i++) {
      ASSERT_LE(std::abs(work->getData()[i] - expected.getData()[i]), 1) << "slices " << slices << ", voxel " << i;
      differing += work->getData()[i] != expected.getData()[i];
      moved += r.getLevelTargetImage()->getData()[i] != expected.getData()[i];
    }
    // A point one float step away may round a voxel value the other way.
    EXPECT_LE(differing, work->getLength() / 1000) << "slices " << slices;
    EXPECT_GT(moved, work->getLength() / 10) << "slices " << slices;
  }
}

// The gradient's probes swap one region of the histogram and move the
// region's points by the control point's basis weight; with a window of 2
// grid spacings (the whole support) each probe must be the whole-image cost
// of the grid with that control point moved.
TEST(NonLinearRegistrationGradient, ProbesEqualWholeImageEvaluations) {
  for (int slices : {16, 1}) {
    auto registration = preparedBlobPair(slices, 4, 2);
    ASSERT_TRUE(registration);
    kefNonLinearImageRegistration& r = *registration;
    kefGridTransformation* grid = r.getCurrentGrid();
    const int64_t n = grid->getNumberOfControlPoints();
    ASSERT_GE(grid->getDimensions()[0], 5);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    std::vector<float> params(static_cast<size_t>(3 * n));
    for (float& v : params) v = u(rng);
    const float step = 0.75f;
    // Un-normalized gradient from whole-image evaluations.
    std::vector<float> slow(params.size());
    for (size_t i = 0; i < params.size(); i++) {
      std::vector<float> q = params;
      q[i] = params[i] + step;
      const float plus = r.computeValue(q);
      q[i] = params[i] - step;
      const float minus = r.computeValue(q);
      slow[i] = (plus - minus) / (2 * step);
    }
    r.setCurrentStepSize(step);
    std::vector<float> fast(params.size());
    r.computeValue(params);
    const float norm = r.computeGradient(params, fast);
    double worst = 0, largest = 0;
    for (size_t i = 0; i < params.size(); i++) {
      worst = std::fmax(worst, std::fabs(fast[i] * norm - slow[i]));
      largest = std::fmax(largest, std::fabs(slow[i]));
    }
    EXPECT_GT(largest, 1e-4);
    // A moved point may round to the other side of a voxel value, which
    // moves one histogram count: a hundredth of the largest entry.
    EXPECT_LT(worst, 0.01 * largest) << "slices " << slices << ", worst " << worst;
    // Afterwards the grid holds the parameters again.
    std::vector<float> now(params.size());
    grid->getParameterVector(now);
    EXPECT_EQ(now, params);
  }
}

// The six probes of a control point share the histogram without its
// region, which belongs to the evaluation it was made from: a probe after a
// new evaluation must give what a registration that never probed gives.
TEST(NonLinearRegistrationGradient, ProbeAfterANewEvaluationStartsAfresh) {
  auto used = preparedBlobPair(16, 6, 1);
  auto fresh = preparedBlobPair(16, 6, 1);
  ASSERT_TRUE(used && fresh);
  const int64_t n = used->getCurrentGrid()->getNumberOfControlPoints();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<float> first(static_cast<size_t>(3 * n)), second(first.size());
  for (float& v : first) v = u(rng);
  for (float& v : second) v = u(rng);
  // Control point cp moved along x, over the middle half of each axis
  // (without the whole image a histogram of nothing would be left).
  auto probe = [](kefNonLinearImageRegistration& r, int cp) {
    float* d = r.getCurrentGrid()->getData();
    const float kept = d[cp];
    d[cp] = kept + 0.8f;
    const int* dims = r.getLevelReferenceImage()->getDimensions();
    int bounds[6] = {dims[0] / 4, 3 * dims[0] / 4, dims[1] / 4, 3 * dims[1] / 4, dims[2] / 4, 3 * dims[2] / 4};
    const float v = r.computeValueFunctionPiece(r.getCurrentGrid(), bounds, cp);
    d[cp] = kept;
    return v;
  };
  const int cp = static_cast<int>(n / 2);
  used->computeValue(first);
  const float once = probe(*used, cp);
  EXPECT_EQ(probe(*used, cp), once);
  used->computeValue(second);
  fresh->computeValue(second);
  const float expected = probe(*fresh, cp);
  EXPECT_NE(expected, once);
  EXPECT_EQ(probe(*used, cp), expected);
}

TEST(NonLinearRegistrationRun, GridsOfBothModes) {
  for (int append : {1, 0}) {
    kefNonLinearImageRegistration r("nl");
    r.setReferenceImage(blobImage(24, 20, 2.0f, 0));
    r.setTargetImage(blobImage(24, 20, 2.0f, 2.0f));
    kefNonLinearRegistrationParameters p = quiet(3);
    p.appendmode = append;
    p.cps = 12;
    std::string out;
    {
      CoutCapture capture;
      ASSERT_TRUE(r.run(p));
      out = capture.str();
    }
    auto combo = r.getOutputTransformation();
    size_t fits = 0;
    for (size_t at = out.find("+ + Fitting previous grid"); at != std::string::npos;
         at = out.find("+ + Fitting previous grid", at + 1))
      fits++;
    if (append) {
      ASSERT_EQ(combo->getNumberOfGridTransformations(), 3);
      EXPECT_EQ(fits, 0u);
      // Coarsest first.
      EXPECT_EQ(combo->getGridTransformation(0)->getName(), "nl_grid_3");
      EXPECT_EQ(combo->getGridTransformation(2)->getName(), "nl_grid_1");
    } else {
      ASSERT_EQ(combo->getNumberOfGridTransformations(), 1);
      EXPECT_EQ(fits, 2u);
      EXPECT_FLOAT_EQ(combo->getGridTransformation(0)->getSpacing()[0], r.getGridSpacing()[0]);
    }
    // The lines printed whatever "debug" says, and none of the others.
    EXPECT_NE(out.find("+ + I n i t i a l i z i n g  L e v e l 3"), std::string::npos);
    EXPECT_EQ(out.find("Retrieved parameters"), std::string::npos);
    EXPECT_EQ(out.find("Beginning level="), std::string::npos);
    // The optimizer moved the grid.
    float largest = 0;
    const kefGridTransformation* g = combo->getGridTransformation(0).get();
    for (int64_t i = 0; i < g->getNumberOfDOF(); i++)
      largest = std::fmax(largest, std::fabs(const_cast<kefGridTransformation*>(g)->getData()[i]));
    EXPECT_GT(largest, 0.01f) << append;
  }
}

TEST(NonLinearRegistrationRun, InitialTransformations) {
  auto reference = blobImage(20, 16, 2.0f, 0);
  auto target = blobImage(20, 16, 2.0f, 1.0f);
  auto runWith = [&](std::shared_ptr<kefAbstractTransformation> initial, std::string* out) {
    auto r = std::make_unique<kefNonLinearImageRegistration>("nl");
    r->setReferenceImage(reference);
    r->setTargetImage(target);
    if (initial) r->setInitialTransformation(initial);
    kefNonLinearRegistrationParameters p = quiet(1);
    p.iterations = 1;
    p.cps = 10;
    CoutCapture capture;
    EXPECT_TRUE(r->run(p));
    *out = capture.str();
    return r->getOutputTransformation();
  };
  std::string plainOut, out;
  auto plain = runWith(nullptr, &plainOut);

  // A matrix becomes the linear part.
  auto matrix = std::make_shared<kefMatrixTransformation>("m");
  float m[4][4] = {{1, 0.02f, 0, 1.5f}, {0, 1, 0, -0.5f}, {0, 0, 0.98f, 0.25f}, {0, 0, 0, 1}};
  matrix->setMatrix(m);
  auto fromMatrix = runWith(matrix, &out);
  float got[4][4];
  fromMatrix->getInitialTransformation(got);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_FLOAT_EQ(got[i][j], m[i][j]);
  EXPECT_NE(out.find("linear=1"), std::string::npos);

  // A combo: its linear part, and its grid fitted by the first grid.
  auto combo = std::make_shared<kefComboTransformation>("c");
  combo->setInitialTransformation(m);
  auto grid = std::make_shared<kefGridTransformation>("g");
  const int dims[3] = {5, 5, 5};
  const float spacing[3] = {10, 10, 10}, origin[3] = {-1, -1, -1};
  grid->initializeGrid(dims, spacing, origin, 1);
  for (int64_t i = 0; i < grid->getNumberOfDOF(); i++) grid->getData()[i] = 1.2f - 0.8f * static_cast<float>(i / grid->getNumberOfControlPoints());
  combo->addTransformation(grid);
  const std::vector<unsigned char> before = bytesOf(combo.get());
  auto fromCombo = runWith(combo, &out);
  EXPECT_EQ(bytesOf(combo.get()), before) << "the initial combo is restored";
  fromCombo->getInitialTransformation(got);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) EXPECT_FLOAT_EQ(got[i][j], m[i][j]);
  EXPECT_NE(out.find("linear=-1"), std::string::npos);
  EXPECT_NE(out.find("+ + Computing displacement field to fit."), std::string::npos);
  ASSERT_EQ(fromCombo->getNumberOfGridTransformations(), 1);
  // Before any optimizing, the first grid reproduces the initial grid
  // inside the image.
  kefNonLinearImageRegistration setUp("nl");
  setUp.setReferenceImage(reference);
  setUp.setTargetImage(target);
  setUp.setInitialTransformation(combo);
  kefNonLinearRegistrationParameters p = quiet(1);
  p.cps = 10;
  setUp.checkInputParameters(p);
  {
    CoutCapture capture;
    ASSERT_TRUE(setUp.prepareLevel(1, 1));
  }
  const kefGridTransformation* first = setUp.getCurrentGrid();
  double sum = 0;
  int count = 0;
  for (float z = 8; z <= 22; z += 7)
    for (float y = 8; y <= 30; y += 7)
      for (float x = 8; x <= 30; x += 7) {
        const float pnt[3] = {x, y, z};
        float a[3], b[3];
        grid->transformPoint(pnt, a);
        first->transformPoint(pnt, b);
        for (int q = 0; q < 3; q++) sum += (a[q] - b[q]) * (a[q] - b[q]);
        count++;
      }
  EXPECT_LT(std::sqrt(sum / count), 0.1);

  // A grid is reported and otherwise ignored.
  auto fromGrid = runWith(grid, &out);
  EXPECT_NE(out.find("+ + \t we have an initial transformation, linear=0"), std::string::npos);
  EXPECT_EQ(bytesOf(fromGrid.get()), bytesOf(plain.get()));
}

TEST(NonLinearRegistrationRun, OneSlice) {
  kefNonLinearImageRegistration r("nl");
  r.setReferenceImage(blobImage(30, 1, 1.0f, 0));
  r.setTargetImage(blobImage(30, 1, 1.0f, 1.5f));
  kefNonLinearRegistrationParameters p = quiet(1);
  p.cps = 8;
  p.windowsize = 2;
  {
    CoutCapture capture;
    ASSERT_TRUE(r.run(p));
  }
  const kefGridTransformation* g = r.getOutputTransformation()->getGridTransformation(0).get();
  EXPECT_EQ(g->getDimensions()[2], 4);
  EXPECT_NEAR(g->getSpacing()[2], 0.338983f, 1e-6f);
  EXPECT_NEAR(g->getOrigin()[2], -0.00847459f, 1e-7f);
  // The warp moves points in the plane and is finite everywhere.
  const float in[3] = {20, 14, 0};
  float out[3];
  g->transformPoint(in, out);
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
  EXPECT_GT(std::fabs(out[0] - in[0]) + std::fabs(out[1] - in[1]), 0.01f);
}
