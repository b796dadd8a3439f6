// Grid registration: a linear part (identity, or the one of an initial
// matrix or combo) followed by cubic B-spline grids, one per level coarsest
// first (append mode) or one refitted at every finer level, each minimizing
// a joint-histogram metric plus lambda times the grid's bending energy.
//
// A whole-image evaluation sums the grid over the level lattice in one pass
// per axis (kefGridLatticeSampler) and reslices from those points.
// The gradient is the grid's own (computeGradientForOptimization), which
// asks back for the cost with one control point moved. That probe reslices
// only the control point's region and swaps the region's contribution in
// the joint histogram; the moved points come from the points the last
// computeValue mapped, plus the displacement change times the control
// point's basis weight, instead of a 64-tap sum per voxel; the six probes of
// a control point share the histogram without the region's last values.
#ifndef KEF_NON_LINEAR_IMAGE_REGISTRATION_H
#define KEF_NON_LINEAR_IMAGE_REGISTRATION_H

#include <memory>
#include <string>
#include <vector>

#include "core/kefAbstractTransformation.h"
#include "core/kefComboTransformation.h"
#include "core/kefGridTransformation.h"
#include "core/kefGridTransformationOptimizable.h"
#include "registration/kefAbstractImageRegistration.h"

struct kefNonLinearRegistrationParameters : kefRegistrationParameters {
  float cps = 20.0f;         // aimed control-point spacing at level 1, mm; 0.1 to 50
  float cpsrate = 2.0f;      // ratio of the aimed spacings of successive levels; 1 to 2
  float lambda = 0.0f;       // bending-energy weight; 0 to 1
  float windowsize = 1.0f;   // half-width of a control point's region in grid spacings; 1 to 2
  int appendmode = 1;        // a new grid per level (1) or one grid refitted (0)
};

// Control-point lattice of one level along one axis.
struct kefLevelGridAxis {
  int count = 0;
  float spacing = 0.0f;
  float origin = 0.0f;
};

class kefGridLatticeSampler;

class kefNonLinearImageRegistration : public kefAbstractImageRegistration,
                                      private kefGridTransformationOptimizable {
 public:
  explicit kefNonLinearImageRegistration(const std::string& name);
  ~kefNonLinearImageRegistration() override;

  // Used at the first level only: a matrix becomes the linear part, a
  // combo gives its linear part and its grids are fitted by the first grid,
  // anything else is reported and ignored. A combo is changed during run
  // and restored before run returns.
  void setInitialTransformation(std::shared_ptr<kefAbstractTransformation> initial);

  // The common clamps, then cps, cpsrate, lambda, windowsize, appendmode;
  // the list is printed under debug. Returns 1.
  int checkInputParameters(const kefNonLinearRegistrationParameters& params);

  // The whole registration; the grids are added to outputTransformation
  // (a second run adds more). 0 when the inputs cannot be registered
  // (getFailure tells why), else 1.
  int run(const kefNonLinearRegistrationParameters& params);

  std::shared_ptr<kefComboTransformation> getOutputTransformation() const { return outputTransformation; }

  // The lattice of a level image of `dimension` voxels of `spacing` mm
  // for an aimed control-point spacing: centred on the extent
  // (dimension - 1) * spacing + 1, at least 4 points.
  static kefLevelGridAxis levelGridAxis(int dimension, float spacing, float aimedSpacing);

  // The transformation sampled at a third of the current control-point
  // spacing over the level reference's extent (plus one voxel).
  std::unique_ptr<kefSimpleImage<float>> computeDisplacementField(kefAbstractTransformation* transformation);

  float computeValue(std::vector<float>& params) override;
  float computeGradient(std::vector<float>& params, std::vector<float>& gradient) override;
  // The line with the last similarity and bending energy, under debug.
  void generateFeedback(const std::string& line) override;
  virtual void generateFeedback2(const std::string& line);

  // The probe the gradient calls: the cost with only the voxels inside
  // `bounds` (clamped in place) moved through `transformation`, the
  // current grid with control point `controlPoint` displaced. Histogram and
  // work image must hold the last computeValue's state.
  float computeValueFunctionPiece(kefAbstractTransformation* transformation, int* bounds,
                                  int controlPoint) override;

  kefGridTransformation* getCurrentGrid() const { return currentGrid.get(); }
  const int* getGridDimensions() const { return gridDimensions; }
  const float* getGridSpacing() const { return gridSpacing; }
  float getLastSimilarity() const { return lastSimilarity; }
  float getLastBendingEnergy() const { return lastBendingEnergy; }
  double getTotalTime() const { return totalTime; }
  // Test access: the level set up (images, lattice, grid) without
  // optimizing; 0 when a level image could not be made.
  int prepareLevel(int level, int numberOfLevels) { return initializeLevelAndGrid(level, numberOfLevels); }
  void setCurrentStepSize(float step) { currentStepSize = step; }

 protected:
  virtual int initializeLevelAndGrid(int level, int numberOfLevels);
  virtual void approximateDisplacementField(kefSimpleImage<float>* field, kefGridTransformation* grid,
                                            int shortSchedule);

  std::shared_ptr<kefComboTransformation> outputTransformation;
  std::shared_ptr<kefGridTransformation> currentGrid;
  std::unique_ptr<kefSimpleImage<short>> partTemporaryTargetImage;
  double totalTime = 0.0;
  int appendMode = 1;
  float gridSpacing[3] = {0, 0, 0};
  int gridDimensions[3] = {0, 0, 0};
  float gridOrigin[3] = {0, 0, 0};
  float lambda = 0.0f;
  float windowSize = 1.0f;
  // Nothing evaluated yet.
  float lastSimilarity = -1.0f;
  float lastBendingEnergy = -1.0f;
  std::shared_ptr<kefAbstractTransformation> initialTransformation;
  int hasInitialTransformation = 0;
  kefNonLinearRegistrationParameters settings;

 private:
  class PointCache;
  std::unique_ptr<PointCache> pointCache;
  std::unique_ptr<kefGridLatticeSampler> latticeSampler;
  // The joint histogram without the values of one probe's region of the
  // last evaluation; control point -1 when none is held.
  struct RemovedRegion {
    std::unique_ptr<kefJointHistogram> histogram;
    int controlPoint = -1;
    int bounds[6] = {0, 0, 0, 0, 0, 0};
  };
  RemovedRegion removedRegion;
};

#endif
