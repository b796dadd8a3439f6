// The displacement-field fitter: its settings and clamps, the level pyramid
// and step schedule, the round-trip error, and fits checked against scipy:
// the least-squares optimum of the B-spline design (lsqr), a known grid's
// field (map_coordinates) and the round trip composed independently.
#include "registration/kefApproximateDisplacementField.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"

namespace {

using Settings = kefApproximateDisplacementFieldSettings;
using Field = std::unique_ptr<kefSimpleImage<float>>;

// Builds the layout the fitter accepts: three frames of one component, holding the x, y and z
// displacements one after the other. Zeroing here lets callers fill in just the parts they need.
Field newField(int nx, int ny, int nz, float spacing) {
  auto f = std::make_unique<kefSimpleImage<float>>("field");
  const int dims[5] = {nx, ny, nz, 3, 1};
  const float spc[5] = {spacing, spacing, spacing, 1, 1};
  f->allocate(dims, spc);
  for (int64_t i = 0; i < f->getLength(); i++) f->getData()[i] = 0.0f;
  return f;
}

// Centre and sigma are in millimetres, measured from the centre of voxel 0, and so is the
// amplitude. A point one sigma from the centre moves by about 0.61 of the amplitude.
struct Bump {
  float centre[3];
  float sigma;
  float amplitude[3];
};

// The sum of Gaussian bumps, each moving points by its amplitude vector.
Field bumpField(int nx, int ny, int nz, float spacing, const std::vector<Bump>& bumps) {
  Field f = newField(nx, ny, nz, spacing);
  const int64_t volume = f->getVolumeSize();
  float* d = f->getData();
  for (int k = 0; k < nz; k++)
    for (int j = 0; j < ny; j++)
      for (int i = 0; i < nx; i++) {
        // The index runs fastest along x, and component c of the same voxel lies c whole volumes
        // further on. Widening k first keeps the product in 64 bits.
        const int64_t v = (int64_t(k) * ny + j) * nx + i;
        const double p[3] = {i * spacing, j * spacing, k * spacing};
        for (const Bump& b : bumps) {
          double r2 = 0;
          for (int a = 0; a < 3; a++) r2 += (p[a] - b.centre[a]) * (p[a] - b.centre[a]);
          const double g = std::exp(-r2 / (2.0 * b.sigma * b.sigma));
          for (int c = 0; c < 3; c++) d[v + c * volume] += static_cast<float>(b.amplitude[c] * g);
        }
      }
  return f;
}

// The lattice that approximateDisplacementFieldWASM2 builds: spacing s on
// every axis, centred on the field's extent.
std::unique_ptr<kefGridTransformation> centredGrid(const kefSimpleImage<float>& field, float s) {
  int n[3];
  float origin[3];
  for (int a = 0; a < 3; a++) {
    // The extent counts whole voxels, N * spacing, not the span between outer centres. For 64
    // voxels of 2 mm and s = 10 it is 128 mm, which gives 13 nodes and an origin of (130 - 128) *
    // -0.5 = -1 mm. Since n * s always exceeds the extent, the origin is negative, so voxel 0 lies
    // past the first node.
    const float extent = static_cast<float>(field.getDimensions()[a]) * field.getSpacing()[a];
    n[a] = static_cast<int>(extent / s) + 1;
    origin[a] = (static_cast<float>(n[a]) * s - extent) * -0.5f;
  }
  const float spacing[3] = {s, s, s};
  auto grid = std::make_unique<kefGridTransformation>("grid");
  grid->initializeGrid(n, spacing, origin, 1);
  return grid;
}

// The grid's displacement on the field's own voxels.
Field sampled(const kefGridTransformation& grid, const kefSimpleImage<float>& like) {
  const int* d = like.getDimensions();
  const int dims[3] = {d[0], d[1], d[2]};
  return grid.computeDisplacementField(dims, like.getSpacing());
}

// The bounds are inclusive and cover the whole field. The tests read the result as the root mean
// square length of the difference vectors in millimetres, the same quantity that the scipy scripts
// print.
float rmsDifference(kefSimpleImage<float>& a, kefSimpleImage<float>& b) {
  const int* d = a.getDimensions();
  int bounds[6] = {0, d[0] - 1, 0, d[1] - 1, 0, d[2] - 1};
  return kefAbstractTransformation::computeDisplacementFieldSSD(&a, &b, bounds, 0);
}

float rmsLength(kefSimpleImage<float>& a) {
  // The x spacing is used for all three axes, which fits the fields of this file, as newField
  // gives them one spacing.
  Field zero = newField(a.getDimensions()[0], a.getDimensions()[1], a.getDimensions()[2], a.getSpacing()[0]);
  return rmsDifference(a, *zero);
}

// Writes raw 32-bit floats without a header, so the reader has to know the shape. The caller
// removes the file once the script has run.
std::string saved(const float* data, int64_t count, const std::string& name) {
  const std::string path = kefTest::tempPath(name);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(data);
  kefTest::writeFile(path, std::vector<unsigned char>(raw, raw + count * 4));
  return path;
}

// Python that reads a field file written by saved() as u[c, z, y, x], and a
// grid's coefficients as coef[c, z, y, x]; `spline(coef, pts)` evaluates the
// cubic B-spline (coefficients used as given, border indices repeated) at
// lattice coordinates pts[a] (x, y, z).
std::string pythonPrelude() {
  // The reshape to (3, nz, ny, nx) mirrors the memory order of a field. Prefiltering is off
  // because the values are already B-spline coefficients; with it on, scipy would treat them as
  // samples to interpolate and evaluate a different spline.
  return "import numpy as np\n"
         "from scipy.ndimage import map_coordinates\n"
         "def load(path, nx, ny, nz):\n"
         "    return np.fromfile(path, dtype=np.float32).astype(np.float64).reshape(3, nz, ny, nx)\n"
         "def spline(coef, pts):\n"
         "    return np.stack([map_coordinates(coef[c], [pts[2], pts[1], pts[0]], order=3, prefilter=False,\n"
         "                     mode='nearest') for c in range(3)])\n"
         "def lattice(nx, ny, nz, s):\n"
         "    z, y, x = np.meshgrid(np.arange(nz) * s, np.arange(ny) * s, np.arange(nx) * s, indexing='ij')\n"
         "    return [x, y, z]\n";
}

std::string pyTriple(const float* v) {
  std::ostringstream s;
  // Nine significant digits let Python read back the exact float; a rounded grid origin would
  // shift the whole lattice.
  s.precision(9);
  s << "[" << v[0] << ", " << v[1] << ", " << v[2] << "]";
  return s.str();
}

// Fits with every setting at its default but those given.
float fit(kefSimpleImage<float>& field, kefGridTransformation& grid, const Settings& settings = Settings()) {
  // The grid is both start and result: the fitter works on the coefficients it is given, so
  // callers pass a freshly made lattice. Output is captured to keep the test log short.
  kefApproximateDisplacementField fitter("approx");
  float value = 0;
  kefTest::capture([&] { value = fitter.run(&field, &grid, settings); });
  return value;
}

// The three centres lie inside the 126 x 126 x 62 mm spanned by the voxel centres of the field
// that uses them, and their amplitudes point in different directions, so no component of the fit
// is trivial.
const std::vector<Bump> kThreeBumps = {
    {{40, 50, 30}, 15, {2.0f, -1.0f, 0.5f}},
    {{90, 70, 25}, 12, {-1.5f, 1.0f, 1.0f}},
    {{60, 100, 40}, 18, {0.5f, 1.5f, -1.2f}},
};

// ---- Settings, levels and steps ----------------------------------------------

struct ClampCase {
  const char* name;
  // One function edits the settings that go in, the other edits a default set into what should
  // come out. A case thus states just its deviation, and the remaining fields must still equal
  // their defaults.
  void (*change)(Settings&);
  void (*expect)(Settings&);
};

TEST(ApproximateDisplacementField, SettingsDefaultsAndClamps) {
  const ClampCase cases[] = {
      {"defaults", [](Settings&) {}, [](Settings&) {}},
      {"levels 9", [](Settings& s) { s.levels = 9; }, [](Settings& s) { s.levels = 4; }},
      {"levels 0", [](Settings& s) { s.levels = 0; }, [](Settings& s) { s.levels = 1; }},
      {"steps 0", [](Settings& s) { s.steps = 0; }, [](Settings& s) { s.steps = 1; }},
      {"steps 7", [](Settings& s) { s.steps = 7; }, [](Settings& s) { s.steps = 4; }},
      {"stepsize 10", [](Settings& s) { s.stepSize = 10; }, [](Settings& s) { s.stepSize = 4; }},
      {"stepsize 0", [](Settings& s) { s.stepSize = 0; }, [](Settings& s) { s.stepSize = 0.05f; }},
      {"lambda 2", [](Settings& s) { s.lambda = 2; }, [](Settings& s) { s.lambda = 1; }},
      {"lambda -1", [](Settings& s) { s.lambda = -1; }, [](Settings& s) { s.lambda = 0; }},
      {"windowsize 0.5", [](Settings& s) { s.windowSize = 0.5f; }, [](Settings& s) { s.windowSize = 1; }},
      {"windowsize 3", [](Settings& s) { s.windowSize = 3; }, [](Settings& s) { s.windowSize = 2; }},
      {"resolution 0.1", [](Settings& s) { s.resolution = 0.1f; }, [](Settings& s) { s.resolution = 0.5f; }},
      {"resolution 20", [](Settings& s) { s.resolution = 20; }, [](Settings& s) { s.resolution = 10; }},
      {"resolutionrate 1", [](Settings& s) { s.resolutionRate = 1; }, [](Settings& s) { s.resolutionRate = 1.5f; }},
      {"resolutionrate 4", [](Settings& s) { s.resolutionRate = 4; }, [](Settings& s) { s.resolutionRate = 3; }},
      {"tolerance 1", [](Settings& s) { s.tolerance = 1; }, [](Settings& s) { s.tolerance = 0.5f; }},
      {"tolerance -1", [](Settings& s) { s.tolerance = -1; }, [](Settings& s) { s.tolerance = 0; }},
      {"iterations 0", [](Settings& s) { s.iterations = 0; }, [](Settings& s) { s.iterations = 1; }},
      {"iterations 500", [](Settings& s) { s.iterations = 500; }, [](Settings& s) { s.iterations = 100; }},
      {"inverse", [](Settings& s) { s.inverse = 1; }, [](Settings& s) { s.inverse = 1; }},
      // Not a number: no clamp stops it, the default takes its place.
      {"NaN everywhere",
       [](Settings& s) {
         const float n = std::nanf("");
         // The six floating-point settings are spoiled together, so each must fall back on its
         // own. The infinite resolution in the next case differs: it compares normally and stops
         // at the upper limit 10.
         s.lambda = s.windowSize = s.resolution = s.resolutionRate = s.tolerance = s.stepSize = n;
       },
       [](Settings&) {}},
      {"infinite resolution", [](Settings& s) { s.resolution = INFINITY; }, [](Settings& s) { s.resolution = 10; }},
  };
  for (const ClampCase& c : cases) {
    Settings given, expected;
    c.change(given);
    c.expect(expected);
    kefApproximateDisplacementField fitter("approx");
    EXPECT_EQ(fitter.checkInputParameters(given), 1);
    // The clamped copy is kept inside the fitter, so it is read from there. Comparing the whole
    // set also catches a clamp that touches a neighbouring field.
    const Settings& got = fitter.getInternalParameters();
    EXPECT_EQ(got.lambda, expected.lambda) << c.name;
    EXPECT_EQ(got.windowSize, expected.windowSize) << c.name;
    EXPECT_EQ(got.resolution, expected.resolution) << c.name;
    EXPECT_EQ(got.resolutionRate, expected.resolutionRate) << c.name;
    EXPECT_EQ(got.tolerance, expected.tolerance) << c.name;
    EXPECT_EQ(got.levels, expected.levels) << c.name;
    EXPECT_EQ(got.steps, expected.steps) << c.name;
    EXPECT_EQ(got.stepSize, expected.stepSize) << c.name;
    EXPECT_EQ(got.iterations, expected.iterations) << c.name;
    EXPECT_EQ(got.inverse, expected.inverse) << c.name;
  }
}

// Records the level field at each level line and the step size at each
// step line, through the fitter's own output hook.
class RecordingFitter : public kefApproximateDisplacementField {
 public:
  RecordingFitter() : kefApproximateDisplacementField("approx") {}
  // The fitter calls this hook while it works, so the level field and step size read here are
  // those in force at that moment. After run() the earlier levels could no longer be asked for.
  void generateFeedback2(const std::string& line) override {
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    if (line.rfind("++   Approx Level=", 0) == 0) {
      const int* d = getLevelField()->getDimensions();
      // The dimensions are copied by value because the pointer belongs to a level field that the
      // next level replaces.
      levelDims.push_back({d[0], d[1], d[2]});
      levelSpacing.push_back(getLevelField()->getSpacing()[0]);
    }
    // The fitter sends an empty line at each step, and that serves as the marker for recording the
    // step size.
    if (line.empty()) steps.push_back(getCurrentStepSize());
    lines += line + "\n";
  }
  std::vector<std::vector<int>> levelDims;
  std::vector<float> levelSpacing;
  std::vector<float> steps;
  std::string lines;
};

TEST(ApproximateDisplacementField, LevelsResampleTheFieldCoarseToFine) {
  // The unequal sides test each axis by itself. Along y the span is 7 mm, which gives 7 / 6 + 1 =
  // 2, 7 / 3 + 1 = 3 and 7 / 1.5 + 1 = 5 voxels in whole numbers; along z 3 mm gives 1, 2 and 3.
  Field field = newField(100, 8, 4, 1.0f);
  auto grid = centredGrid(*field, 20.0f);
  RecordingFitter fitter;
  kefTest::capture([&] { fitter.run(field.get(), grid.get(), Settings()); });
  // This has to stop the test on failure, as the next lines index the three levels.
  ASSERT_EQ(fitter.levelDims.size(), 3u);
  EXPECT_EQ(fitter.levelDims[0], (std::vector<int>{17, 2, 1}));  // 6 mm: (int)(99 / 6) + 1
  EXPECT_EQ(fitter.levelDims[1], (std::vector<int>{34, 3, 2}));  // 3 mm
  EXPECT_EQ(fitter.levelDims[2], (std::vector<int>{67, 5, 3}));  // 1.5 mm
  EXPECT_EQ(fitter.levelSpacing, (std::vector<float>{6.0f, 3.0f, 1.5f}));
  EXPECT_NE(fitter.lines.find("++   Beginning to appproximate FORWARD displacement field at level=3, numsteps=1, "
                              "tolerance=0.001\n"),
            std::string::npos)
      << fitter.lines;
}

TEST(ApproximateDisplacementField, StepsHalveFromTwoToTheStepsMinusOneTimesTheBaseStep) {
  Field field = newField(31, 4, 4, 1.0f);  // level 1 at resolution 3: 3 mm
  auto grid = centredGrid(*field, 10.0f);
  Settings s;
  s.levels = 1;
  s.resolution = 3;
  s.steps = 3;
  // The base step is the step size times the level voxel, 0.5 * 3 mm = 1.5 mm. With three steps
  // the first is 2^(3-1) = 4 times that, 6 mm, and each later one is half the one before.
  s.stepSize = 0.5f;
  // One iteration keeps the run short; the schedule being checked is the same however long a step
  // iterates.
  s.iterations = 1;
  RecordingFitter fitter;
  kefTest::capture([&] { fitter.run(field.get(), grid.get(), s); });
  EXPECT_EQ(fitter.steps, (std::vector<float>{6.0f, 3.0f, 1.5f}));
}

TEST(ApproximateDisplacementField, ZeroFieldLeavesAZeroGrid) {
  Field field = newField(12, 10, 8, 2.0f);
  auto grid = centredGrid(*field, 8.0f);
  kefApproximateDisplacementField fitter("approx");
  kefTest::Output out = kefTest::capture([&] { fitter.run(field.get(), grid.get(), Settings()); });
  // Exact zero is expected: a zero grid already matches a zero field, so no step may move a
  // coefficient, not even by rounding.
  EXPECT_EQ(fitter.getLastError(), 0.0f);
  // The -1 marks an energy that was not computed, which a true energy of 0 could not be told apart
  // from otherwise.
  EXPECT_EQ(fitter.getLastBendingEnergy(), -1.0f) << "lambda 0 never computes the bending energy";
  std::vector<float> p(grid->getNumberOfDOF());
  grid->getParameterVector(p);
  for (float v : p) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(out.err, "");
  // The default of 15 iterations shows in the step line, so the run went through the optimiser and
  // did not return early.
  EXPECT_NE(out.out.find("~~~~ In step = 1, iterations = 15 cur="), std::string::npos) << out.out;
}

// ---- Usable fields, refusals -----------------------------------------------

TEST(ApproximateDisplacementField, UnusableFieldsAreNotFitted) {
  struct Case {
    const char* name;
    int dims[5];
    float spacing[3];
    const char* why;
  };
  // Each case breaks one rule: the frame and component counts, the voxel count, or a spacing that
  // is positive and finite. The last column is a fragment of the reason, including the offending
  // numbers as they are printed.
  const Case cases[] = {
      {"two frames", {4, 4, 4, 2, 1}, {1, 1, 1}, "3 frames of 1 component, not 2 frames of 1"},
      {"two components", {4, 4, 4, 3, 2}, {1, 1, 1}, "not 3 frames of 2"},
      {"no voxels", {4, 0, 4, 3, 1}, {1, 1, 1}, "no voxels (dimensions 4,0,4)"},
      {"zero spacing", {4, 4, 4, 3, 1}, {1, 0, 1}, "positive and finite, not 1,0,1"},
      {"negative spacing", {4, 4, 4, 3, 1}, {1, 1, -2}, "not 1,1,-2"},
      {"infinite spacing", {4, 4, 4, 3, 1}, {INFINITY, 1, 1}, "not inf,1,1"},
      {"NaN spacing", {4, 4, 4, 3, 1}, {1, std::nanf(""), 1}, "not 1,nan,1"},
  };
  for (const Case& c : cases) {
    kefSimpleImage<float> field("field");
    const float spc[5] = {c.spacing[0], c.spacing[1], c.spacing[2], 1, 1};
    field.allocate(c.dims, spc);
    // The field is filled with ones so that a fit that ran in spite of the refusal would pull the
    // grid away from zero, which the last loop would notice.
    for (int64_t i = 0; i < field.getLength(); i++) field.getData()[i] = 1.0f;
    std::string why;
    EXPECT_FALSE(kefApproximateDisplacementField::isUsableField(&field, &why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;

    const int n[3] = {3, 3, 3};
    // This is the lattice centredGrid would give four voxels of 1 mm: three nodes of 2 mm cover 6
    // mm, so the origin is (6 - 4) * -0.5 = -1.
    const float s[3] = {2, 2, 2}, o[3] = {-1, -1, -1};
    kefGridTransformation grid("grid");
    grid.initializeGrid(n, s, o, 1);
    kefApproximateDisplacementField fitter("approx");
    float value = 0;
    const kefTest::Output out = kefTest::capture([&] { value = fitter.run(&field, &grid, Settings()); });
    EXPECT_EQ(value, -1.0f) << c.name;
    // Standard output stays empty because run() refuses before its first progress line. The reason
    // goes to standard error, in the same words isUsableField returned.
    EXPECT_EQ(out.out, "") << c.name;
    EXPECT_EQ(out.err, "kefApproximateDisplacementField: " + why + "\n") << c.name;
    std::vector<float> p(grid.getNumberOfDOF());
    grid.getParameterVector(p);
    for (float v : p) ASSERT_EQ(v, 0.0f) << c.name;
  }
}

// ---- Round-trip error ------------------------------------------------------

TEST(ApproximateDisplacementField, RoundTripErrorCases) {
  using F = kefApproximateDisplacementField;
  // Fills the three consecutive component volumes with one value each, so that interpolating the
  // field gives the same vector wherever a voxel lands.
  auto constant = [](int nx, int ny, int nz, float s, float x, float y, float z) {
    Field f = newField(nx, ny, nz, s);
    const int64_t v = f->getVolumeSize();
    for (int64_t i = 0; i < v; i++) {
      f->getData()[i] = x;
      f->getData()[i + v] = y;
      f->getData()[i + 2 * v] = z;
    }
    return f;
  };
  {
    // A translation undone by its opposite: 0 over the voxels that land inside.
    Field u = constant(8, 6, 5, 2.0f, 1.5f, -0.5f, 0.25f);
    Field w = constant(8, 6, 5, 2.0f, -1.5f, 0.5f, -0.25f);
    int b[6] = {0, 7, 0, 5, 0, 4};
    // The bounds take in the whole field. Voxels pushed past the edge drop out of the mean, so
    // they cannot spoil the exact 0.
    EXPECT_EQ(F::computeDisplacementFieldRoundTripError(u.get(), w.get(), b, 0), 0.0f);
  }
  {
    // With w = 0 the error is |u| over the counted voxels. u moves 1.5
    // voxels along x: i = 0..5 land below the strict limit 7 and count,
    // i = 6, 7 land outside.
    Field u = constant(8, 4, 4, 2.0f, 3.0f, 0.0f, 0.0f);
    Field w = constant(8, 4, 4, 2.0f, 0.0f, 0.0f, 0.0f);
    // Along y and z the bounds stop at index 2, since index 3 is not below the strict limit 3. The
    // result is in millimetres, so the move of 1.5 voxels reads 3.0.
    int b[6] = {0, 7, 0, 2, 0, 2};
    EXPECT_FLOAT_EQ(F::computeDisplacementFieldRoundTripError(u.get(), w.get(), b, 0), 3.0f);
    // Only voxels that move out (or stay on the last index of y and z, which
    // the strict limit leaves out too): none counted, 0 rather than 0/0.
    int out[6] = {6, 7, 0, 3, 0, 3};
    EXPECT_EQ(F::computeDisplacementFieldRoundTripError(u.get(), w.get(), out, 0), 0.0f);
  }
  {
    // Bounds outside the field are clamped and written back.
    Field u = constant(5, 4, 3, 1.0f, 0.0f, 0.0f, 0.0f);
    Field w = constant(5, 4, 3, 1.0f, 0.5f, 0.0f, 0.0f);
    // The y pair is given the wrong way round, 2 to 1: the upper bound is raised to the lower one,
    // leaving row 2 alone. The x pair -3 to 9 becomes 0 to 4 and the z pair -1 to 7 becomes 0 to
    // 2.
    int b[6] = {-3, 9, 2, 1, -1, 7};
    EXPECT_FLOAT_EQ(F::computeDisplacementFieldRoundTripError(u.get(), w.get(), b, 0), 0.5f);
    EXPECT_EQ((std::vector<int>(b, b + 6)), (std::vector<int>{0, 4, 2, 2, 0, 2}));
  }
  {
    // A 2-D field is sampled in its plane: every voxel whose in-plane move
    // stays inside counts (before, the strict limit 0 <= q < 0 counted none).
    Field u = constant(6, 6, 1, 1.0f, 0.0f, 0.0f, 0.0f);
    // The 2 mm sit in w, not in u, so the voxels stay where they are, at indices 0 to 4 and below
    // the limit 5, and the error is the length of w.
    Field w = constant(6, 6, 1, 1.0f, 0.0f, 2.0f, 0.0f);
    int b[6] = {0, 4, 0, 4, 0, 0};
    EXPECT_FLOAT_EQ(F::computeDisplacementFieldRoundTripError(u.get(), w.get(), b, 0), 2.0f);
  }
  {
    // Interpolation between voxels of w: u moves by half a voxel.
    Field u = constant(4, 3, 3, 1.0f, 0.5f, 0.0f, 0.0f);
    Field w = newField(4, 3, 3, 1.0f);
    for (int i = 0; i < 36; i++) w->getData()[i] = static_cast<float>(i % 4);  // wx = x index
    // Voxels 0 and 1 land at 0.5 and 1.5. With the lengths given below, the mean square is (1 + 4)
    // / 2 = 2.5, whose root is the expected value.
    int b[6] = {0, 1, 0, 1, 0, 1};
    // u + w(x + 0.5) = 0.5 + (i + 0.5) for i = 0, 1: lengths 1 and 2.
    EXPECT_FLOAT_EQ(F::computeDisplacementFieldRoundTripError(u.get(), w.get(), b, 0), std::sqrt(2.5f));
  }
  {
    kefSimpleImage<float> two("two");
    const int dims[5] = {3, 3, 3, 2, 1};
    const float spc[5] = {1, 1, 1, 1, 1};
    two.allocate(dims, spc);
    // The second field is valid, so the refusal can come only from the first. Here the message
    // goes to standard output, and the -1 cannot be mistaken for an error, which is never
    // negative.
    Field w = newField(3, 3, 3, 1.0f);
    int b[6] = {0, 2, 0, 2, 0, 2};
    float e = 0;
    const kefTest::Output out = kefTest::capture(
        [&] { e = F::computeDisplacementFieldRoundTripError(&two, w.get(), b, 0); });
    EXPECT_EQ(e, -1.0f);
    EXPECT_EQ(out.out, "Fields must have dimension = 3\n");
  }
}

// ---- Fits against scipy --------------------------------------------------------

// Three bumps on 64 x 64 x 32 voxels of 2 mm, fitted on the 10 mm grid of
// approximateDisplacementFieldWASM2 with the default schedule: the residual
// is compared with the least-squares optimum of the same B-spline basis.
TEST(ApproximateDisplacementField, ForwardFitNearTheLeastSquaresOptimum) {
  QV_REQUIRE_PYTHON();
  Field field = bumpField(64, 64, 32, 2.0f, kThreeBumps);
  auto grid = centredGrid(*field, 10.0f);
  // The script below has the lattice sizes 13 and 7 written into it, so a lattice of another size
  // must stop the test here.
  ASSERT_EQ(grid->getDimensions()[0], 13);
  ASSERT_EQ(grid->getDimensions()[2], 7);
  fit(*field, *grid);
  // The residual is measured on the grid's own evaluation at the field's voxels, not on the value
  // run() returns, so it does not depend on the level at which the fitter worked last.
  Field fitted = sampled(*grid, *field);
  const float residual = rmsDifference(*fitted, *field);
  const float size = rmsLength(*field);

  const std::string path = saved(field->getData(), field->getLength(), "bumps.raw");
  std::ostringstream py;
  // Each axis matrix has one row per voxel and the four cubic weights of the nodes around it.
  // Clipped columns repeat the border node, and the sparse matrix adds up entries that share a
  // place. The Kronecker product goes z, y, x so that its rows follow the x-fastest order of the
  // raveled field. The three components share this matrix and are solved separately; their squared
  // residuals are summed per voxel, which makes the result comparable with rmsDifference.
  py << pythonPrelude()
     << "import scipy.sparse as sp\n"
        "from scipy.sparse.linalg import lsqr\n"
        "def axis(npts, s, n, gs, go):\n"
        "    g = (np.arange(npts) * s - go) / gs\n"
        "    base = np.trunc(g).astype(int)\n"
        "    t = g - base\n"
        "    w = [(1 - t)**3 / 6, (3 * t**3 - 6 * t**2 + 4) / 6, (-3 * t**3 + 3 * t**2 + 3 * t + 1) / 6, t**3 / 6]\n"
        "    rows = np.concatenate([np.arange(npts)] * 4)\n"
        "    cols = np.concatenate([np.clip(base - 1 + m, 0, n - 1) for m in range(4)])\n"
        "    return sp.csr_matrix((np.concatenate(w), (rows, cols)), shape=(npts, n))\n"
        "u = load(r'"
     << path << "', 64, 64, 32)\n"
     << "o = " << pyTriple(grid->getOrigin()) << "\n"
     << "A = sp.kron(axis(32, 2.0, 7, 10.0, o[2]), sp.kron(axis(64, 2.0, 13, 10.0, o[1]), "
        "axis(64, 2.0, 13, 10.0, o[0]))).tocsr()\n"
        "r2 = 0\n"
        "for c in range(3):\n"
        "    b = u[c].ravel()\n"
        "    x = lsqr(A, b, atol=1e-7, btol=1e-7, iter_lim=5000)[0]\n"
        "    r2 += np.sum((A @ x - b)**2)\n"
        "print(np.sqrt(r2 / A.shape[0]))\n";
  const std::vector<double> optimum = kefTest::numbers(kefTest::runPython(py.str()));
  std::remove(path.c_str());
  ASSERT_EQ(optimum.size(), 1u);
  RecordProperty("residual_mm", std::to_string(residual));
  RecordProperty("lsqr_optimum_mm", std::to_string(optimum[0]));
  std::cout << "residual " << residual << " mm, lsqr optimum " << optimum[0] << " mm, field " << size << " mm\n";
  // The least-squares optimum bounds any fit on this lattice from below, so the first limit
  // measures the optimiser alone. The second keeps the residual under a tenth of the field itself,
  // whatever the optimum is.
  EXPECT_LE(residual, 1.5 * optimum[0]);
  EXPECT_LT(residual, 0.1f * size);
}

// A grid of random displacements (up to 2 mm): its field, evaluated by
// scipy on the lattice, is fitted from a zero grid and reproduced.
TEST(ApproximateDisplacementField, RecoversAKnownGridsField) {
  QV_REQUIRE_PYTHON();
  // This field lends just its size and spacing, to place the lattice: 80 mm gives 9 nodes from -5
  // mm along x and y, and 48 mm gives 5 nodes from -1 mm along z.
  Field shape = newField(40, 40, 24, 2.0f);
  auto truth = centredGrid(*shape, 10.0f);
  std::vector<float> p(truth->getNumberOfDOF());
  uint32_t state = 12345u;
  for (float& v : p) {
    // A linear congruential generator that wraps modulo 2^32 from a fixed start, so each run sees
    // the same coefficients on any platform.
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly and, divided by 2^24, give a number from 0 up to but
    // not including 1. That is mapped to -2..2 mm: 8388608 becomes 0.5 and then 0.
    v = (static_cast<float>(state >> 8) / 16777216.0f * 2.0f - 1.0f) * 2.0f;
  }
  truth->setParameterVector(p);

  const int* n = truth->getDimensions();
  // The parameter vector is written as it stands. The script reads it as three coefficient volumes
  // with x running fastest, so the order of the parameters is part of what this test relies on.
  const std::string coef = saved(p.data(), static_cast<int64_t>(p.size()), "coef.raw");
  const std::string out = kefTest::tempPath("known_field.raw");
  std::ostringstream py;
  // Millimetres become lattice coordinates by subtracting the origin and dividing by the 10 mm
  // spacing. The result is written as 32-bit floats in component, z, y, x order, which is the
  // memory layout of a field.
  py << pythonPrelude() << "coef = load(r'" << coef << "', " << n[0] << ", " << n[1] << ", " << n[2] << ")\n"
     << "o = " << pyTriple(truth->getOrigin()) << "\n"
     << "x = lattice(40, 40, 24, 2.0)\n"
        "pts = [(x[a] - o[a]) / 10.0 for a in range(3)]\n"
        "spline(coef, pts).astype(np.float32).tofile(r'"
     << out << "')\n";
  kefTest::runPython(py.str());
  const std::vector<unsigned char> bytes = kefTest::readFile(out);
  std::remove(coef.c_str());
  std::remove(out.c_str());
  Field field = newField(40, 40, 24, 2.0f);
  // The size is checked before the bytes are copied straight into the field, so a short or missing
  // result cannot be read past its end.
  ASSERT_EQ(bytes.size(), static_cast<size_t>(field->getLength() * 4));
  std::memcpy(field->getData(), bytes.data(), bytes.size());

  // The grid evaluates the lattice as scipy does.
  Field own = sampled(*truth, *field);
  // This separates two sources of failure: if the grid and scipy disagreed about the spline
  // itself, the fit below would miss its limit for a reason that has nothing to do with the
  // optimiser.
  EXPECT_LT(rmsDifference(*own, *field), 1e-5f);

  // The new lattice has the same nodes as the true one, so an exact solution exists and whatever
  // error remains comes from the fit.
  auto grid = centredGrid(*field, 10.0f);
  fit(*field, *grid);
  Field fitted = sampled(*grid, *field);
  const float error = rmsDifference(*fitted, *field);
  std::cout << "recovered field within " << error << " mm RMS\n";
  EXPECT_LT(error, 0.05f);
}

// The inverse fit of one bump: T(F(x)) - x, with T the fitted grid composed
// with the field by scipy, is small everywhere.
TEST(ApproximateDisplacementField, InverseFitUndoesTheField) {
  QV_REQUIRE_PYTHON();
  const std::vector<Bump> bump = {{{48, 44, 24}, 14, {3.0f, -2.0f, 1.5f}}};
  Field field = bumpField(48, 48, 24, 2.0f, bump);
  // Here the spacing divides the extent exactly: 96 / 8 gives 12, and the added node makes 13,
  // with an origin of -4 mm.
  auto grid = centredGrid(*field, 8.0f);
  Settings s;
  s.inverse = 1;
  fit(*field, *grid, s);

  std::vector<float> p(grid->getNumberOfDOF());
  grid->getParameterVector(p);
  const int* n = grid->getDimensions();
  const std::string coef = saved(p.data(), static_cast<int64_t>(p.size()), "inverse_coef.raw");
  const std::string path = saved(field->getData(), field->getLength(), "inverse_field.raw");
  std::ostringstream py;
  // The fitted displacement w is evaluated at the moved points x + u, not at the voxels, so u + w
  // is what is left of the way out and back. The second number printed is the size of the field
  // itself, for comparison in the log.
  py << pythonPrelude() << "coef = load(r'" << coef << "', " << n[0] << ", " << n[1] << ", " << n[2] << ")\n"
     << "u = load(r'" << path << "', 48, 48, 24)\n"
     << "o = " << pyTriple(grid->getOrigin()) << "\n"
     << "x = lattice(48, 48, 24, 2.0)\n"
        "moved = [x[a] + u[a] for a in range(3)]\n"
        "w = spline(coef, [(moved[a] - o[a]) / 8.0 for a in range(3)])\n"
        "print(np.sqrt(np.mean(np.sum((u + w)**2, axis=0))), np.sqrt(np.mean(np.sum(u**2, axis=0))))\n";
  const std::vector<double> rms = kefTest::numbers(kefTest::runPython(py.str()));
  std::remove(coef.c_str());
  std::remove(path.c_str());
  ASSERT_EQ(rms.size(), 2u);
  std::cout << "round trip " << rms[0] << " mm RMS (field " << rms[1] << " mm)\n";
  // The mean runs over the whole field, including points that land outside it, where the script
  // repeats the border coefficients.
  EXPECT_LT(rms[0], 0.1);
}

// A field of one slice: the round trip is counted in the plane, so the
// inverse fit has an error to reduce (it had none, and a NaN gradient).
TEST(ApproximateDisplacementField, InverseFitOfATwoDimensionalField) {
  // The bump sits in the plane z = 0 and does not move points along z, so the round trip can stay
  // within the slice.
  const std::vector<Bump> bump = {{{30, 34, 0}, 10, {2.5f, -1.5f, 0.0f}}};
  Field field = bumpField(32, 32, 1, 2.0f, bump);
  auto grid = centredGrid(*field, 8.0f);
  ASSERT_EQ(grid->getDimensions()[2], 1);
  // With a zero second field the round-trip error is the length of the field itself, which is the
  // value to improve on.
  Field zero = newField(32, 32, 1, 2.0f);
  int all[6] = {0, 31, 0, 31, 0, 0};
  const float before =
      kefApproximateDisplacementField::computeDisplacementFieldRoundTripError(field.get(), zero.get(), all, 0);
  // The limit at the end is relative, so the starting error has to be clearly above zero for the
  // comparison to mean anything.
  ASSERT_GT(before, 0.3f);
  Settings s;
  s.inverse = 1;
  fit(*field, *grid, s);
  Field w = sampled(*grid, *field);
  const float after =
      kefApproximateDisplacementField::computeDisplacementFieldRoundTripError(field.get(), w.get(), all, 0);
  std::cout << "2-D round trip " << before << " -> " << after << " mm\n";
  EXPECT_LT(after, 0.1f * before);
}

// A wave of 20 mm on a 5 mm grid bends it hard; lambda trades some of the
// fit for a smoother grid.
TEST(ApproximateDisplacementField, LambdaLowersTheBendingEnergy) {
  Field field = newField(24, 24, 12, 2.0f);
  const int64_t volume = field->getVolumeSize();
  for (int k = 0; k < 12; k++)
    for (int j = 0; j < 24; j++)
      for (int i = 0; i < 24; i++) {
        // One wave of 20 mm is 10 voxels but only 4 nodes of the 5 mm lattice. The x component
        // varies along y, and the y and z components along x.
        const int64_t v = (int64_t(k) * 24 + j) * 24 + i;
        field->getData()[v] = 2.0f * static_cast<float>(std::sin(2 * M_PI * j * 2.0 / 20.0));
        field->getData()[v + volume] = 2.0f * static_cast<float>(std::sin(2 * M_PI * i * 2.0 / 20.0));
        field->getData()[v + 2 * volume] = 1.0f * static_cast<float>(std::cos(2 * M_PI * i * 2.0 / 20.0));
      }
  float energy[2], error[2];
  const float lambdas[2] = {0.0f, 1.0f};
  for (int i = 0; i < 2; i++) {
    // A new zero grid for each lambda keeps the second run from starting at the first one's
    // result.
    auto grid = centredGrid(*field, 5.0f);
    Settings s;
    s.lambda = lambdas[i];
    // Both runs share this longer schedule, so lambda is the sole difference between them.
    s.steps = 3;
    s.iterations = 40;
    s.tolerance = 0.0f;
    kefApproximateDisplacementField fitter("approx");
    kefTest::capture([&] { fitter.run(field.get(), grid.get(), s); });
    // The energy is taken from the grid, because with lambda 0 the fitter does not compute one and
    // would report -1. With lambda 1 its own last value must equal that of the finished grid.
    energy[i] = grid->getTotalBendingEnergy();
    error[i] = fitter.getLastError();
    if (i == 1) EXPECT_FLOAT_EQ(fitter.getLastBendingEnergy(), energy[1]);
  }
  std::cout << "bending energy " << energy[0] << " -> " << energy[1] << ", error " << error[0] << " -> "
            << error[1] << "\n";
  // Lambda must lower the energy by at least 3 %, a margin that rounding alone would not produce.
  EXPECT_LT(energy[1], 0.97f * energy[0]);
  EXPECT_GT(error[1], error[0]) << "smoother, at the cost of the fit";
}

}  // namespace
