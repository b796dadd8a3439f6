// What every image registration shares: the reference and target images
// (and optional weights), the clamped settings, and per resolution level a
// pair of normalized 16-bit images on isotropic grids, a work image the
// target is resliced into by every evaluation, and a fresh joint histogram.
//
// A registration maps a reference point in millimetres (voxel index times
// spacing, no origin) to a target point in millimetres. Level images keep
// those coordinates, so a transformation found at one level holds at every
// level and for the input images.
//
// Calling order: set the images, then the derived run(), which clamps the
// settings (checkInputParameters), checks the images (checkInputImages) and
// calls initializeLevel once per level, coarsest (level = levels) first.
#ifndef KEF_ABSTRACT_IMAGE_REGISTRATION_H
#define KEF_ABSTRACT_IMAGE_REGISTRATION_H

#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "core/kefAbstractTransformation.h"
#include "core/kefSimpleImage.h"
#include "registration/kefJointHistogram.h"
#include "registration/kefOptimizableAlgorithm.h"
#include "registration/kefRegistrationParameters.h"

class kefOptimizer;

class kefAbstractImageRegistration : public kefOptimizableAlgorithm {
 public:
  explicit kefAbstractImageRegistration(const std::string& name);
  ~kefAbstractImageRegistration() override;

  void setReferenceImage(std::shared_ptr<kefSimpleImage<float>> image) { referenceImage = std::move(image); }
  void setTargetImage(std::shared_ptr<kefSimpleImage<float>> image) { targetImage = std::move(image); }
  void setReferenceWeightImage(std::shared_ptr<kefSimpleImage<short>> weight);
  void setTargetWeightImage(std::shared_ptr<kefSimpleImage<short>> weight);

  float getCurrentStepSize() override { return currentStepSize; }

  // Clamps the settings into the internal copy and takes debug and metric
  // from it. Returns 1.
  int checkInputParameters(const kefRegistrationParameters& params);

  // Why the images cannot be registered with the internal settings, or an
  // empty text: both set, with voxels, x, y, z spacings positive finite
  // numbers, and finest level grids within 32-bit dimensions.
  std::string checkInputImages() const;

  // Level 1 is the finest; its voxel size is resolution x rate^(level - 1)
  // smallest spacings. initial (may be null) puts the target straight onto
  // the reference's level grid through it. 0 when a level image could not
  // be made (getFailure tells why), else 1.
  virtual int initializeLevel(int level, kefAbstractTransformation* initial);
  virtual int prepareImagesForRegistration(float resolution, kefAbstractTransformation* initial);

  const std::string& getFailure() const { return failure; }
  const kefRegistrationParameters& getInternalParameters() const { return internalParameters; }
  int getNumberOfWeights() const { return numberOfWeights; }
  const kefSimpleImage<short>* getLevelReferenceImage() const { return levelReferenceImage.get(); }
  const kefSimpleImage<short>* getLevelTargetImage() const { return levelTargetImage.get(); }
  const kefSimpleImage<short>* getLevelReferenceWeightImage() const { return levelReferenceWeightImage.get(); }
  const kefSimpleImage<short>* getLevelTargetWeightImage() const { return levelTargetWeightImage.get(); }
  const kefSimpleImage<short>* getTemporaryTargetImage() const { return temporaryTargetImage.get(); }
  const kefJointHistogram* getJointHistogram() const { return jointHistogram.get(); }

  // The separator line of the progress output.
  static const char* separatorLine();

 protected:
  // Fills the joint histogram from the level reference and the work image
  // (and the weights) and returns the metric to minimize. The work images
  // must hold the resliced target (and target weight) already.
  float metricOfResliced();
  // Reslices the level target (and its weight) onto the reference grid
  // through the transformation, into the work images.
  void resliceTarget(kefAbstractTransformation* transformation);
  // Progress lines printed directly (not through generateFeedback) take
  // standard output's current number format, which the level summaries
  // leave at fixed notation with three decimals; the text is made in the
  // classic locale like every other line.
  static std::ostringstream directLine();
  static void printDirect(const std::ostringstream& line);
  // The steps of one level, from currentStepSize down, halving after each:
  // optimization 1 runs gradient descent, 0 the slow climb where the
  // registration offers it (else conjugate gradients, as every other
  // value). Each step size is appended to schedule when it is given.
  void optimizeSteps(kefOptimizer& optimizer, std::vector<float>& vector, int steps, bool slowClimb,
                     std::vector<float>* schedule);
  // The run's closing lines, through the registration's own feedback; the
  // seconds since start.
  static double reportTotalTime(std::time_t start, const std::function<void(const std::string&)>& feedback);

  std::shared_ptr<kefSimpleImage<float>> referenceImage;
  std::shared_ptr<kefSimpleImage<float>> targetImage;
  std::shared_ptr<kefSimpleImage<short>> referenceWeightImage;
  std::shared_ptr<kefSimpleImage<short>> targetWeightImage;
  std::unique_ptr<kefSimpleImage<short>> levelReferenceImage;
  std::unique_ptr<kefSimpleImage<short>> levelTargetImage;
  std::unique_ptr<kefSimpleImage<short>> levelReferenceWeightImage;
  std::unique_ptr<kefSimpleImage<short>> levelTargetWeightImage;
  std::unique_ptr<kefSimpleImage<short>> temporaryTargetImage;
  std::unique_ptr<kefSimpleImage<short>> temporaryTargetWeightImage;
  int numberOfWeights = 0;
  int levelDimensions[3] = {0, 0, 0};
  int levelBounds[6] = {0, 0, 0, 0, 0, 0};
  float currentStepSize = 0.0f;
  int metric = 3;
  int hasReferenceWeight = 0;
  int hasTargetWeight = 0;
  std::unique_ptr<kefJointHistogram> jointHistogram;
  kefRegistrationParameters internalParameters;
  std::string failure;
};

#endif
