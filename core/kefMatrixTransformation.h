// The affine transformation held as one 4x4 float matrix (row-major,
// translation in column 3). Its block is byte for byte that of a 4x4 float
// kefSimpleMatrix (magic 20002), so a host sends a linear transformation as
// an ordinary matrix.
#ifndef KEF_MATRIX_TRANSFORMATION_H
#define KEF_MATRIX_TRANSFORMATION_H

#include <memory>
#include <string>

#include "core/kefAbstractTransformation.h"
#include "core/kefSimpleMatrix.h"

class kefMatrixTransformation : public kefAbstractTransformation {
 public:
  explicit kefMatrixTransformation(const std::string& name);
  ~kefMatrixTransformation() override = default;

  unsigned char* serialize() override;
  void serializeInPlace(unsigned char* block) override;
  int deSerializeWithin(unsigned char* block, const kefReadBounds& bounds) override;
  int64_t getRawSize() override { return 88; }

  void transformPoint(const float* in, float* out) const override;
  void identity() override;
  void transformPointToVoxel(const float* in, float* out, const float* spacing) const override;
  void printSelf() override;
  int isLinear() const override { return 1; }

  // 1 when the 16 values were taken (the identity kind refuses with 0).
  virtual int setMatrix(const float m[4][4]);
  // 1 for a 4x4 matrix, 0 (nothing changed) for any other shape.
  virtual int setSimpleMatrix(kefSimpleMatrix<float>* m);

  void getMatrix(float m[4][4]) const;
  // A new 4x4 matrix object that owns a block holding the matrix.
  std::unique_ptr<kefSimpleMatrix<float>> getSimpleMatrix(const std::string& name) const;
  static void inPlaceIdentity(float m[4][4]);

 protected:
  float matrix[4][4];
};

#endif
