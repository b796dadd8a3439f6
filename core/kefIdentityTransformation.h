// A matrix transformation fixed at the identity: maps every point onto
// itself and refuses every matrix it is offered. Its block is an identity
// 4x4 matrix block.
#ifndef KEF_IDENTITY_TRANSFORMATION_H
#define KEF_IDENTITY_TRANSFORMATION_H

#include <string>

#include "core/kefMatrixTransformation.h"

class kefIdentityTransformation : public kefMatrixTransformation {
 public:
  explicit kefIdentityTransformation(const std::string& name);

  void transformPoint(const float* in, float* out) const override;
  void transformPointToVoxel(const float* in, float* out, const float* spacing) const override;
  void computeDisplacement(const float* in, float* out) const override;
  int isLinear() const override { return 0; }
  int setMatrix(const float m[4][4]) override { return 0; }
  int setSimpleMatrix(kefSimpleMatrix<float>* m) override { return 0; }
};

#endif
