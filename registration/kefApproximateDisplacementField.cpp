#include "registration/kefApproximateDisplacementField.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "core/kefClassicNumbers.h"
#include "core/kefUtil.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"
#include "registration/kefOptimizer.h"

namespace {

// A float key clamped into [lower, upper]; a value that is not a number
// (a JSON "nan") takes the default instead of slipping through the clamp,
// which no comparison would stop.
float clampedFloat(float value, float defaultValue, float lower, float upper) {
  return kefUtil::frange(std::isnan(value) ? defaultValue : value, lower, upper);
}

// base^exponent for the small non-negative exponents of the level pyramid,
// by multiplication, so every build gets the same bits (the C libraries'
// powf differ in the last place).
float integerPower(float base, int exponent) {
  double p = 1.0;
  for (int i = 0; i < exponent; i++) p *= static_cast<double>(base);
  return static_cast<float>(p);
}

bool isPositiveFinite(float v) { return std::isfinite(v) && v > 0.0f; }

const char* kOpeningLine =
    "++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ ++ +";

}  // namespace

kefApproximateDisplacementField::kefApproximateDisplacementField(const std::string& object_name)
    : kefOptimizableAlgorithm(object_name) {
  class_name = "kefApproximateDisplacementField";
  // Its callers never ask for the parameter listing; the progress lines
  // appear anyway.
  debug = 0;
}

kefApproximateDisplacementField::~kefApproximateDisplacementField() {
  levelField.reset();
  workField.reset();
}

bool kefApproximateDisplacementField::isUsableField(const kefSimpleImage<float>* field, std::string* why) {
  auto refuse = [why](const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  };
  if (field == nullptr) return refuse("no displacement field");
  const int* d = field->getDimensions();
  const float* s = field->getSpacing();
  if (d[3] != 3 || d[4] != 1)
    return refuse("a displacement field has 3 frames of 1 component, not " + std::to_string(d[3]) +
                  " frames of " + std::to_string(d[4]));
  if (d[0] < 1 || d[1] < 1 || d[2] < 1)
    return refuse("the displacement field has no voxels (dimensions " + std::to_string(d[0]) + "," +
                  std::to_string(d[1]) + "," + std::to_string(d[2]) + ")");
  if (!isPositiveFinite(s[0]) || !isPositiveFinite(s[1]) || !isPositiveFinite(s[2])) {
    std::ostringstream text = kefClassicNumbers::classicStream();
    text << "the displacement field's spacing must be positive and finite, not " << s[0] << "," << s[1] << ","
         << s[2];
    return refuse(text.str());
  }
  return true;
}

int kefApproximateDisplacementField::checkInputParameters(const kefApproximateDisplacementFieldSettings& given) {
  const kefApproximateDisplacementFieldSettings defaults;
  kefApproximateDisplacementFieldSettings& p = internalParameters;
  p.lambda = clampedFloat(given.lambda, defaults.lambda, 0.0f, 1.0f);
  p.windowSize = clampedFloat(given.windowSize, defaults.windowSize, 1.0f, 2.0f);
  p.resolution = clampedFloat(given.resolution, defaults.resolution, 0.5f, 10.0f);
  p.resolutionRate = clampedFloat(given.resolutionRate, defaults.resolutionRate, 1.5f, 3.0f);
  p.tolerance = clampedFloat(given.tolerance, defaults.tolerance, 0.0f, 0.5f);
  p.levels = kefUtil::irange(given.levels, 1, 4);
  p.steps = kefUtil::irange(given.steps, 1, 4);
  p.stepSize = clampedFloat(given.stepSize, defaults.stepSize, 0.05f, 4.0f);
  p.iterations = kefUtil::irange(given.iterations, 1, 100);
  p.inverse = given.inverse > 0 ? 1 : 0;

  lambda = p.lambda;
  windowSize = p.windowSize;
  inverse = p.inverse;
  if (debug) {
    std::ostringstream text = kefClassicNumbers::classicStream();
    text << "     Approximate Displacement Field: lambda=" << p.lambda << " windowsize=" << p.windowSize
         << " resolution=" << p.resolution << " resolutionrate=" << p.resolutionRate << " tolerance=" << p.tolerance
         << " levels=" << p.levels << " steps=" << p.steps << " stepsize=" << p.stepSize
         << " iterations=" << p.iterations << " inverse=" << p.inverse;
    generateFeedback2(text.str());
  }
  return 1;
}

void kefApproximateDisplacementField::initializeLevel(int level) {
  const float r = internalParameters.resolution;
  const float q = internalParameters.resolutionRate;
  const float f = r * integerPower(q, level - 1);
  const float* s = inputField->getSpacing();
  const float spacing[3] = {s[0] * f, s[1] * f, s[2] * f};
  levelField = kefImageAlgorithms::resampleImage<float>(inputField, spacing, kefInterpolationMode::linear, 0.0);
  workField.reset();
  if (!levelField) return;
  // One NaN or infinite displacement would make the error of every region
  // that holds it, and so the whole fit, meaningless: the samples it reached
  // take their neighbours' mean.
  kefImageDetail::fillNonFiniteVoxels(levelField.get());
  workField = std::make_unique<kefSimpleImage<float>>("temp_dispfield");
  workField->allocate(levelField->getDimensions(), levelField->getSpacing());
  const int* d = workField->getDimensions();
  const int bounds[6] = {0, d[0] - 1, 0, d[1] - 1, 0, d[2] - 1};
  for (int i = 0; i < 6; i++) levelBounds[i] = bounds[i];
}

float kefApproximateDisplacementField::run(kefSimpleImage<float>* field, kefGridTransformation* target,
                                           const kefApproximateDisplacementFieldSettings& given) {
  std::string why;
  if (!isUsableField(field, &why)) {
    std::cerr << "kefApproximateDisplacementField: " << why << std::endl;
    return -1.0f;
  }
  if (target == nullptr || target->getNumberOfControlPoints() == 0) {
    std::cerr << "kefApproximateDisplacementField: the grid has no control points to fit" << std::endl;
    return -1.0f;
  }
  grid = target;
  inputField = field;
  if (debug) generateFeedback2(kOpeningLine);
  checkInputParameters(given);

  const int numberOfLevels = internalParameters.levels;
  const int numberOfSteps = internalParameters.steps;
  const float baseStep = internalParameters.stepSize;
  const int iterations = internalParameters.iterations;
  const float tolerance = internalParameters.tolerance;

  float result = 0.0f;
  for (int level = numberOfLevels; level >= 1; level--) {
    {
      std::ostringstream line = kefClassicNumbers::classicStream();
      line << "++   Beginning to appproximate " << (inverse ? "INVERSE" : "FORWARD")
           << " displacement field at level=" << level << ", numsteps=" << numberOfSteps
           << ", tolerance=" << tolerance;
      generateFeedback2(line.str());
    }
    initializeLevel(level);
    if (!levelField) break;  // a usable field always resamples; nothing to fit against otherwise
    const float resolution = levelField->getSpacing()[0];
    const int64_t numberOfDOF = grid->getNumberOfDOF();
    currentStepSize = static_cast<float>(1 << (numberOfSteps - 1)) * baseStep * resolution;
    {
      std::ostringstream line = kefClassicNumbers::classicStream();
      line << "++   Approx Level=" << level << " resolution=" << resolution << " numdof=" << numberOfDOF
           << " current_step=" << currentStepSize << " ( step=" << baseStep << ", spa[0]=" << resolution << ")";
      generateFeedback2("++  ");
      generateFeedback2(line.str());
      generateFeedback2("++  ");
    }
    kefOptimizer optimizer(this, "optimizer");
    std::vector<float> parameters(static_cast<size_t>(numberOfDOF));
    grid->getParameterVector(parameters);
    for (int step = numberOfSteps; step >= 1; step--) {
      std::cout << "~~~~ In step = " << step << ", iterations = " << iterations << " cur=" << currentStepSize;
      generateFeedback2("");
      result = optimizer.computeConjugateGradient(parameters, iterations, tolerance);
      currentStepSize *= 0.5f;
    }
    generateFeedback2("++  ");
  }
  return result;
}

float kefApproximateDisplacementField::fieldError(int* bounds) {
  if (inverse) return computeDisplacementFieldRoundTripError(levelField.get(), workField.get(), bounds, 0);
  return kefAbstractTransformation::computeDisplacementFieldSSD(workField.get(), levelField.get(), bounds, 0);
}

float kefApproximateDisplacementField::computeValue(std::vector<float>& params) {
  grid->setParameterVector(params);
  grid->inPlaceComputeDisplacementField(workField.get(), levelBounds);
  const float e = fieldError(levelBounds);
  lastError = e;
  if (lambda > 0.0f) {
    const float b = grid->getTotalBendingEnergy();
    lastBendingEnergy = b;
    return e + lambda * b;
  }
  return e;
}

// The forward error of a region depends on the region alone, which is
// recomputed here; the round trip may read the work field where the field
// moves a point of the region to, and finds there what the last evaluation
// wrote.
float kefApproximateDisplacementField::computeValueFunctionPiece(kefAbstractTransformation* transformation,
                                                                 int* bounds, int controlPoint) {
  transformation->inPlaceComputeDisplacementField(workField.get(), bounds);
  const float e = fieldError(bounds);
  if (lambda > 0.0f) return e + lambda * grid->getBendingEnergyAtControlPoint(controlPoint, -1.0f);
  return e;
}

float kefApproximateDisplacementField::computeGradient(std::vector<float>& params, std::vector<float>& gradient) {
  const int* d = levelField->getDimensions();
  const float* s = levelField->getSpacing();
  const int dims[3] = {d[0], d[1], d[2]};
  const float spacing[3] = {s[0], s[1], s[2]};
  return grid->computeGradientForOptimization(params, gradient, currentStepSize, dims, spacing, windowSize, this);
}

// The numbers in fixed notation with standard output's precision, formed
// in a stream of their own: standard output keeps the notation the host
// gave it, so a fit does not change how every later number is printed.
void kefApproximateDisplacementField::generateFeedback(const std::string& line) {
  std::ostringstream text = kefClassicNumbers::classicStream();
  text.precision(std::cout.precision());
  text << line << "  (" << std::fixed << std::setw(5) << lastError << "," << std::setw(5) << lastBendingEnergy << ")";
  std::cout << text.str() << std::endl;
}

void kefApproximateDisplacementField::generateFeedback2(const std::string& line) {
  std::cout << line << std::endl;
}

float kefApproximateDisplacementField::computeDisplacementFieldRoundTripError(kefSimpleImage<float>* field,
                                                                             kefSimpleImage<float>* inverseField,
                                                                             int* bounds, int debug) {
  const int* du = field->getDimensions();
  const int* dw = inverseField->getDimensions();
  if (du[3] != 3 || dw[3] != 3) {
    std::cout << "Fields must have dimension = 3" << std::endl;
    return -1.0f;
  }
  // No voxel to move, or none to land in: nothing is counted.
  if (du[0] < 1 || du[1] < 1 || du[2] < 1 || dw[0] < 1 || dw[1] < 1 || dw[2] < 1) return 0.0f;
  for (int a = 0; a < 3; a++) {
    bounds[2 * a] = kefUtil::irange(bounds[2 * a], 0, du[a] - 1);
    bounds[2 * a + 1] = kefUtil::irange(bounds[2 * a + 1], bounds[2 * a], du[a] - 1);
  }
  const float* su = field->getSpacing();
  const float* sw = inverseField->getSpacing();
  const int maxIndex[3] = {dw[0] - 1, dw[1] - 1, dw[2] - 1};
  const float upper[3] = {static_cast<float>(maxIndex[0]), static_cast<float>(maxIndex[1]),
                          static_cast<float>(maxIndex[2])};
  const int64_t rowStride = dw[0];
  const int64_t sliceStride = int64_t(dw[0]) * dw[1];
  const int64_t uVolume = field->getVolumeSize();
  const int64_t wVolume = inverseField->getVolumeSize();
  const float* u = field->getData();
  const float* w = inverseField->getData();
  double sum = 0.0;
  int64_t count = 0;
  for (int k = bounds[4]; k <= bounds[5]; k++) {
    for (int j = bounds[2]; j <= bounds[3]; j++) {
      const int64_t row = (int64_t(k) * du[1] + j) * du[0];
      for (int i = bounds[0]; i <= bounds[1]; i++) {
        const int64_t v = row + i;
        const float ux = u[v], uy = u[v + uVolume], uz = u[v + 2 * uVolume];
        float q[3] = {(static_cast<float>(i) * su[0] + ux) / sw[0], (static_cast<float>(j) * su[1] + uy) / sw[1],
                      (static_cast<float>(k) * su[2] + uz) / sw[2]};
        // Which voxels count depends on the field alone, never on w. The
        // strict upper limit keeps both taps of the linear kernel inside;
        // an axis of one voxel has no such pair and is sampled in its plane.
        bool inside = true;
        for (int a = 0; a < 3; a++) {
          if (maxIndex[a] == 0)
            q[a] = 0.0f;
          else if (!(q[a] >= 0.0f && q[a] < upper[a]))
            inside = false;
        }
        if (!inside) continue;
        const double ex =
            ux + kefImageAlgorithms::linearInterpolationFunction<float>(w, q, maxIndex, rowStride, sliceStride, 0);
        const double ey = uy + kefImageAlgorithms::linearInterpolationFunction<float>(w, q, maxIndex, rowStride,
                                                                                      sliceStride, wVolume);
        const double ez = uz + kefImageAlgorithms::linearInterpolationFunction<float>(w, q, maxIndex, rowStride,
                                                                                      sliceStride, 2 * wVolume);
        sum += ex * ex + ey * ey + ez * ez;
        count++;
      }
    }
  }
  if (debug)
    std::cout << "Round trip bounds=" << bounds[0] << ":" << bounds[1] << ", " << bounds[2] << ":" << bounds[3]
              << ", " << bounds[4] << ":" << bounds[5] << " counted=" << count << std::endl;
  // No voxel counted: no error (0/0 would poison the whole gradient).
  if (count == 0) return 0.0f;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}
