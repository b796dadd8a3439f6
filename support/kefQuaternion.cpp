// NIfTI-1 quaternion parameters of a 4x4 spatial matrix: the rotation as
// (b, c, d) with a >= 0, the offsets, the voxel sizes and the handedness.
#include <cmath>

#include "support/kefLegacyFileSupport.h"

using mat33 = kefLegacyFileSupport::mat33;
using mat44 = kefLegacyFileSupport::mat44;

// Inverse by cofactors, computed in double and rounded to float at the end. A singular matrix
// yields all zeros rather than a division by zero, so callers that need a true inverse must test
// the determinant first, as nifti_mat33_polar does.
mat33 kefLegacyFileSupport::nifti_mat33_inverse(mat33 R) {
  const double r11 = R.m[0][0], r12 = R.m[0][1], r13 = R.m[0][2];
  const double r21 = R.m[1][0], r22 = R.m[1][1], r23 = R.m[1][2];
  const double r31 = R.m[2][0], r32 = R.m[2][1], r33 = R.m[2][2];
  double det = r11 * r22 * r33 - r11 * r32 * r23 - r21 * r12 * r33 + r21 * r32 * r13 +
               r31 * r12 * r23 - r31 * r22 * r13;
  if (det != 0.0) det = 1.0 / det;
  mat33 Q;
  Q.m[0][0] = static_cast<float>(det * (r22 * r33 - r32 * r23));
  Q.m[0][1] = static_cast<float>(det * (-r12 * r33 + r32 * r13));
  Q.m[0][2] = static_cast<float>(det * (r12 * r23 - r22 * r13));
  Q.m[1][0] = static_cast<float>(det * (-r21 * r33 + r31 * r23));
  Q.m[1][1] = static_cast<float>(det * (r11 * r33 - r31 * r13));
  Q.m[1][2] = static_cast<float>(det * (-r11 * r23 + r21 * r13));
  Q.m[2][0] = static_cast<float>(det * (r21 * r32 - r31 * r22));
  Q.m[2][1] = static_cast<float>(det * (-r11 * r32 + r31 * r12));
  Q.m[2][2] = static_cast<float>(det * (r11 * r22 - r21 * r12));
  return Q;
}

// The same expansion as in the inverse, but rounded to float: a determinant too small for float
// becomes 0, and nifti_mat33_polar then treats the matrix as singular.
float kefLegacyFileSupport::nifti_mat33_determ(mat33 R) {
  const double r11 = R.m[0][0], r12 = R.m[0][1], r13 = R.m[0][2];
  const double r21 = R.m[1][0], r22 = R.m[1][1], r23 = R.m[1][2];
  const double r31 = R.m[2][0], r32 = R.m[2][1], r33 = R.m[2][2];
  return static_cast<float>(r11 * r22 * r33 - r11 * r32 * r23 - r21 * r12 * r33 +
                            r21 * r32 * r13 + r31 * r12 * r23 - r31 * r22 * r13);
}

// Largest sum of absolute values along a row. A NaN sum fails the comparison and is ignored, so a
// matrix of NaNs gives 0.
float kefLegacyFileSupport::nifti_mat33_rownorm(mat33 A) {
  float best = 0.0f;
  for (int i = 0; i < 3; i++) {
    const float r = std::fabs(A.m[i][0]) + std::fabs(A.m[i][1]) + std::fabs(A.m[i][2]);
    if (r > best) best = r;
  }
  return best;
}

// The same measure down the columns. The polar iteration combines both norms to estimate a
// matrix's scale.
float kefLegacyFileSupport::nifti_mat33_colnorm(mat33 A) {
  float best = 0.0f;
  for (int j = 0; j < 3; j++) {
    const float c = std::fabs(A.m[0][j]) + std::fabs(A.m[1][j]) + std::fabs(A.m[2][j]);
    if (c > best) best = c;
  }
  return best;
}

// Finds the orthogonal matrix closest to A by repeatedly averaging X with its inverse transpose,
// which equals X once X is orthogonal. The sign of the determinant is kept, so a reflection stays
// one. For diag(2, 2, 2) gam is 0.5 and gmi is 2, and the first step gives 0.5 * (1 + 1) = 1 on
// the diagonal.
mat33 kefLegacyFileSupport::nifti_mat33_polar(mat33 A) {
  mat33 X = A;
  // A singular start has no inverse: nudge the diagonal until it has one.
  // A matrix of NaNs never gets there, so the nudging is bounded.
  for (int tries = 0; nifti_mat33_determ(X) == 0.0f && tries < 1000; tries++) {
    // The step grows with the size of the matrix; the 0.001 keeps it above zero for an all-zero
    // matrix.
    const double g = 0.00001 * (0.001 + nifti_mat33_rownorm(X));
    for (int i = 0; i < 3; i++) X.m[i][i] = static_cast<float>(X.m[i][i] + g);
  }
  mat33 Z = X;
  double dif = 1.0;
  for (int k = 0;;) {
    const mat33 Y = nifti_mat33_inverse(X);
    double gam, gmi;
    // While steps are still large, X and its inverse are scaled to similar size, which speeds
    // convergence. Close to the solution plain averaging is enough.
    if (dif > 0.3) {
      const double alp = std::sqrt(nifti_mat33_rownorm(X) * nifti_mat33_colnorm(X));
      const double bet = std::sqrt(nifti_mat33_rownorm(Y) * nifti_mat33_colnorm(Y));
      gam = std::sqrt(bet / alp);
      gmi = 1.0 / gam;
    } else {
      gam = gmi = 1.0;
    }
    dif = 0.0;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        // Y is indexed [j][i] because the transpose of the inverse is wanted.
        Z.m[i][j] = static_cast<float>(0.5 * (gam * X.m[i][j] + gmi * Y.m[j][i]));
        dif += std::fabs(Z.m[i][j] - X.m[i][j]);
      }
    k++;
    // NaNs never satisfy the dif test, so the step count is what ends the loop for them.
    if (k > 100 || dif < 3.e-6) break;
    X = Z;
  }
  return Z;
}

// Strips the matrix down in stages: offsets, column lengths, shear, handedness, and finally the
// quaternion of the rotation left over. Any output pointer may be null and is then skipped. The
// bottom row of R is not read.
void kefLegacyFileSupport::nifti_mat44_to_quatern(mat44 R, float* qb, float* qc, float* qd,
                                                  float* qx, float* qy, float* qz, float* dx,
                                                  float* dy, float* dz, float* qfac) {
  if (qx != nullptr) *qx = R.m[0][3];
  if (qy != nullptr) *qy = R.m[1][3];
  if (qz != nullptr) *qz = R.m[2][3];

  double r11 = R.m[0][0], r12 = R.m[0][1], r13 = R.m[0][2];
  double r21 = R.m[1][0], r22 = R.m[1][1], r23 = R.m[1][2];
  double r31 = R.m[2][0], r32 = R.m[2][1], r33 = R.m[2][2];

  double xd = std::sqrt(r11 * r11 + r21 * r21 + r31 * r31);
  double yd = std::sqrt(r12 * r12 + r22 * r22 + r32 * r32);
  double zd = std::sqrt(r13 * r13 + r23 * r23 + r33 * r33);
  // A zero column has no direction and would divide by zero below, so it is replaced by its own
  // unit axis with a voxel size of 1.
  if (xd == 0.0) {
    r11 = 1.0;
    r21 = r31 = 0.0;
    xd = 1.0;
  }
  if (yd == 0.0) {
    r22 = 1.0;
    r12 = r32 = 0.0;
    yd = 1.0;
  }
  if (zd == 0.0) {
    r33 = 1.0;
    r13 = r23 = 0.0;
    zd = 1.0;
  }
  // Must be stored here, since xd, yd and zd are reused as scratch values in the quaternion step.
  if (dx != nullptr) *dx = static_cast<float>(xd);
  if (dy != nullptr) *dy = static_cast<float>(yd);
  if (dz != nullptr) *dz = static_cast<float>(zd);

  r11 /= xd;
  r21 /= xd;
  r31 /= xd;
  r12 /= yd;
  r22 /= yd;
  r32 /= yd;
  r13 /= zd;
  r23 /= zd;
  r33 /= zd;

  mat33 Q;
  Q.m[0][0] = static_cast<float>(r11);
  Q.m[0][1] = static_cast<float>(r12);
  Q.m[0][2] = static_cast<float>(r13);
  Q.m[1][0] = static_cast<float>(r21);
  Q.m[1][1] = static_cast<float>(r22);
  Q.m[1][2] = static_cast<float>(r23);
  Q.m[2][0] = static_cast<float>(r31);
  Q.m[2][1] = static_cast<float>(r32);
  Q.m[2][2] = static_cast<float>(r33);
  // Unit columns need not be perpendicular; this replaces them with the nearest orthogonal set,
  // which the formulas below depend on.
  const mat33 P = nifti_mat33_polar(Q);
  r11 = P.m[0][0];
  r12 = P.m[0][1];
  r13 = P.m[0][2];
  r21 = P.m[1][0];
  r22 = P.m[1][1];
  r23 = P.m[1][2];
  r31 = P.m[2][0];
  r32 = P.m[2][1];
  r33 = P.m[2][2];

  const double det = r11 * r22 * r33 - r11 * r32 * r23 - r21 * r12 * r33 + r21 * r32 * r13 +
                     r31 * r12 * r23 - r31 * r22 * r13;
  // A quaternion cannot express a reflection, so a left-handed matrix has its third column flipped
  // and qfac records that. diag(1, 1, -1) becomes the identity with qfac -1.
  if (det > 0.0) {
    if (qfac != nullptr) *qfac = 1.0f;
  } else {
    if (qfac != nullptr) *qfac = -1.0f;
    r13 = -r13;
    r23 = -r23;
    r33 = -r33;
  }

  // For a rotation this sum is four times the square of the real part. The identity gives 4, hence
  // a = 1 and b = c = d = 0.
  double a = r11 + r22 + r33 + 1.0;
  double b, c, d;
  if (a > 0.5) {
    a = 0.5 * std::sqrt(a);
    b = 0.25 * (r32 - r23) / a;
    c = 0.25 * (r13 - r31) / a;
    d = 0.25 * (r21 - r12) / a;
  } else {
    // Near a half turn the real part is close to zero and a poor divisor, so a larger component is
    // found first. diag(1, -1, -1) gives xd = 4 and b = 1. If neither xd nor yd exceeds 1, zd
    // must, because the four squares add up to one.
    xd = 1.0 + r11 - (r22 + r33);
    yd = 1.0 + r22 - (r11 + r33);
    zd = 1.0 + r33 - (r11 + r22);
    if (xd > 1.0) {
      b = 0.5 * std::sqrt(xd);
      c = 0.25 * (r12 + r21) / b;
      d = 0.25 * (r13 + r31) / b;
      a = 0.25 * (r32 - r23) / b;
    } else if (yd > 1.0) {
      c = 0.5 * std::sqrt(yd);
      b = 0.25 * (r12 + r21) / c;
      d = 0.25 * (r23 + r32) / c;
      a = 0.25 * (r13 - r31) / c;
    } else {
      d = 0.5 * std::sqrt(zd);
      b = 0.25 * (r13 + r31) / d;
      c = 0.25 * (r23 + r32) / d;
      a = 0.25 * (r21 - r12) / d;
    }
    // A quaternion and its negative are the same rotation. As a is not returned, it has to be
    // non-negative for a reader to recover it from b, c and d.
    if (a < 0.0) {
      b = -b;
      c = -c;
      d = -d;
      a = -a;
    }
  }
  if (qb != nullptr) *qb = static_cast<float>(b);
  if (qc != nullptr) *qc = static_cast<float>(c);
  if (qd != nullptr) *qd = static_cast<float>(d);
}

int kefLegacyFileSupport::convertMat44ToQuatern(const Eigen::MatrixXf& input,
                                                Eigen::MatrixXf& output, int debug) {
  mat44 R;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      R.m[i][j] = (i < input.rows() && j < input.cols()) ? input(i, j) : (i == j ? 1.0f : 0.0f);
  float v[10];
  nifti_mat44_to_quatern(R, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]);
  // Resizes output to 10 x 1. The input was copied into R beforehand, so both arguments may be the
  // same matrix.
  output.setZero(10, 1);
  for (int i = 0; i < 10; i++) output(i, 0) = v[i];
  return 1;
}
