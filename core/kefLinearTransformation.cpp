/*
 * Turns a short parameter vector into a 4x4 matrix by building one factor per effect and
 * multiplying them. Changing the parameters, pre-matrix or centring stores the new values and then
 * rebuilds the product from all the stored state, so these setters can come in any order. The mode
 * selects both which parameters a vector position reaches and which factors enter the product.
 * Point mapping is inherited and sees just the finished matrix.
 */
#include "core/kefLinearTransformation.h"

#include <cmath>

#include "core/kefUtil.h"

namespace {

// Degrees to single-precision radians with the 15-digit constant, in double.
float radians(float degrees) {
  return static_cast<float>(static_cast<double>(degrees) * 3.14159265358979 / 180.0);
}

// Which parameter each vector position carries. 3-D modes: position i is
// parameter i. 2-D modes: translation x, y, the in-plane angle, then the
// scales and the second in-plane angle, so every position moves something
// the 2-D product reads.
const int kIdentityMap[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The vector is cut at the mode's degrees of freedom, so mode 4 reaches parameters 0, 1 and 5,
// mode 5 adds 6, and mode 6 adds 7 and 11.
const int k2dMap[6] = {0, 1, 5, 6, 7, 11};

bool is2d(int mode) { return mode >= 4; }

}  // namespace

kefLinearTransformation::kefLinearTransformation(const std::string& object_name)
    : kefMatrixTransformation(object_name) {
  mode = 0;
  inPlaceIdentity(preMatrix);
  inPlaceIdentity(referenceCentring);
  inPlaceIdentity(targetCentring);
  inPlaceIdentity(scratch1);
  inPlaceIdentity(scratch2);
  inPlaceIdentity(matrix);
  identity();
  class_name = "kefLinearTransformation";
}

void kefLinearTransformation::identity() {
  inPlaceIdentity(matrix);
  for (int i = 0; i < 12; i++) parameters[i] = 0.0f;
  parameters[6] = parameters[7] = parameters[8] = 1.0f;
}

// Stores the mode without rebuilding: the matrix keeps the former mode's product until the next
// update. The value indexes the seven-entry table in getNumberOfDOF, so it must stay within 0 to
// 6.
void kefLinearTransformation::setMode(int m) { mode = kefUtil::irange(m, 0, 6); }

int kefLinearTransformation::getNumberOfDOF() const {
  static const int dof[7] = {6, 7, 9, 12, 3, 4, 6};
  return dof[mode];
}

const int* kefLinearTransformation::parameterMap() const {
  return is2d(mode) ? k2dMap : kIdentityMap;
}

// The rigid-only flag exchanges the rigid positions alone: six in 3-D, the
// three in-plane ones (x, y, angle) in 2-D. The count never exceeds the
// vector, so a short vector is never overrun.
int kefLinearTransformation::getOutputLength(int vectorSize, int dof, int rigidOnly) const {
  int n = rigidOnly ? (is2d(mode) ? 3 : 6) : dof;
  if (n > vectorSize) n = vectorSize;
  return n < 0 ? 0 : n;
}

void kefLinearTransformation::setParameterVector(const std::vector<float>& values, int scale,
                                                 int rigidOnly) {
  const int n = getOutputLength(static_cast<int>(values.size()), getNumberOfDOF(), rigidOnly);
  // Resetting first gives parameters that the vector does not reach their neutral value, 0 or
  // scale 1, instead of one left from an earlier call.
  identity();
  const int* map = parameterMap();
  for (int i = 0; i < n; i++) {
    float v = values[i];
    // Scales travel in percent; angles (9 to 11) are not scaled.
    if (scale && map[i] >= 6 && map[i] <= 8) v = v / 100.0f;
    parameters[map[i]] = v;
  }
  updateInternalMatrix();
}

// Fills the vector at its present size and never grows it, so the caller sizes it beforehand; an
// empty one receives nothing.
void kefLinearTransformation::storeParameterVector(std::vector<float>& values, int scale,
                                                   int rigidOnly) const {
  const int n = getOutputLength(static_cast<int>(values.size()), getNumberOfDOF(), rigidOnly);
  const int* map = parameterMap();
  for (int i = 0; i < n; i++) {
    float v = parameters[map[i]];
    if (scale && map[i] >= 6 && map[i] <= 8) v = v * 100.0f;
    values[i] = v;
  }
}

void kefLinearTransformation::setPreMatrixTransformation(const kefMatrixTransformation* pre) {
  // The matrix is copied, so later changes to `pre` have no effect here until it is set again.
  pre->getMatrix(preMatrix);
  updateInternalMatrix();
}

void kefLinearTransformation::setShifts(const int* d, const float* s, const int* e, const float* t) {
  inPlaceIdentity(referenceCentring);
  inPlaceIdentity(targetCentring);
  for (int i = 0; i < 3; i++) {
    // With 5 voxels at spacing 2 the shift is (4 * -0.5) * 2 = -4, which moves the middle voxel,
    // at 4 mm, to 0; the target shift for the same geometry is +4.
    referenceCentring[i][3] = static_cast<float>((float(d[i] - 1) * (-0.5)) * s[i]);
    targetCentring[i][3] = static_cast<float>((float(e[i] - 1) * 0.5) * t[i]);
  }
  updateInternalMatrix();
}

void kefLinearTransformation::eulerXYZRotationMatrix(const float* array, int offset, Matrix4& out) {
  inPlaceIdentity(out);
  const float ax = radians(array[offset]);
  const float ay = radians(array[offset + 1]);
  const float az = radians(array[offset + 2]);
  const float sx = std::sin(ax), cx = std::cos(ax);
  const float sy = std::sin(ay), cy = std::cos(ay);
  const float sz = std::sin(az), cz = std::cos(az);
  // An x angle of 90 alone gives out[1][2] = 1 and out[2][1] = -1, so a point on +z lands on +y.
  out[0][0] = cz * cy;
  out[0][1] = sz * cy;
  out[0][2] = sy;
  out[1][0] = -(sz * cx) - sy * (cz * sx);
  out[1][1] = cz * cx - (sx * sy) * sz;
  out[1][2] = cy * sx;
  out[2][0] = sx * sz - sy * (cz * cx);
  out[2][1] = -(cz * sx) - (sy * cx) * sz;
  out[2][2] = cy * cx;
}

void kefLinearTransformation::inPlaceMatrixMultiply(const Matrix4& a, const Matrix4& b, Matrix4& c) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      c[i][j] = (((0.0f + a[i][0] * b[0][j]) + a[i][1] * b[1][j]) + a[i][2] * b[2][j]) +
                a[i][3] * b[3][j];
}

void kefLinearTransformation::seriesMultiply(const Matrix4* const* list, int count) {
  Matrix4* w = &scratch1;
  Matrix4* other = &scratch2;
  // The product is built from the right, alternating between two scratch matrices because a
  // multiplication cannot write over its own operand. With four factors, 2 * 3 goes to the first
  // scratch, 1 * (2 * 3) to the second, and factor 0 completes it in `matrix`.
  inPlaceMatrixMultiply(*list[count - 2], *list[count - 1], *w);
  for (int i = count - 3; i >= 1; i--) {
    inPlaceMatrixMultiply(*list[i], *w, *other);
    Matrix4* swap = w;
    w = other;
    other = swap;
  }
  inPlaceMatrixMultiply(*list[0], *w, matrix);
  // Clears rounding residue such as the cosine of 90 degrees, about -4e-8 in single precision.
  // Translations are in the same array, so a shift under 1e-5 mm vanishes too.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      if (std::fabs(static_cast<double>(matrix[r][c])) < 1e-5) matrix[r][c] = 0.0f;
}

void kefLinearTransformation::updateInternalMatrix() {
  if (is2d(mode)) {
    updateInternalMatrix2d();
    return;
  }
  Matrix4 rt, s, q;
  eulerXYZRotationMatrix(parameters, 3, rt);
  // Translation in the fourth column acts after the rotation, so it is not itself rotated by these
  // angles.
  for (int i = 0; i < 3; i++) rt[i][3] = parameters[i];
  inPlaceIdentity(s);
  // The seven-value vector of mode 1 ends at parameter 6, which therefore scales all three axes.
  if (mode == 1) {
    s[0][0] = s[1][1] = s[2][2] = parameters[6];
  } else {
    s[0][0] = parameters[6];
    s[1][1] = parameters[7];
    s[2][2] = parameters[8];
  }
  eulerXYZRotationMatrix(parameters, 9, q);
  // The rightmost factor meets the point first: centring, second rotation, scales, rotation with
  // translation, target centring, pre-matrix.
  const Matrix4* list[6] = {&preMatrix, &targetCentring, &rt, &s, &q, &referenceCentring};
  switch (mode) {
    case 0: {
      const Matrix4* rigid[4] = {&preMatrix, &targetCentring, &rt, &referenceCentring};
      seriesMultiply(rigid, 4);
      break;
    }
    case 1:
    case 2: {
      const Matrix4* scaled[5] = {&preMatrix, &targetCentring, &rt, &s, &referenceCentring};
      seriesMultiply(scaled, 5);
      break;
    }
    default:
      seriesMultiply(list, 6);
  }
}

void kefLinearTransformation::updateInternalMatrix2d() {
  Matrix4 rt2, s, q2;
  inPlaceIdentity(rt2);
  const float a = radians(parameters[5]);
  const float sa = std::sin(a), ca = std::cos(a);
  // Same sign convention as the z angle in 3-D: 90 degrees sends (1, 0) to (0, -1). The z row and
  // column stay those of the identity.
  rt2[0][0] = ca;
  rt2[0][1] = sa;
  rt2[1][0] = -sa;
  rt2[1][1] = ca;
  rt2[0][3] = parameters[0];
  rt2[1][3] = parameters[1];
  inPlaceIdentity(s);
  s[0][0] = parameters[6];
  s[1][1] = mode == 5 ? parameters[6] : parameters[7];
  inPlaceIdentity(q2);
  // This rotation acts before the scales, so unequal scales stretch along turned axes and can
  // produce shear; mode 6 alone uses it.
  const float b = radians(parameters[11]);
  const float sb = std::sin(b), cb = std::cos(b);
  q2[0][0] = cb;
  q2[0][1] = sb;
  q2[1][0] = -sb;
  q2[1][1] = cb;
  switch (mode) {
    case 4: {
      const Matrix4* rigid[4] = {&preMatrix, &targetCentring, &rt2, &referenceCentring};
      seriesMultiply(rigid, 4);
      break;
    }
    case 5: {
      const Matrix4* scaled[5] = {&preMatrix, &targetCentring, &rt2, &s, &referenceCentring};
      seriesMultiply(scaled, 5);
      break;
    }
    default: {
      const Matrix4* affine[6] = {&preMatrix, &targetCentring, &rt2, &s, &q2, &referenceCentring};
      seriesMultiply(affine, 6);
    }
  }
}
