// Linear registration: the rigid, scaled or affine map (3-D, or in the
// plane for a reference of one slice) from the reference onto the target
// that minimizes a joint-histogram metric, found level by level from the
// coarsest, each level starting where the previous one ended.
//
// The transformation is Pre * Ctgt * P(params) * Cref: the initial matrix,
// the centring shift into the target, the parametric part and the centring
// shift out of the reference. Coarse levels optimize the rigid parameters
// of the requested dimensionality; the finest level the requested mode.
#ifndef KEF_LINEAR_IMAGE_REGISTRATION_H
#define KEF_LINEAR_IMAGE_REGISTRATION_H

#include <memory>
#include <string>
#include <vector>

#include "core/kefLinearTransformation.h"
#include "core/kefMatrixTransformation.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefSimpleVector.h"
#include "registration/kefAbstractImageRegistration.h"

struct kefLinearRegistrationParameters : kefRegistrationParameters {
  // 0 rigid, 1 one scale, 2 three scales, 3 affine (3-D); 4, 5, 6 the same
  // three in the plane (rigid, one scale, two scales and a second angle).
  int mode = 0;
  // Both centring shifts from the reference.
  int centeronrefonly = 0;
};

class kefLinearImageRegistration : public kefAbstractImageRegistration {
 public:
  explicit kefLinearImageRegistration(const std::string& name);
  ~kefLinearImageRegistration() override;

  // Copies the 4x4 matrix; the caller keeps the object.
  void setInitialTransformation(const kefMatrixTransformation* initial);

  // The common clamps, then the mode (0..6, a 3-D mode mapped onto its
  // plane form when the reference has one slice) and centeronrefonly; the
  // list is printed under debug. Returns 1.
  int checkInputParameters(const kefLinearRegistrationParameters& params);

  // The whole registration; the result stays in the internal
  // transformation. 0 when the inputs cannot be registered (getFailure
  // tells why; nothing of the run is printed after the settings), else 1.
  int run(const kefLinearRegistrationParameters& params);

  // The 4x4 result ("lin_reg_matrix"), mm of the reference to mm of the
  // target.
  std::unique_ptr<kefSimpleMatrix<float>> getOutputMatrix() const;
  // 29 values ("lin_reg_vector"): the matrix row by row, then parameter k
  // at 16 + k (scales in percent) for the parameters the mode optimizes and
  // 0 for the others, then the mode.
  std::unique_ptr<kefSimpleVector<float>> getTransformationParameterVector() const;

  float computeValue(std::vector<float>& params) override;
  // Central differences of step currentStepSize along every parameter,
  // normalized; returns the norm.
  float computeGradient(std::vector<float>& params, std::vector<float>& gradient) override;

  const kefLinearTransformation* getInternalTransformation() const { return internalTransformation.get(); }
  int getFinalMode() const { return finalMode; }
  // Parameters optimized at each level of the last run, coarsest first.
  const std::vector<int>& getLevelDegreesOfFreedom() const { return levelDegreesOfFreedom; }
  // Step sizes of every optimizer call of the last run, in order.
  const std::vector<float>& getStepSchedule() const { return stepSchedule; }
  double getTotalTime() const { return totalTime; }

 protected:
  std::unique_ptr<kefLinearTransformation> internalTransformation;
  std::unique_ptr<kefMatrixTransformation> initialTransformation;
  double totalTime = 0.0;
  int finalMode = 0;
  int centerOnReferenceOnly = 0;
  std::vector<int> levelDegreesOfFreedom;
  std::vector<float> stepSchedule;
};

#endif
