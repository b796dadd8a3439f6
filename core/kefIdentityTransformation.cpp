/*
 * The overrides compute their answers directly, without reading the inherited matrix, which is
 * still filled in because the inherited block and matrix getters read it.
 */
#include "core/kefIdentityTransformation.h"

kefIdentityTransformation::kefIdentityTransformation(const std::string& object_name)
    : kefMatrixTransformation(object_name) {
  inPlaceIdentity(matrix);
  class_name = "kefIdentityTransformation";
}

void kefIdentityTransformation::transformPoint(const float* in, float* out) const {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}

// Only the division from millimetres to voxels remains: 6 mm at spacing 2 gives 3.
void kefIdentityTransformation::transformPointToVoxel(const float* in, float* out,
                                                      const float* spacing) const {
  out[0] = in[0] / spacing[0];
  out[1] = in[1] / spacing[1];
  out[2] = in[2] / spacing[2];
}

void kefIdentityTransformation::computeDisplacement(const float* in, float* out) const {
  out[0] = 0.0f;
  out[1] = 0.0f;
  out[2] = 0.0f;
}
