// Fits the control-point displacements of a grid transformation to a dense
// displacement field (three frames: x, y, z displacement in millimetres of
// the point at each voxel position). Forward: the grid's displacement is to
// equal the field. Inverse: the grid is to undo it, a point moved by the
// field and then by the grid comes back where it started. The cost is the
// field error plus lambda times the grid's bending energy, minimized by
// conjugate gradients over a pyramid of copies of the field, coarse to fine.
// The grid computes the gradient and calls back computeValueFunctionPiece
// for the region of one control point.
//
// The grid's lattice is never changed; only the resolution of the field it
// is compared with changes from level to level. Every progress line is
// printed whatever the debug member says (the grid registration's fits
// show their levels, steps and optimizer lines).
#ifndef KEF_APPROXIMATE_DISPLACEMENT_FIELD_H
#define KEF_APPROXIMATE_DISPLACEMENT_FIELD_H

#include <memory>
#include <string>
#include <vector>

#include "core/kefGridTransformation.h"
#include "core/kefGridTransformationOptimizable.h"
#include "core/kefSimpleImage.h"
#include "registration/kefOptimizableAlgorithm.h"

// The fitting keys as a host gives them; checkInputParameters clamps them.
struct kefApproximateDisplacementFieldSettings {
  float lambda = 0.0f;          // weight of the bending energy, 0 to 1
  float windowSize = 1.0f;      // half-width of a control point's region in grid spacings, 1 to 2
  float resolution = 1.5f;      // level 1 spacing in field spacings, 0.5 to 10
  float resolutionRate = 2.0f;  // spacing ratio of successive levels, 1.5 to 3
  float tolerance = 0.001f;     // optimizer tolerance, 0 to 0.5
  int levels = 3;               // 1 to 4
  int steps = 1;                // optimizer calls per level, the step halving after each; 1 to 4
  float stepSize = 1.0f;        // base step in level voxels, 0.05 to 4
  int iterations = 15;          // of each optimizer call, 1 to 100
  int inverse = 0;              // 1: fit the grid that undoes the field
};

class kefApproximateDisplacementField : public kefOptimizableAlgorithm,
                                        private kefGridTransformationOptimizable {
 public:
  explicit kefApproximateDisplacementField(const std::string& name);
  ~kefApproximateDisplacementField() override;

  // Fits `grid` to `field` in place, starting from the grid's current
  // displacements; returns the value of the last optimizer call. Samples of
  // a level's field that are not numbers take their neighbours' mean. A
  // field that isUsableField refuses, or a grid without control points, is not
  // fitted: one line on standard error, the grid untouched, -1 returned.
  // Both must outlive the call.
  virtual float run(kefSimpleImage<float>* field, kefGridTransformation* grid,
                    const kefApproximateDisplacementFieldSettings& given);

  // The settings in use: every value of `given` clamped into its range (a
  // value that is not a number takes the default).
  virtual int checkInputParameters(const kefApproximateDisplacementFieldSettings& given);
  // The level field (the input resampled to r * q^(level - 1) times its
  // spacing) and a work field of its geometry.
  void initializeLevel(int level);

  float computeValue(std::vector<float>& params) override;
  float computeGradient(std::vector<float>& params, std::vector<float>& gradient) override;
  // Prints the line with the last field error and bending energy.
  void generateFeedback(const std::string& line) override;
  virtual void generateFeedback2(const std::string& line);
  float getCurrentStepSize() override { return currentStepSize; }

  // A displacement field the fitter can work on: x, y, z of at least one
  // voxel, exactly three frames of one component, x, y and z spacings that
  // are positive finite numbers. Otherwise false, with the reason in `why`.
  static bool isUsableField(const kefSimpleImage<float>* field, std::string* why);

  // Root mean square of u(x) + w(x + u(x)) over the voxels of `bounds`
  // (clamped to u and written back) whose moved point lies inside w, w
  // sampled linearly: zero when w undoes u. An axis along which w has one
  // voxel is sampled in that plane. 0 when no voxel is counted; -1 (and a
  // line on standard output) when u or w has not three frames.
  static float computeDisplacementFieldRoundTripError(kefSimpleImage<float>* field,
                                                      kefSimpleImage<float>* inverseField, int* bounds,
                                                      int debug);

  const kefApproximateDisplacementFieldSettings& getInternalParameters() const { return internalParameters; }
  const kefSimpleImage<float>* getLevelField() const { return levelField.get(); }
  float getLastError() const { return lastError; }
  float getLastBendingEnergy() const { return lastBendingEnergy; }

 protected:
  float computeValueFunctionPiece(kefAbstractTransformation* transformation, int* bounds,
                                  int controlPoint) override;
  // The forward or round-trip error of the work field inside `bounds`.
  float fieldError(int* bounds);

  kefApproximateDisplacementFieldSettings internalParameters;
  kefGridTransformation* grid = nullptr;
  kefSimpleImage<float>* inputField = nullptr;
  std::unique_ptr<kefSimpleImage<float>> workField;
  std::unique_ptr<kefSimpleImage<float>> levelField;
  float currentStepSize = 1.0f;
  float lambda = 0.0f;
  int inverse = 0;
  int levelBounds[6] = {0, 0, 0, 0, 0, 0};
  float windowSize = 1.0f;
  // Nothing evaluated yet.
  float lastError = -1.0f;
  float lastBendingEnergy = -1.0f;
};

#endif
