// The legacy text formats (matrix text, grid and combo transformation texts)
// as whole strings, the wrapping of a text into a char vector for the host,
// and the NIfTI-1 conversion of a 4x4 matrix into quaternion parameters.
// The library opens no files: texts come from and go to the host.
#ifndef KEF_LEGACY_FILE_SUPPORT_H
#define KEF_LEGACY_FILE_SUPPORT_H

#include <Eigen/Dense>

#include <memory>
#include <string>
#include <vector>

#include "core/kefSimpleVector.h"

class kefComboTransformation;

class kefLegacyFileSupport {
 public:
  kefLegacyFileSupport() = delete;

  struct mat33 {
    float m[3][3];
  };
  struct mat44 {
    float m[4][4];
  };

  // The non-empty pieces of text between occurrences of delimiter.
  static std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);

  // The text up to its first NUL, plus one NUL, in a new char vector
  // (type code 256) named "simplevector" that the caller owns.
  static std::unique_ptr<kefSimpleVector<signed char>> storeStringInSimpleVector(
      const std::string& text);

  // 1 when text holds a matrix text (header form, or a bare 4x4 of four or
  // five lines) and matrix now holds it; 0 otherwise.
  static int parseMatrixTextFile(const char* text, Eigen::MatrixXf& matrix, int debug);
  // The header form, or the bare form for a 4x4 matrix when legacy is 1.
  static std::string writeMatrixTextFile(const Eigen::MatrixXf& matrix, const std::string& name,
                                         int legacy, int debug);

  // A combo text (or a bare grid text) into combo: the combo's textParse.
  static int parseLegacyGridTransformationFile(const char* text, kefComboTransformation* combo,
                                               int debug);
  static std::string writeLegacyGridTransformationFile(kefComboTransformation* combo, int debug);

  static mat33 nifti_mat33_inverse(mat33 R);
  static float nifti_mat33_determ(mat33 R);
  static float nifti_mat33_rownorm(mat33 A);
  static float nifti_mat33_colnorm(mat33 A);
  static mat33 nifti_mat33_polar(mat33 A);
  static void nifti_mat44_to_quatern(mat44 R, float* qb, float* qc, float* qd, float* qx, float* qy,
                                     float* qz, float* dx, float* dy, float* dz, float* qfac);
  // output: 10 x 1, rows qb, qc, qd, qx, qy, qz, dx, dy, dz, qfac. Only the
  // upper-left 4x4 of input is used; elements a smaller input lacks are
  // taken from the identity. Returns 1.
  static int convertMat44ToQuatern(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, int debug);
};

#endif
