// The non-linear transformation: a regular lattice of control points, each
// carrying a displacement in millimetres; a point is moved by the
// displacement interpolated at its position (cubic B-spline, or trilinear).
// Displacements are stored all x, then all y, then all z, which is also the
// layout of the block, the text and the optimization parameter vector.
#ifndef KEF_GRID_TRANSFORMATION_H
#define KEF_GRID_TRANSFORMATION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/kefAbstractTransformation.h"
#include "core/kefGridTransformationOptimizable.h"
#include "core/kefSimpleVector.h"

class kefGridTransformation : public kefAbstractTransformation {
 public:
  explicit kefGridTransformation(const std::string& name);
  ~kefGridTransformation() override;

  // Block 20004: 16-byte header, 40-byte specific header (flag, dims,
  // spacing, origin), 3N floats.
  void serializeInPlace(unsigned char* block) override;
  int deSerializeWithin(unsigned char* block, const kefReadBounds& bounds) override;
  int64_t getRawSize() override { return 56 + 12 * numberOfControlPoints; }

  void transformPoint(const float* in, float* out) const override;
  // All displacements to 0; lattice and interpolation stay.
  void identity() override;
  int isLinear() const override { return 0; }

  // New lattice with all displacements 0; B-spline interpolation when
  // mode > 0. A lattice with an axis of fewer than one point is the empty
  // grid (no control points, no displacement vector).
  virtual void initializeGrid(const int* dims, const float* spacing, const float* origin, int mode);
  // 3N values in and out; 0 (with a message, unless N is 0) otherwise.
  virtual int setParameterVector(const std::vector<float>& values);
  virtual int getParameterVector(std::vector<float>& values) const;
  // Central-difference gradient of the optimizable's cost with respect to
  // every displacement, normalized; returns the norm. Calls back 6N times;
  // afterwards the displacements equal `params`.
  virtual float computeGradientForOptimization(const std::vector<float>& params,
                                               std::vector<float>& gradient, float step,
                                               const int* imageDims, const float* imageSpacing,
                                               float windowSize,
                                               kefGridTransformationOptimizable* optimizable);
  // The 3N displacements; null for a grid that was never initialized.
  virtual float* getData();
  // Legacy text form ("#molvrBaseGridTransform2 File").
  virtual std::string textSerialize(int debug);
  // Reads a grid text whose header is lines[offset]; on success the offset
  // moves past the last displacement line. 0 (grid and offset unchanged)
  // for an unknown header, a missing or malformed line.
  virtual int textParse(const std::vector<std::string>& lines, int& offset, int debug);

  void transformPointBSplineInterpolation(const float* in, float* out) const;
  // The four taps of the cubic B-spline sum along `axis` at `coordinate`
  // (millimetres): control-point indices, clamped into the lattice, and
  // their weights, as transformPointBSplineInterpolation uses them.
  void getBSplineAxisTaps(int axis, float coordinate, int* index, double* weight) const;
  // The cubic B-spline weight that control-point index `index` along `axis`
  // takes at `coordinate` (millimetres) in transformPointBSplineInterpolation:
  // the sum of the taps whose clamped index it is, with the same arithmetic.
  double getBSplineAxisWeight(int axis, float coordinate, int index) const;
  void transformPointLinearInterpolation(const float* in, float* out) const;

  // Weight below 0.01 (callers pass -1) means 0.01 / N. Differences are in
  // control-point units.
  float getBendingEnergyAtControlPoint(int64_t controlPoint, float weight) const;
  float getTotalBendingEnergy() const;

  int getBSplineMode() const { return bsplineMode; }
  int64_t getNumberOfDOF() const { return 3 * numberOfControlPoints; }
  int64_t getNumberOfControlPoints() const { return numberOfControlPoints; }
  const int* getDimensions() const { return dimensions; }
  const float* getSpacing() const { return spacing; }
  const float* getOrigin() const { return origin; }

 private:
  std::unique_ptr<kefSimpleVector<float>> displacements;
  float origin[3] = {0, 0, 0};
  float spacing[3] = {1, 1, 1};
  int dimensions[3] = {0, 0, 0};
  int64_t sliceSize = 0;
  int64_t numberOfControlPoints = 0;
  int maximumIndex[3] = {-1, -1, -1};
  int bsplineMode = 1;
};

#endif
