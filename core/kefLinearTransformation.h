// The parametric linear transformation the linear registration optimizes:
// twelve parameters (translation mm, rotation degrees, scales, second
// rotation degrees) and a mode choosing how many take part. The matrix it
// computes is stored in the inherited 4x4 matrix, so points, blocks and
// printing are those of a matrix transformation; parameters and mode are
// not serialized.
//
//   mode 0..3 (3-D): Pre * Ctgt * RT * [S] * [Q] * Cref, dof 6, 7, 9, 12
//   mode 4..6 (2-D): Pre * Ctgt * RT2 * [S] * [Q2] * Cref, dof 3, 4, 6
#ifndef KEF_LINEAR_TRANSFORMATION_H
#define KEF_LINEAR_TRANSFORMATION_H

#include <string>
#include <vector>

#include "core/kefMatrixTransformation.h"

class kefLinearTransformation : public kefMatrixTransformation {
 public:
  using Matrix4 = float[4][4];

  explicit kefLinearTransformation(const std::string& name);

  // Identity matrix and identity parameters; mode, pre-matrix and centring
  // stay, and the matrix is not recomputed from them.
  void identity() override;

  void setMode(int mode);
  int getMode() const { return mode; }
  int getNumberOfDOF() const;
  float getParameter(int index) const { return parameters[index]; }

  void setPreMatrixTransformation(const kefMatrixTransformation* pre);
  // Centres the first image on the origin (reference centring) and the
  // origin on the second image (target centring), then recomputes.
  void setShifts(const int* dims1, const float* spacing1, const int* dims2, const float* spacing2);

  // The optimizer's view: as many values as the mode has degrees of
  // freedom, scale factors in percent when `scale` is set.
  void setParameterVector(const std::vector<float>& values, int scale, int rigidOnly);
  void storeParameterVector(std::vector<float>& values, int scale, int rigidOnly) const;
  // The parameter (0..11) that position i of the parameter vector carries.
  int getParameterIndex(int position) const { return parameterMap()[position]; }
  // Number of values the two calls above exchange.
  int getOutputLength(int vectorSize, int dof, int rigidOnly) const;

  void updateInternalMatrix();
  void updateInternalMatrix2d();

  // Rotation of the angles (degrees, about x, y, z) at array[offset..offset+2],
  // written over an identity: Rx(-ax) * Ry(ay) * Rz(-az).
  static void eulerXYZRotationMatrix(const float* array, int offset, Matrix4& out);
  // C = A * B; C must be neither A nor B.
  static void inPlaceMatrixMultiply(const Matrix4& a, const Matrix4& b, Matrix4& c);
  // matrix = list[0] * ... * list[count - 1] (count >= 2), entries below
  // 1e-5 in magnitude cleared to 0.
  void seriesMultiply(const Matrix4* const* list, int count);

 private:
  // Parameter index carried by each position of the parameter vector.
  const int* parameterMap() const;

  int mode = 0;
  float parameters[12];
  Matrix4 preMatrix;
  Matrix4 referenceCentring;
  Matrix4 targetCentring;
  Matrix4 scratch1;
  Matrix4 scratch2;
};

#endif
