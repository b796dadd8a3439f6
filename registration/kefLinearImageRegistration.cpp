/*
 * Fits a linear transformation between two images from coarse to fine, moving the parameters along
 * a metric gradient found by finite differences. A run checks its input, starts from the initial
 * matrix with a rigid mode, and for each level prepares the images, derives a step size and hands
 * this object to an optimizer. The internal transformation is the shared state: each evaluation
 * overwrites its parameters, each level starts from what it holds, and the output methods read it.
 * The step size kept in the object must be set before a gradient is asked for.
 */
#include "registration/kefLinearImageRegistration.h"

#include <cmath>
#include <ctime>
#include <iostream>
#include <sstream>

#include "core/kefClassicNumbers.h"
#include "core/kefUtil.h"
#include "registration/kefOptimizer.h"

namespace {

// A 3-D mode becomes its plane form for a reference of one slice: rigid
// stays rigid, both scaled forms take the one-scale plane form, affine the
// plane affine.
int planeMode(int mode) {
  // Entries 4 to 6 map to themselves, so a mode already in plane form passes unchanged. The index
  // is not checked here; the caller clamps it to 0..6 first.
  static const int plane[7] = {4, 5, 5, 6, 4, 5, 6};
  return plane[mode];
}

}  // namespace

kefLinearImageRegistration::kefLinearImageRegistration(const std::string& name)
    : kefAbstractImageRegistration(name),
      internalTransformation(std::make_unique<kefLinearTransformation>(name + ":internal")),
      initialTransformation(std::make_unique<kefMatrixTransformation>(name + ":initial")) {
  class_name = "kefLinearImageRegistration";
  internalTransformation->identity();
  initialTransformation->identity();
}

kefLinearImageRegistration::~kefLinearImageRegistration() = default;

// Only the sixteen matrix entries are taken over and no pointer to the argument is kept. The
// argument must not be null. Without this call the initial matrix stays the identity set by the
// constructor.
void kefLinearImageRegistration::setInitialTransformation(const kefMatrixTransformation* initial) {
  float m[4][4];
  initial->getMatrix(m);
  initialTransformation->setMatrix(m);
}

int kefLinearImageRegistration::checkInputParameters(const kefLinearRegistrationParameters& params) {
  kefAbstractImageRegistration::checkInputParameters(params);
  finalMode = kefUtil::irange(params.mode, 0, 6);
  // run calls this before it checks the images, hence the test for a missing reference. A
  // one-slice reference turns mode 3, for example, into 6.
  if (referenceImage && referenceImage->getDimensions()[2] <= 1) finalMode = planeMode(finalMode);
  centerOnReferenceOnly = params.centeronrefonly > 0 ? 1 : 0;
  if (debug) {
    std::map<std::string, std::string> table;
    internalParameters.describe(table);
    table["mode"] = std::to_string(finalMode);
    table["centeronrefonly"] = centerOnReferenceOnly ? "true" : "false";
    kefPrintParameterTable(table, "Fixed Parameters prior to running Linear", "+ + + ");
  }
  return 1;
}

// The parameters stay in the internal transformation after the call, so it always reflects the
// latest evaluation, which need not be the best one.
float kefLinearImageRegistration::computeValue(std::vector<float>& params) {
  internalTransformation->setParameterVector(params, 1, 0);
  resliceTarget(internalTransformation.get());
  return metricOfResliced();
}

// Central differences: each parameter is moved by the current step size to both sides, at a cost
// of two reslices and metric evaluations per degree of freedom. The gradient is scaled to about
// unit length and its former length returned; (3, 4) becomes about (0.6, 0.8) with a return of
// about 5. On return the internal transformation holds the last probe, not params.
float kefLinearImageRegistration::computeGradient(std::vector<float>& params, std::vector<float>& gradient) {
  const int n = internalTransformation->getNumberOfDOF();
  const float h = currentStepSize;
  for (int i = 0; i < n; i++) gradient[i] = 0.0f;
  // Starting above zero keeps the norm at 0.001 or more, so a flat metric gives a zero gradient
  // instead of a division by zero.
  double sum = 1e-6;
  for (int i = 0; i < n; i++) {
    const float p = params[i];
    params[i] = p + h;
    const float up = computeValue(params);
    params[i] = p - h;
    const float down = computeValue(params);
    // The saved value is put back because adding and subtracting h in single precision may not
    // return to it exactly.
    params[i] = p;
    gradient[i] = (up - down) / (2.0f * h);
    sum += static_cast<double>(gradient[i]) * gradient[i];
  }
  const float norm = static_cast<float>(std::sqrt(sum));
  for (int i = 0; i < n; i++) gradient[i] /= norm;
  return norm;
}

// Returns 1 when all levels have run and 0 otherwise. The records of an earlier run are cleared
// first, so failure and the level and step lists describe this run alone.
int kefLinearImageRegistration::run(const kefLinearRegistrationParameters& params) {
  failure.clear();
  levelDegreesOfFreedom.clear();
  stepSchedule.clear();
  checkInputParameters(params);
  const std::string why = checkInputImages();
  if (!why.empty()) {
    failure = why;
    return 0;
  }
  float initial[4][4];
  initialTransformation->getMatrix(initial);
  // A NaN or infinity here would spread through the matrix products into the mapped coordinates,
  // so it is refused before any level starts.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      if (!std::isfinite(initial[r][c])) {
        failure = "the initial matrix has an entry that is not a finite number";
        return 0;
      }

  generateFeedback(separatorLine());
  const kefRegistrationParameters& p = internalParameters;
  const int levels = p.levels, steps = p.steps, optimization = p.optimization;
  // Coarser levels run rigid, in the same family as the requested mode: 3 starts from 0, and the
  // plane mode 6 starts from 4.
  const int initialMode = finalMode < 4 ? 0 : 4;
  if (debug) {
    std::ostringstream a = directLine();
    a << "+ +  Retrieved parameters: nlevels=" << levels << " numsteps=" << steps << " stepsize=" << p.stepsize;
    printDirect(a);
    std::ostringstream b = directLine();
    b << "+ +      optimization=" << optimization << " iterations=" << p.iterations << " tolerance=" << p.tolerance;
    printDirect(b);
    std::ostringstream c = directLine();
    c << "+ +      mode=" << finalMode << ", initial=" << initialMode << ", similarity metric=" << metric;
    printDirect(c);
  }

  internalTransformation->setMode(initialMode);
  internalTransformation->identity();
  // The transformation is given a raw pointer to a member of this object, so the initial matrix
  // must stay in place while the internal transformation is in use.
  internalTransformation->setPreMatrixTransformation(initialTransformation.get());
  const std::time_t start = std::time(nullptr);

  for (int level = levels; level >= 1; level--) {
    // The finest level runs in the requested mode, also when it is the
    // only one.
    if (level == 1) internalTransformation->setMode(finalMode);
    {
      std::ostringstream line = kefClassicNumbers::classicStream();
      line << "+ +  Beginning to compute  l i n e a r  registration at level=" << level << ", numsteps=" << steps
           << ", tolerance=" << p.tolerance << " centeronrefonly=" << centerOnReferenceOnly;
      generateFeedback(line.str());
      generateFeedback(separatorLine());
    }
    if (!initializeLevel(level, nullptr)) return 0;

    // The shifts are set once, from the images of the coarsest level, and later levels keep them,
    // so that the parameters carried over refer to the same centers. With centering on the
    // reference only, the reference geometry stands in for the target's as well.
    if (level == levels) {
      const kefSimpleImage<short>* ref = levelReferenceImage.get();
      const kefSimpleImage<short>* into = centerOnReferenceOnly ? ref : levelTargetImage.get();
      if (centerOnReferenceOnly) {
        generateFeedback("+ + + + +");
        generateFeedback("+ + + + + Shifting Based on reference only ");
        generateFeedback("+ + + + +");
      }
      internalTransformation->setShifts(ref->getDimensions(), ref->getSpacing(), into->getDimensions(),
                                        into->getSpacing());
    }
    generateFeedback(separatorLine());

    const float resolution = levelReferenceImage->getSpacing()[0];
    // The count has to be read after the mode switch above, since the finest level may have more
    // degrees of freedom than the levels before it.
    const int n = internalTransformation->getNumberOfDOF();
    levelDegreesOfFreedom.push_back(n);
    // The step grows with the voxel size along x and doubles for each step beyond the first: a
    // stepsize of 1 at resolution 2 with 3 steps starts at 2 x 2 x 2 = 8.
    float firstStep = p.stepsize * resolution;
    for (int s = 1; s < steps; s++) firstStep *= 2.0f;
    currentStepSize = firstStep;
    {
      std::ostringstream line = kefClassicNumbers::classicStream();
      line << "+ +  \t\t Beginning level=" << level << " resolution=" << resolution << " numdof=" << n
           << " current_step=" << currentStepSize;
      generateFeedback("+ + ");
      generateFeedback(line.str());
      generateFeedback("+ + ");
    }

    kefOptimizer optimizer(this, "optimizer");
    std::vector<float> vector(static_cast<size_t>(n), 0.0f);
    // Seeding the vector from the transformation makes this level continue from the earlier result
    // instead of from zero.
    internalTransformation->storeParameterVector(vector, 1, 0);
    optimizeSteps(optimizer, vector, steps, true, &stepSchedule);
    generateFeedback("+ + ");
    generateFeedback(separatorLine());
  }

  totalTime = reportTotalTime(start, [this](const std::string& line) { generateFeedback(line); });
  return 1;
}

std::unique_ptr<kefSimpleMatrix<float>> kefLinearImageRegistration::getOutputMatrix() const {
  return internalTransformation->getSimpleMatrix("lin_reg_matrix");
}

// Packs the result into 29 floats: entries 0 to 15 hold the matrix row by row (row 1, column 3 is
// entry 7), 16 to 27 the parameters, and 28 the mode.
std::unique_ptr<kefSimpleVector<float>> kefLinearImageRegistration::getTransformationParameterVector() const {
  auto out = std::make_unique<kefSimpleVector<float>>("lin_reg_vector");
  out->allocate(29);
  float* v = out->getData();
  float m[4][4];
  internalTransformation->getMatrix(m);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) v[4 * r + c] = m[r][c];
  // Modes with fewer than 12 parameters leave some slots unfilled, and those must read as zero.
  for (int k = 0; k < 12; k++) v[16 + k] = 0.0f;
  const int n = internalTransformation->getNumberOfDOF();
  std::vector<float> values(static_cast<size_t>(n), 0.0f);
  internalTransformation->storeParameterVector(values, 1, 0);
  // Each parameter goes to the slot of its own index rather than the next free one, so a slot
  // keeps its meaning across modes.
  for (int i = 0; i < n; i++) v[16 + internalTransformation->getParameterIndex(i)] = values[i];
  v[28] = static_cast<float>(internalTransformation->getMode());
  return out;
}
