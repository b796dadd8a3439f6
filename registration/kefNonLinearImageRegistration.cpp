/*
 * Aligns a target image with a reference by moving the control points of grids, level by level
 * from the coarsest down to level 1. For each level, run prepares the images and the grid, sets
 * the first step size and hands the grid's parameters to the optimizer, which works through
 * computeValue and computeGradient. A whole evaluation leaves behind the mapped points, the
 * parameters they belong to and the joint histogram. The probes of computeValueFunctionPiece are
 * small changes to that state, so it must belong to the parameters being probed and is put back
 * after each probe.
 */
#include "registration/kefNonLinearImageRegistration.h"

#include <cmath>
#include <ctime>
#include <iostream>
#include <map>
#include <sstream>

#include "core/kefClassicNumbers.h"
#include "core/kefMatrixTransformation.h"
#include "core/kefUtil.h"
#include "imaging/kefImageAlgorithms.h"
#include "registration/kefApproximateDisplacementField.h"
#include "registration/kefGridLatticeSampler.h"
#include "registration/kefOptimizer.h"

// The mapping the reslicer asks for. Replaying, it is the grid whose
// points of every voxel of the level lattice were captured last. Probing,
// it is that grid with one control point moved: the captured point plus the
// displacement change times the control point's basis weight, which is
// zero outside its support, so untouched voxels map exactly as captured.
class kefNonLinearImageRegistration::PointCache : public kefAbstractTransformation {
 public:
  PointCache() : kefAbstractTransformation("point_cache") {}

  // Must run for every new level before capture, because points is sized here and capture writes
  // into it without checking. Clearing the recorded parameters makes holds() fail until the next
  // whole evaluation, so a vector of the previous level cannot match by chance.
  void reset(const int* dims, const float* spacing) {
    for (int a = 0; a < 3; a++) {
      dimensions[a] = dims[a];
      voxelSpacing[a] = spacing[a];
    }
    // Three floats per voxel, x running fastest. The cast stands on the first factor so that the
    // whole product is computed in size_t and not in int.
    points.assign(3 * static_cast<size_t>(dims[0]) * dims[1] * dims[2], 0.0f);
    recordedParameters.clear();
    probing = false;
  }

  // The points of `grid` at every voxel; a B-spline grid is summed over the
  // lattice by the sampler (prepared again when the lattice changed).
  void capture(kefGridTransformation* grid, kefGridLatticeSampler& sampler) {
    probing = false;
    // The sampler handles only a B-spline grid that has control points; any other grid is mapped
    // voxel by voxel below. Both ways fill points in the same order, which pointAt relies on.
    if (grid->getBSplineMode() > 0 && grid->getNumberOfControlPoints() > 0) {
      if (!sampler.fits(*grid, dimensions, voxelSpacing)) sampler.prepare(*grid, dimensions, voxelSpacing);
      sampler.mapAll(grid->getData(), points.data());
      return;
    }
    float* p = points.data();
    for (int k = 0; k < dimensions[2]; k++)
      for (int j = 0; j < dimensions[1]; j++)
        for (int i = 0; i < dimensions[0]; i++, p += 3) {
          const float in[3] = {static_cast<float>(i) * voxelSpacing[0], static_cast<float>(j) * voxelSpacing[1],
                               static_cast<float>(k) * voxelSpacing[2]};
          grid->transformPoint(in, p);
        }
  }
  void replay() { probing = false; }
  void recorded(const std::vector<float>& params) { recordedParameters = params; }
  // The comparison is exact, value by value, so the smallest change in a parameter forces a new
  // evaluation. An empty vector never matches, which keeps a freshly reset cache from passing as
  // evaluated.
  bool holds(const std::vector<float>& params) const { return !params.empty() && recordedParameters == params; }
  const std::vector<float>& parameters() const { return recordedParameters; }

  // The grid differs from the captured one in `controlPoint` by `delta`.
  void probe(const kefGridTransformation* grid, int controlPoint, const double* delta, const int* bounds) {
    probing = true;
    const int* g = grid->getDimensions();
    // Splits the running number into grid indices, x fastest. In a grid of 5 x 4 x 3, control
    // point 27 gives 27 % 5 = 2, (27 / 5) % 4 = 1 and 27 / 20 = 1, and 1 * 20 + 1 * 5 + 2 is 27
    // again.
    const int index[3] = {controlPoint % g[0], (controlPoint / g[0]) % g[1], controlPoint / (g[0] * g[1])};
    for (int a = 0; a < 3; a++) {
      change[a] = delta[a];
      low[a] = bounds[2 * a];
      // The bounds include both ends, hence the + 1: voxels 10 to 16 need 7 weights. The weights
      // are kept per axis and multiplied on use, so a region of 7 x 7 x 7 voxels takes 21 basis
      // evaluations instead of 343.
      weight[a].resize(static_cast<size_t>(bounds[2 * a + 1] - bounds[2 * a] + 1));
      for (size_t v = 0; v < weight[a].size(); v++)
        weight[a][v] = grid->getBSplineAxisWeight(
            a, static_cast<float>(low[a] + static_cast<int>(v)) * voxelSpacing[a], index[a]);
    }
  }

  // Answers only for voxel centres: the input is rounded to the nearest voxel and nothing is
  // interpolated between captured points. A coordinate beyond the lattice gets the point of the
  // border voxel.
  void transformPoint(const float* in, float* out) const override {
    const int v[3] = {voxelIndex(0, in[0]), voxelIndex(1, in[1]), voxelIndex(2, in[2])};
    const float* p = pointAt(v);
    double row = 0.0;
    const bool inside = probing && rowWeight(v[1], v[2], row);
    const double w = inside ? probeWeight(row, v[0]) : 0.0;
    for (int a = 0; a < 3; a++) out[a] = probing ? moved(p[a], a, w) : p[a];
  }

  // The reslicer's rows run along x at the level spacing: the voxels of a
  // row are consecutive points (below 2^20 voxels (i * s) / s rounds to i
  // for certain), and a probe's weight is the row's times x's.
  void transformRowToVoxel(int first, int count, float stepX, float y, float z, const float* spacing, float* qx,
                           float* qy, float* qz) const override {
    int v[3] = {first, voxelIndex(1, y), voxelIndex(2, z)};
    // The count is compared with dimensions[0] - first, which also keeps the pointer walk below
    // inside the row. A row that fails the test goes through the base class and so does not use
    // this shortcut.
    const bool consecutive = stepX == voxelSpacing[0] && first >= 0 && count <= dimensions[0] - first &&
                             dimensions[0] < (1 << 20);
    if (!consecutive) {
      kefAbstractTransformation::transformRowToVoxel(first, count, stepX, y, z, spacing, qx, qy, qz);
      return;
    }
    const float* p = pointAt(v);
    if (!probing) {
      for (int c = 0; c < count; c++) {
        qx[c] = p[3 * c] / spacing[0];
        qy[c] = p[3 * c + 1] / spacing[1];
        qz[c] = p[3 * c + 2] / spacing[2];
      }
      return;
    }
    double row = 0.0;
    const bool inside = rowWeight(v[1], v[2], row);
    // In the reslice of the probe's own region every voxel of the row has
    // its weight, and the loop needs no test per voxel.
    const int ox = first - low[0];
    // Example: with low[0] = 10 and 7 weights, a row starting at voxel 12 has ox = 2 and may hold
    // up to 5 voxels. With 6 it would run past the last weight, and the slower branch with a test
    // per voxel is taken.
    const bool whole = inside && ox >= 0 && count <= static_cast<int>(weight[0].size()) - ox;
    const double change0 = change[0], change1 = change[1], change2 = change[2];
    const float s0 = spacing[0], s1 = spacing[1], s2 = spacing[2];
    // The sum is formed in double and rounded to float before the division, just as moved() does
    // for a single point. Keep the two alike, or a voxel's mapping would depend on which path the
    // reslicer took.
    auto write = [&](auto weightAt) {
      for (int c = 0; c < count; c++) {
        const double w = weightAt(c);
        qx[c] = static_cast<float>(static_cast<double>(p[3 * c]) + change0 * w) / s0;
        qy[c] = static_cast<float>(static_cast<double>(p[3 * c + 1]) + change1 * w) / s1;
        qz[c] = static_cast<float>(static_cast<double>(p[3 * c + 2]) + change2 * w) / s2;
      }
    };
    if (whole) {
      const double* wx = &weight[0][static_cast<size_t>(ox)];
      write([row, wx](int c) { return row * wx[c]; });
    } else {
      write([&](int c) { return inside ? probeWeight(row, first + c) : 0.0; });
    }
  }

  void identity() override {}
  // Zero marks the cache as neither a matrix (1) nor a combo (-1), the two kinds this code casts
  // to a concrete class after asking.
  int isLinear() const override { return 0; }
  void serializeInPlace(unsigned char*) override {}
  int deSerializeWithin(unsigned char*, const kefReadBounds&) override { return 0; }
  int64_t getRawSize() override { return 0; }

 private:
  // The voxel nearest to a coordinate in millimetres, clamped into the lattice.
  int voxelIndex(int a, float coordinate) const {
    // Rounding, not truncation, absorbs the float error of index times spacing: at spacing 1.5 a
    // coordinate of 4.4999 gives 2.9999 and still finds voxel 3.
    const long r = std::lround(coordinate / voxelSpacing[a]);
    return static_cast<int>(r < 0 ? 0 : (r >= dimensions[a] ? dimensions[a] - 1 : r));
  }
  const float* pointAt(const int* v) const {
    return &points[3 * ((static_cast<size_t>(v[2]) * dimensions[1] + v[1]) * dimensions[0] + v[0])];
  }
  // The probe's basis weight of row (y, z); false outside its region.
  bool rowWeight(int y, int z, double& w) const {
    // On false, w is left as it was, so callers start it at zero and use it only after a true
    // result.
    const int oy = y - low[1], oz = z - low[2];
    if (oy < 0 || oz < 0 || oy >= static_cast<int>(weight[1].size()) || oz >= static_cast<int>(weight[2].size()))
      return false;
    w = weight[2][static_cast<size_t>(oz)] * weight[1][static_cast<size_t>(oy)];
    return true;
  }
  // The weight at x of a row inside the region.
  double probeWeight(double row, int x) const {
    const int ox = x - low[0];
    return ox < 0 || ox >= static_cast<int>(weight[0].size()) ? 0.0 : row * weight[0][static_cast<size_t>(ox)];
  }
  float moved(float p, int a, double w) const { return static_cast<float>(static_cast<double>(p) + change[a] * w); }

  bool probing = false;
  int dimensions[3] = {1, 1, 1};
  float voxelSpacing[3] = {1, 1, 1};
  // Mapped positions in millimetres, three per voxel. They stay as captured during a probe; the
  // displacement is added on reading, so ending a probe needs no repair.
  std::vector<float> points;
  // The parameters that points was computed from. Probes take their displacement relative to
  // these, so the two must change together.
  std::vector<float> recordedParameters;
  double change[3] = {0, 0, 0};
  int low[3] = {0, 0, 0};
  std::vector<double> weight[3];
};

// The combo starts as the identity, so without an initial transformation the linear part that the
// levels read from it is the identity as well.
kefNonLinearImageRegistration::kefNonLinearImageRegistration(const std::string& name)
    : kefAbstractImageRegistration(name),
      outputTransformation(std::make_shared<kefComboTransformation>(name + ":combo")),
      pointCache(std::make_unique<PointCache>()),
      latticeSampler(std::make_unique<kefGridLatticeSampler>()) {
  class_name = "kefNonLinearImageRegistration";
  outputTransformation->identity();
}

// Has to be defined in this file, where PointCache and kefGridLatticeSampler are complete types;
// the header only declares them, and a unique_ptr cannot delete an incomplete type.
kefNonLinearImageRegistration::~kefNonLinearImageRegistration() {
  initialTransformation.reset();
  partTemporaryTargetImage.reset();
  currentGrid.reset();
  outputTransformation.reset();
}

void kefNonLinearImageRegistration::setInitialTransformation(std::shared_ptr<kefAbstractTransformation> initial) {
  initialTransformation = std::move(initial);
  // Tests the member and not the argument, which is empty after the move. Passing null therefore
  // withdraws an earlier initial transformation.
  hasInitialTransformation = initialTransformation ? 1 : 0;
}

int kefNonLinearImageRegistration::checkInputParameters(const kefNonLinearRegistrationParameters& params) {
  kefAbstractImageRegistration::checkInputParameters(params);
  using P = kefRegistrationParameters;
  settings = params;
  // The assignment above also copied the caller's raw common values; this puts the checked ones of
  // the base class over them. The base check must come first, and the fields set below are then
  // clamped one by one.
  static_cast<kefRegistrationParameters&>(settings) = internalParameters;
  settings.cps = P::sixDigits(P::clampFloat(params.cps, 0.1f, 50.0f, 20.0f));
  settings.cpsrate = P::sixDigits(P::clampFloat(params.cpsrate, 1.0f, 2.0f, 2.0f));
  settings.lambda = P::sixDigits(P::clampFloat(params.lambda, 0.0f, 1.0f, 0.0f));
  settings.windowsize = P::sixDigits(P::clampFloat(params.windowsize, 1.0f, 2.0f, 1.0f));
  settings.appendmode = params.appendmode > 0 ? 1 : 0;
  if (debug) {
    std::map<std::string, std::string> table;
    internalParameters.describe(table);
    auto text = [](float v) {
      std::ostringstream s = kefClassicNumbers::classicStream();
      s << v;
      return s.str();
    };
    table["cps"] = text(settings.cps);
    table["cpsrate"] = text(settings.cpsrate);
    table["lambda"] = text(settings.lambda);
    table["windowsize"] = text(settings.windowsize);
    table["appendmode"] = settings.appendmode ? "true" : "false";
    kefPrintParameterTable(table, "Fixed Parameters prior to running Non Linear", "+ + + ");
  }
  lambda = settings.lambda;
  windowSize = settings.windowsize;
  return 1;
}

kefLevelGridAxis kefNonLinearImageRegistration::levelGridAxis(int dimension, float spacing, float aimedSpacing) {
  kefLevelGridAxis axis;
  const float extent = static_cast<float>(dimension - 1) * spacing + 1.0f;
  axis.count = static_cast<int>(static_cast<double>(extent / aimedSpacing) + 0.5);
  if (axis.count < 4) axis.count = 4;
  axis.spacing = extent / (static_cast<float>(axis.count) - 1.05f);
  axis.origin = (static_cast<float>(axis.count - 1) * axis.spacing - extent) * -0.5f;
  return axis;
}

void kefNonLinearImageRegistration::generateFeedback(const std::string& line) {
  if (!debug) return;
  std::ostringstream out = directLine();
  out << line << "  (" << lastSimilarity << "," << lastBendingEnergy << ")";
  printDirect(out);
}

void kefNonLinearImageRegistration::generateFeedback2(const std::string& line) {
  if (debug) std::cout << line << std::endl;
}

int kefNonLinearImageRegistration::run(const kefNonLinearRegistrationParameters& params) {
  failure.clear();
  checkInputParameters(params);
  const std::string why = checkInputImages();
  if (!why.empty()) {
    failure = why;
    return 0;
  }
  if (hasInitialTransformation) {
    // The linear part of a matrix or combo start would carry a NaN into
    // every level target and grid.
    const int kind = initialTransformation->isLinear();
    float m[4][4];
    if (kind == 1) static_cast<kefMatrixTransformation*>(initialTransformation.get())->getMatrix(m);
    if (kind == -1) static_cast<kefComboTransformation*>(initialTransformation.get())->getInitialTransformation(m);
    if (kind != 0)
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
          if (!std::isfinite(m[r][c])) {
            failure = "the initial matrix has an entry that is not a finite number";
            return 0;
          }
  }
  generateFeedback2(separatorLine());
  const kefRegistrationParameters& p = internalParameters;
  const int levels = p.levels, steps = p.steps, optimization = p.optimization;
  appendMode = settings.appendmode;
  if (debug) {
    std::ostringstream a = directLine();
    a << "+ +  Retrieved parameters: nlevels=" << levels << " numsteps=" << steps << " stepsize=" << p.stepsize;
    printDirect(a);
    std::ostringstream b = directLine();
    b << "+ +      optimization=" << optimization << " iterations=" << p.iterations << " tolerance=" << p.tolerance;
    printDirect(b);
    std::ostringstream c = directLine();
    c << "+ +      similarity metric=" << metric << ", append_mode=" << appendMode;
    printDirect(c);
  }
  const std::time_t start = std::time(nullptr);

  for (int level = levels; level >= 1; level--) {
    {
      std::ostringstream line = kefClassicNumbers::classicStream();
      line << "+ +  Beginning to compute  n o n l i n e a r  registration at level=" << level
           << ", numsteps=" << steps << ", tolerance=" << p.tolerance;
      generateFeedback2(line.str());
      generateFeedback2(separatorLine());
    }
    // When a level cannot be set up the run ends here, and the grids of levels already finished
    // stay in outputTransformation.
    if (!initializeLevelAndGrid(level, levels)) return 0;
    generateFeedback2(separatorLine());

    const float resolution = levelReferenceImage->getSpacing()[0];
    const int64_t n = currentGrid->getNumberOfDOF();
    // The step doubles once for each step size after the first: with stepsize 1, a resolution of 2
    // mm and 3 steps, it starts at 2 * 2 * 2 = 8 mm. computeGradient passes the same
    // currentStepSize on as the displacement of its probes.
    float firstStep = p.stepsize * resolution;
    for (int s = 1; s < steps; s++) firstStep *= 2.0f;
    currentStepSize = firstStep;
    {
      std::ostringstream a = kefClassicNumbers::classicStream();
      a << "+ +  \t\t Beginning level=" << level << " resolution=" << resolution << " numdof=" << n
        << " current_step=" << currentStepSize;
      std::ostringstream b = kefClassicNumbers::classicStream();
      b << "+ +  \t\t transformation: dim=(" << gridDimensions[0] << "*" << gridDimensions[1] << "*"
        << gridDimensions[2] << "), spa=(" << gridSpacing[0] << "," << gridSpacing[1] << "," << gridSpacing[2]
        << ") ";
      generateFeedback2("+ + ");
      generateFeedback2(a.str());
      generateFeedback2(b.str());
      generateFeedback2("+ + ");
    }

    kefOptimizer optimizer(this, "optimizer");
    std::vector<float> vector(static_cast<size_t>(n), 0.0f);
    // Starts the optimizer from what the grid holds now, so displacements fitted from a combo or
    // from the previous level are refined and not thrown away.
    currentGrid->getParameterVector(vector);
    optimizeSteps(optimizer, vector, steps, false, nullptr);
    generateFeedback2("+ + ");
    generateFeedback2(separatorLine());
  }

  totalTime = reportTotalTime(start, [this](const std::string& line) { generateFeedback2(line); });
  return 1;
}

// The order matters. The linear part goes into the output first, because the level images are made
// with it; the images give the dimensions and spacing from which the lattice follows; and the grid
// is fitted last, since the fit samples at the new grid spacing.
int kefNonLinearImageRegistration::initializeLevelAndGrid(int level, int numberOfLevels) {
  const bool first = level == numberOfLevels;
  std::cout << "+ + I n i t i a l i z i n g  L e v e l " << level << std::endl;

  int kind = 0;
  if (first && hasInitialTransformation) {
    kind = initialTransformation->isLinear();
    std::cout << "+ + \t we have an initial transformation, linear=" << kind << std::endl;
    float m[4][4];
    if (kind == -1) {
      std::cout << "+ + \t this is a combo transformation " << std::endl;
      static_cast<kefComboTransformation*>(initialTransformation.get())->getInitialTransformation(m);
      kefUtil::printMatrix(&m[0][0], "linear component");
      outputTransformation->setInitialTransformation(m);
    } else if (kind == 1) {
      std::cout << "+ + \t this is a pure linear transformation " << std::endl;
      auto* matrix = static_cast<kefMatrixTransformation*>(initialTransformation.get());
      matrix->getMatrix(m);
      matrix->printSelf();
      outputTransformation->setInitialTransformation(m);
    }
  }

  int prepared;
  // In append mode the level is set up with the linear part and all earlier grids, so the new grid
  // only has to add what is left. Otherwise only the linear part is passed, because the one
  // refitted grid already carries the earlier displacement, which would count twice.
  if (appendMode) {
    prepared = initializeLevel(level, outputTransformation.get());
  } else {
    kefMatrixTransformation linear("temp_linear");
    float m[4][4];
    outputTransformation->getInitialTransformation(m);
    linear.setMatrix(m);
    prepared = initializeLevel(level, &linear);
  }
  if (!prepared) return 0;

  const int* d = levelReferenceImage->getDimensions();
  const float* sp = levelReferenceImage->getSpacing();
  partTemporaryTargetImage = std::make_unique<kefSimpleImage<short>>(getName() + ":part_temp_target_image");
  partTemporaryTargetImage->allocate(d, sp);
  pointCache->reset(d, sp);
  const kefRegistrationParameters& p = internalParameters;
  // Built with the same bins and scale settings for every level, and marked as holding nothing,
  // since control point numbers start again with the new grid.
  removedRegion.histogram = std::make_unique<kefJointHistogram>(getName() + ":region_removed");
  removedRegion.histogram->initialize(p.numbins, p.numbins, p.intscale);
  removedRegion.controlPoint = -1;

  float aimed = settings.cps;
  // With cps 20 and cpsrate 2, level 1 aims at 20 mm, level 2 at 40 and level 3 at 80.
  for (int i = 1; i < level; i++) aimed *= settings.cpsrate;
  for (int a = 0; a < 3; a++) {
    const kefLevelGridAxis axis = levelGridAxis(d[a], sp[a], aimed);
    gridDimensions[a] = axis.count;
    gridSpacing[a] = axis.spacing;
    gridOrigin[a] = axis.origin;
  }
  // A grid block states its size in a signed 32-bit count, and a refit
  // samples the grid at a third of its spacing: lattices beyond either
  // cannot be built.
  double points = 1.0, fieldVoxels = 1.0;
  // The products are formed in double because they could overflow an int before being compared.
  // The test below is written as a negated "within limits", so a NaN is refused too.
  for (int a = 0; a < 3; a++) {
    points *= gridDimensions[a];
    fieldVoxels *= (static_cast<double>(d[a]) + 1.0) * sp[a] / (gridSpacing[a] / 3.0f) + 1.0;
  }
  if (!(points <= (2147483647.0 - 56.0) / 12.0 && fieldVoxels <= 2147483647.0 / 12.0)) {
    std::ostringstream why = kefClassicNumbers::classicStream();
    why << "the control-point grid of level " << level << " (aimed spacing " << aimed << " mm) is too large";
    failure = why.str();
    return 0;
  }
  const std::string gridName = getName() + "_grid_" + std::to_string(level);

  if (first || appendMode) {
    currentGrid = std::make_shared<kefGridTransformation>(gridName);
    currentGrid->initializeGrid(gridDimensions, gridSpacing, gridOrigin, 1);
    if (first && kind == -1) {
      auto* combo = static_cast<kefComboTransformation*>(initialTransformation.get());
      float m[4][4];
      combo->getInitialTransformation(m);
      kefMatrixTransformation identityMatrix("matrixxform");
      identityMatrix.identity();
      // The combo's linear part is already in outputTransformation, so it is replaced by the
      // identity while the field is sampled. The grid is then fitted to the combo's grids alone,
      // and the matrix is put back afterwards.
      combo->setInitialTransformation(&identityMatrix);
      auto field = computeDisplacementField(combo);
      approximateDisplacementField(field.get(), currentGrid.get(), 0);
      combo->setInitialTransformation(m);
    }
    // The output shares the grid object, so every parameter the optimizer sets afterwards shows up
    // in the output without copying.
    outputTransformation->addTransformation(currentGrid);
  } else {
    const char* rule = "+ + ================================================";
    std::cout << rule << std::endl << "+ + Fitting previous grid" << std::endl;
    // The old grid must be sampled before initializeGrid lays the same object out on the finer
    // lattice. As the object is the one already in the output, it is not added again.
    auto field = computeDisplacementField(currentGrid.get());
    currentGrid->initializeGrid(gridDimensions, gridSpacing, gridOrigin, 1);
    approximateDisplacementField(field.get(), currentGrid.get(), 1);
    std::cout << rule << std::endl;
  }
  return 1;
}

std::unique_ptr<kefSimpleImage<float>> kefNonLinearImageRegistration::computeDisplacementField(
    kefAbstractTransformation* transformation) {
  const int* d = levelReferenceImage->getDimensions();
  const float* sp = levelReferenceImage->getSpacing();
  int dims[3];
  float spacing[3];
  for (int a = 0; a < 3; a++) {
    // Reads gridSpacing, so the lattice of the current level has to be set before this is called;
    // during a refit that is the new spacing, not the one of the grid being sampled.
    spacing[a] = gridSpacing[a] / 3.0f;
    const float extent = static_cast<float>(d[a] + 1) * sp[a];
    dims[a] = static_cast<int>(static_cast<double>(extent / spacing[a]) + 0.5) - 1;
  }
  generateFeedback2("++  ");
  std::cout << "+ + Computing displacement field to fit. Dim=" << dims[0] << "," << dims[1] << "," << dims[2]
            << ", spa=" << spacing[0] << "," << spacing[1] << "," << spacing[2] << std::endl;
  return transformation->computeDisplacementField(dims, spacing);
}

void kefNonLinearImageRegistration::approximateDisplacementField(kefSimpleImage<float>* field,
                                                                 kefGridTransformation* grid, int shortSchedule) {
  kefApproximateDisplacementFieldSettings s;
  s.lambda = 0.1f;
  // Two hundredths of a voxel: 0.03 mm for a level spacing of 1.5 mm.
  s.tolerance = static_cast<float>(0.02 * static_cast<double>(levelReferenceImage->getSpacing()[0]));
  s.inverse = 0;
  s.resolution = 1.0f;
  s.stepSize = 0.125f;
  if (shortSchedule) {
    s.levels = 1;
    s.steps = 2;
    s.iterations = 5;
  } else {
    s.levels = 2;
    s.steps = 3;
    s.iterations = 10;
  }
  kefApproximateDisplacementField fitter("approx");
  fitter.run(field, grid, s);
}

float kefNonLinearImageRegistration::computeValue(std::vector<float>& params) {
  // The histogram is about to be filled anew, so the copy kept for the probes no longer belongs to
  // it.
  removedRegion.controlPoint = -1;
  currentGrid->setParameterVector(params);
  pointCache->capture(currentGrid.get(), *latticeSampler);
  resliceTarget(pointCache.get());
  // Recorded only once the points have been captured, so that holds() never vouches for points of
  // other parameters.
  pointCache->recorded(params);
  const float m = metricOfResliced();
  lastSimilarity = m;
  // With lambda at zero the bending energy is not computed, and lastBendingEnergy keeps its
  // earlier value.
  if (lambda > 0.0f) {
    const float b = currentGrid->getTotalBendingEnergy();
    lastBendingEnergy = b;
    return m + lambda * b;
  }
  return m;
}

float kefNonLinearImageRegistration::computeGradient(std::vector<float>& params, std::vector<float>& gradient) {
  // The probes swap one region of the last evaluation's histogram: it must
  // be the evaluation of these very parameters.
  if (!pointCache->holds(params)) computeValue(params);
  const int* d = levelReferenceImage->getDimensions();
  const float* sp = levelReferenceImage->getSpacing();
  // The grid works out which region each control point touches and calls computeValueFunctionPiece
  // on this object for every probe.
  return currentGrid->computeGradientForOptimization(params, gradient, currentStepSize, d, sp, windowSize, this);
}

float kefNonLinearImageRegistration::computeValueFunctionPiece(kefAbstractTransformation* transformation,
                                                               int* bounds, int controlPoint) {
  for (int a = 0; a < 3; a++) {
    // The upper bound is clamped against the lower one just clamped, so the box always keeps at
    // least one voxel. On an axis of 64 voxels, -3 to 5 becomes 0 to 5, and 70 to 75 becomes 63 to
    // 63.
    bounds[2 * a] = kefUtil::irange(bounds[2 * a], 0, levelDimensions[a] - 1);
    bounds[2 * a + 1] = kefUtil::irange(bounds[2 * a + 1], bounds[2 * a], levelDimensions[a] - 1);
  }
  const short* first = numberOfWeights >= 1 ? levelReferenceWeightImage->getData() : nullptr;
  const short* second = numberOfWeights == 2 ? temporaryTargetWeightImage->getData() : nullptr;
  const short* reference = levelReferenceImage->getData();
  // The gradient probes each control point six times over one region: the
  // histogram without the region's last values is made at the first probe
  // and copied back at the next ones (the counts are integers, so the copy
  // holds what the fill would give); the saved state keeps the whole one.
  bool sameRegion = controlPoint >= 0 && removedRegion.controlPoint == controlPoint;
  for (int i = 0; i < 6 && sameRegion; i++) sameRegion = removedRegion.bounds[i] == bounds[i];
  if (!sameRegion || jointHistogram->copyCounts(*removedRegion.histogram) != 1) {
    // The whole histogram is saved before the region is taken out with weight -1. Later probes of
    // the same region skip this backup and rely on the saved state still being the whole one.
    jointHistogram->backup();
    jointHistogram->weightedFillHistogram(reference, temporaryTargetImage->getData(), first, second,
                                          numberOfWeights, -1, 0, levelDimensions, bounds);
    // Cleared before the copy is tried: if copying fails, the next probe sees that nothing is held
    // and subtracts the region again.
    removedRegion.controlPoint = -1;
    if (controlPoint >= 0 && removedRegion.histogram->copyCounts(*jointHistogram) == 1) {
      removedRegion.controlPoint = controlPoint;
      for (int i = 0; i < 6; i++) removedRegion.bounds[i] = bounds[i];
    }
  }

  // The quick way needs the recorded points of the grid as it is apart from
  // this control point; any other transformation is resliced as it is.
  const int64_t n = currentGrid->getNumberOfControlPoints();
  const bool quick = transformation == currentGrid.get() && currentGrid->getBSplineMode() > 0 &&
                     controlPoint >= 0 && controlPoint < n &&
                     static_cast<int64_t>(pointCache->parameters().size()) == 3 * n;
  int region[6];
  for (int i = 0; i < 6; i++) region[i] = bounds[i];
  if (quick) {
    const float* now = currentGrid->getData();
    const std::vector<float>& before = pointCache->parameters();
    double delta[3];
    for (int q = 0; q < 3; q++)
      delta[q] = static_cast<double>(now[q * n + controlPoint]) - static_cast<double>(before[q * n + controlPoint]);
    pointCache->probe(currentGrid.get(), controlPoint, delta, region);
    kefImageAlgorithms::resliceImageWithBounds<short>(levelTargetImage.get(), partTemporaryTargetImage.get(),
                                                      pointCache.get(), region, kefInterpolationMode::linear, 0.0);
    // Ends the probe, so the cache stands for the captured grid again.
    pointCache->replay();
  } else {
    kefImageAlgorithms::resliceImageWithBounds<short>(levelTargetImage.get(), partTemporaryTargetImage.get(),
                                                      transformation, region, kefInterpolationMode::linear, 0.0);
  }
  // Adds the region back with its new values; outside the bounds the counts remain those of the
  // last whole evaluation.
  jointHistogram->weightedFillHistogram(reference, partTemporaryTargetImage->getData(), first, second,
                                        numberOfWeights, 1, 0, levelDimensions, bounds);
  const float m = static_cast<float>(jointHistogram->computeMetric(metric));
  // The metric must be read before this line, and every later probe needs the whole histogram it
  // brings back.
  jointHistogram->restore();
  // The penalty is the energy at this control point, while computeValue adds the grid's total.
  // With lambda above zero the result can be compared with other probes of the same point, but not
  // with computeValue.
  if (lambda > 0.0f) return m + lambda * currentGrid->getBendingEnergyAtControlPoint(controlPoint, -1.0f);
  return m;
}
