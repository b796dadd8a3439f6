/*
 * Holds the steps an image registration repeats at each resolution level: preparing both images,
 * moving the target, measuring the match and running the optimizer. checkInputParameters comes
 * first, since the other steps read the clamped parameters it stores. initializeLevel then builds
 * the level images, the temporary target and the joint histogram. After that, resliceTarget writes
 * the moved target into the temporary image and metricOfResliced compares it with the reference,
 * so the two are called in that order for each transformation tried.
 */
#include "registration/kefAbstractImageRegistration.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include "core/kefClassicNumbers.h"
#include "core/kefIdentityTransformation.h"
#include "imaging/kefImageAlgorithms.h"
#include "registration/kefOptimizer.h"

namespace {

// Why one input image cannot be registered with level voxels of
// `resolution` smallest spacings at the finest level, or empty.
std::string imageProblem(const kefSimpleImage<float>* image, const char* role, float resolution) {
  // The tests run from the pointer to the spacing to the voxels to the grid size, because each
  // relies on what the earlier ones established.
  if (image == nullptr) return std::string("no ") + role + " image";
  const int* d = image->getDimensions();
  const float* s = image->getSpacing();
  // The condition is negated as a whole so that a NaN spacing, which fails every comparison, is
  // rejected too.
  for (int a = 0; a < 3; a++)
    if (!(std::isfinite(s[a]) && s[a] > 0.0f))
      return std::string("the ") + role + " image's x, y and z spacings must be positive numbers";
  const int64_t volume = image->getVolumeSize();
  const int64_t volumes = (d[3] > 0 && d[4] > 0) ? static_cast<int64_t>(d[3]) * d[4] : 0;
  // Dividing the length avoids the product volume * volumes, which could overflow. The division is
  // reached only when volumes is above 0, as the earlier tests stop the chain.
  if (volume <= 0 || volumes <= 0 || image->getData() == nullptr || volume > image->getLength() / volumes)
    return std::string("the ") + role + " image holds no voxels";
  // The voxel size of the finest level. An axis of 101 voxels at spacing 2, with smallest spacing
  // 1 and resolution 1.5, needs 100 * 2 / 1.5 = 133.3 steps. The limit below is one less than the
  // largest int, which leaves room for the one voxel more than there are steps; the negated test
  // also refuses a NaN or infinite count.
  const double v = static_cast<double>(resolution) * std::fmin(s[0], std::fmin(s[1], s[2]));
  for (int a = 0; a < 3; a++) {
    const double steps = static_cast<double>(d[a] - 1) * s[a] / v;
    if (!(steps < 2147483646.0))
      return std::string("the ") + role + " image's finest level grid exceeds 32-bit dimensions";
  }
  return std::string();
}

}  // namespace

kefAbstractImageRegistration::kefAbstractImageRegistration(const std::string& name)
    : kefOptimizableAlgorithm(name) {
  // Messages are on until checkInputParameters replaces this with the caller's choice.
  debug = 1;
}

kefAbstractImageRegistration::~kefAbstractImageRegistration() = default;

void kefAbstractImageRegistration::setReferenceWeightImage(std::shared_ptr<kefSimpleImage<short>> weight) {
  referenceWeightImage = std::move(weight);
  // The flag follows the pointer, so passing null removes the weight. prepareImagesForRegistration
  // counts weights by these flags and then uses the pointers without another test.
  hasReferenceWeight = referenceWeightImage ? 1 : 0;
}

void kefAbstractImageRegistration::setTargetWeightImage(std::shared_ptr<kefSimpleImage<short>> weight) {
  targetWeightImage = std::move(weight);
  hasTargetWeight = targetWeightImage ? 1 : 0;
}

const char* kefAbstractImageRegistration::separatorLine() {
  return "+ + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + + +";
}

int kefAbstractImageRegistration::checkInputParameters(const kefRegistrationParameters& params) {
  // The clamped copy is what the later steps read, so later changes to params have no effect until
  // this runs again.
  internalParameters = params.clamped();
  debug = internalParameters.debug;
  metric = internalParameters.metric;
  return 1;
}

std::string kefAbstractImageRegistration::checkInputImages() const {
  // The resolution comes from the stored parameters, so checkInputParameters has to run before
  // this check. Only the first problem is returned, the reference's before the target's.
  const float r = internalParameters.resolution;
  std::string why = imageProblem(referenceImage.get(), "reference", r);
  if (why.empty()) why = imageProblem(targetImage.get(), "target", r);
  return why;
}

std::ostringstream kefAbstractImageRegistration::directLine() {
  std::ostringstream line = kefClassicNumbers::classicStream();
  // The flags and precision of std::cout are copied so that numbers in the line look as they would
  // if written to it directly.
  line.flags(std::cout.flags());
  line.precision(std::cout.precision());
  return line;
}

void kefAbstractImageRegistration::printDirect(const std::ostringstream& line) {
  std::cout << line.str() << std::endl;
}

void kefAbstractImageRegistration::optimizeSteps(kefOptimizer& optimizer, std::vector<float>& vector, int steps,
                                                 bool slowClimb, std::vector<float>* schedule) {
  const kefRegistrationParameters& p = internalParameters;
  // The step size halves after each pass: four steps from 2 run at 2, 1, 0.5 and 0.25 and leave
  // 0.125 in currentStepSize. The next call goes on from there unless the member is set again.
  for (int step = steps; step >= 1; step--) {
    if (debug) {
      std::ostringstream line = directLine();
      line << "+ +  In step = " << step << ". Iterations = " << p.iterations << ", optimization=" << p.optimization
           << ", current=" << currentStepSize << ".";
      printDirect(line);
    }
    // Recorded before the halving, so the schedule lists the sizes in force during each pass.
    if (schedule != nullptr) schedule->push_back(currentStepSize);
    // Optimization 0 without slowClimb falls through to the conjugate gradient, as does any value
    // other than 0 and 1. Only the slow climb is handed currentStepSize as an argument.
    if (p.optimization == 1)
      optimizer.computeGradientDescent(vector, p.iterations, p.tolerance);
    else if (p.optimization == 0 && slowClimb)
      optimizer.computeSlowClimb(vector, currentStepSize, p.iterations);
    else
      optimizer.computeConjugateGradient(vector, p.iterations, p.tolerance);
    currentStepSize *= 0.5f;
  }
}

double kefAbstractImageRegistration::reportTotalTime(std::time_t start,
                                                     const std::function<void(const std::string&)>& feedback) {
  const double totalTime = std::difftime(std::time(nullptr), start);
  std::ostringstream line = kefClassicNumbers::classicStream();
  line << "+ +  Stats : total_time " << totalTime;
  feedback(line.str());
  feedback(separatorLine());
  return totalTime;
}

int kefAbstractImageRegistration::initializeLevel(int level, kefAbstractTransformation* initial) {
  const float r = internalParameters.resolution;
  const float q = internalParameters.resolutionrate;
  float factor = 1.0f;
  // Level 1 is the finest and keeps r itself. With r = 1.5 and q = 2, level 3 gives 1.5 * 2 * 2 =
  // 6.
  for (int i = 1; i < level; i++) factor *= q;
  factor *= r;
  if (debug) {
    std::ostringstream line = directLine();
    line << "+ +  Initializing level r=" << r << ", rate=" << q << " resol= " << factor;
    printDirect(line);
  }
  return prepareImagesForRegistration(factor, initial);
}

int kefAbstractImageRegistration::prepareImagesForRegistration(float factor, kefAbstractTransformation* initial) {
  const kefRegistrationParameters& p = internalParameters;
  // A target weight counts only beside a reference weight; alone it gives 0 and is ignored. The
  // value 2 therefore means that both are present.
  numberOfWeights = hasReferenceWeight ? (hasTargetWeight ? 2 : 1) : 0;

  // The reference is prepared first because its grid is the one the target may be resliced onto
  // below.
  levelReferenceImage = kefImageAlgorithms::prepareImageForRegistration<float>(
      referenceImage.get(), p.numbins, p.normalize, factor, p.smoothing, p.intscale, p.referenceFrame,
      getName() + ":level_ref_image", debug);
  if (!levelReferenceImage) {
    failure = "the reference level image could not be made";
    return 0;
  }
  // Without an initial transformation the target keeps its own field of view at the same factor.
  // With one it is resliced straight onto the reference level grid, so later transformations act
  // on top of the initial one.
  if (initial == nullptr) {
    levelTargetImage = kefImageAlgorithms::prepareImageForRegistration<float>(
        targetImage.get(), p.numbins, p.normalize, factor, p.smoothing, p.intscale, p.targetFrame,
        getName() + ":level_targ_image", debug);
  } else {
    levelTargetImage = kefImageAlgorithms::prepareAndResliceImageForRegistration<float>(
        targetImage.get(), initial, levelReferenceImage->getDimensions(), levelReferenceImage->getSpacing(),
        p.numbins, p.normalize, p.smoothing, p.intscale, p.targetFrame, getName() + ":level_targ_resl_image", 1);
  }
  if (!levelTargetImage) {
    failure = "the target level image could not be made";
    return 0;
  }

  const int* d = levelReferenceImage->getDimensions();
  const float* s = levelReferenceImage->getSpacing();
  // The moved target lives on the reference grid, so the same element index means the same place
  // in both images when the histogram is filled.
  temporaryTargetImage = std::make_unique<kefSimpleImage<short>>(getName() + ":temp_target_image");
  temporaryTargetImage->allocate(d, s);

  // Cleared first so that weights from an earlier level cannot outlive a change in the number of
  // weights.
  levelReferenceWeightImage.reset();
  levelTargetWeightImage.reset();
  temporaryTargetWeightImage.reset();
  if (numberOfWeights > 0) {
    kefIdentityTransformation identity(getName() + "ident");
    auto resample = [&](const kefSimpleImage<short>* weight, const kefSimpleImage<short>* grid,
                        kefAbstractTransformation* through, const std::string& name) {
      auto out = std::make_unique<kefSimpleImage<short>>(name);
      out->allocate(grid->getDimensions(), grid->getSpacing());
      const int* g = grid->getDimensions();
      // Bounds are inclusive pairs for x, y and z, hence the - 1: 64 voxels run from 0 to 63.
      int bounds[6] = {0, g[0] - 1, 0, g[1] - 1, 0, g[2] - 1};
      // A weight without voxels leaves the level weight at 0.
      std::fill_n(out->getData(), out->getLength(), short(0));
      kefImageAlgorithms::resliceImageWithBounds<short>(weight, out.get(), through, bounds,
                                                        kefInterpolationMode::linear, 0.0);
      return out;
    };
    levelReferenceWeightImage = resample(referenceWeightImage.get(), levelReferenceImage.get(), &identity,
                                         getName() + ":level_reference_weight");
    // The target weight must take the same path as the level target: through the initial
    // transformation if the image was resliced with it, otherwise through the identity. Any other
    // choice would put weights on the wrong voxels.
    if (numberOfWeights == 2) {
      levelTargetWeightImage =
          resample(targetWeightImage.get(), levelTargetImage.get(), initial != nullptr ? initial : &identity,
                   getName() + ":level_target_weight");
      temporaryTargetWeightImage = std::make_unique<kefSimpleImage<short>>(getName() + ":this_temp_target_weight");
      temporaryTargetWeightImage->allocate(d, s);
    }
  }

  jointHistogram = std::make_unique<kefJointHistogram>(getName() + ":joint_histo");
  // The images were prepared with the same numbins and intscale, so their values and the
  // histogram's bins agree; change these together.
  jointHistogram->initialize(p.numbins, p.numbins, p.intscale);
  for (int a = 0; a < 3; a++) {
    levelDimensions[a] = d[a];
    levelBounds[2 * a] = 0;
    levelBounds[2 * a + 1] = d[a] - 1;
  }
  return 1;
}

void kefAbstractImageRegistration::resliceTarget(kefAbstractTransformation* transformation) {
  // A fresh copy of the bounds goes into each reslice, so a change made to the array by one call
  // reaches neither levelBounds nor the next call.
  int bounds[6];
  for (int i = 0; i < 6; i++) bounds[i] = levelBounds[i];
  kefImageAlgorithms::resliceImageWithBounds<short>(levelTargetImage.get(), temporaryTargetImage.get(),
                                                    transformation, bounds, kefInterpolationMode::linear, 0.0);
  // The weight moves through the same transformation as the image, which keeps each weight on its
  // voxel. A lone reference weight stays put, as the reference never moves.
  if (numberOfWeights == 2) {
    for (int i = 0; i < 6; i++) bounds[i] = levelBounds[i];
    kefImageAlgorithms::resliceImageWithBounds<short>(levelTargetWeightImage.get(),
                                                      temporaryTargetWeightImage.get(), transformation, bounds,
                                                      kefInterpolationMode::linear, 0.0);
  }
}

float kefAbstractImageRegistration::metricOfResliced() {
  // A null pointer stands for an absent weight. The second weight is the resliced one, so like the
  // temporary target it belongs to the transformation last given to resliceTarget.
  const short* first = numberOfWeights >= 1 ? levelReferenceWeightImage->getData() : nullptr;
  const short* second = numberOfWeights == 2 ? temporaryTargetWeightImage->getData() : nullptr;
  jointHistogram->weightedFillHistogram(levelReferenceImage->getData(), temporaryTargetImage->getData(), first,
                                        second, numberOfWeights, 1, 1, levelDimensions, levelBounds);
  return static_cast<float>(jointHistogram->computeMetric(metric));
}
