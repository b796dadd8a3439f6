// The bridge between the library's simple data objects (row-major blocks)
// and Eigen's dense float matrices (column-major), a few dense products with
// a fixed summation order, and the MAT-file matrix reader.
#ifndef KEF_EIGEN_UTIL_H
#define KEF_EIGEN_UTIL_H

#include <Eigen/Dense>

#include <cstdint>
#include <memory>
#include <string>

#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefSimpleVector.h"

class kefEigenUtil {
 public:
  kefEigenUtil() = delete;

  // Copies: dense (i, j) is simple element i * cols + j.
  static Eigen::MatrixXf mapToEigenMatrix(kefSimpleMatrix<float>* matrix);
  static Eigen::VectorXf mapToEigenVector(kefSimpleVector<float>* vector);
  // (frames x components) rows by (x * y * z) columns: each column is one
  // voxel's time course.
  static Eigen::MatrixXf mapImageToEigenMatrix(kefSimpleImage<float>* image);

  // 1 read from the block, 2 filled with defaults (no block), 0 failed.
  // A one-column matrix block is accepted as a vector. The block may sit at
  // any address: one off float alignment is read through a copy.
  static int deserializeAndMapToEigenVector(kefSimpleVector<float>* vector, unsigned char* block,
                                            Eigen::VectorXf& output, int default_length,
                                            float default_value, int debug);
  // 1 read, 0 failed. A vector block is accepted as a one-column matrix.
  static int deserializeAndMapToEigenMatrix(kefSimpleMatrix<float>* matrix, unsigned char* block,
                                            Eigen::MatrixXf& output, int debug);

  // A new registered matrix block that nothing owns: the caller hands it on.
  static unsigned char* serializeAndReturn(const Eigen::MatrixXf& matrix, const std::string& name);
  static std::unique_ptr<kefSimpleMatrix<float>> createSimpleMatrix(Eigen::MatrixXf matrix,
                                                                    const std::string& name);
  static std::unique_ptr<kefSimpleVector<float>> createSimpleVector(Eigen::VectorXf vector,
                                                                    const std::string& name);

  static void getMatrixDimensions(const Eigen::MatrixXf& matrix, int dimensions[2]);
  // A negative length or shape is taken as 0.
  static void resizeZeroVector(Eigen::VectorXf& vector, int length);
  static void resizeZeroMatrix(Eigen::MatrixXf& matrix, const int shape[2]);

  // (A^T A)^-1 A^T. When A^T A is singular or numerically rank deficient
  // (A's columns dependent to float precision) there is no such matrix: a
  // line goes to standard error, *ok (when given) is 0 and the result is
  // empty (0 x 0), so a later product fails on its size instead of using
  // garbage. Otherwise *ok is 1.
  static Eigen::MatrixXf createLSQMatrix(const Eigen::MatrixXf& A, int* ok = nullptr);

  // Products summed in single precision in ascending index order. 1 done,
  // 0 size mismatch (output unchanged). The output may alias an input.
  static int inPlaceMultiplyMV(const Eigen::MatrixXf& A, const Eigen::VectorXf& x,
                               Eigen::VectorXf& y);
  static int inPlaceMultiply(const Eigen::MatrixXf& A, const Eigen::MatrixXf& B,
                             Eigen::MatrixXf& C);
  // D = A B C without forming A B.
  static int inPlaceMultiply3(const Eigen::MatrixXf& A, const Eigen::MatrixXf& B,
                              const Eigen::MatrixXf& C, Eigen::MatrixXf& D);

  // The first real two-dimensional double or single matrix named `name`
  // (any name when empty) in the bytes of a level-5 MAT-file. ok is 1 when
  // one was read; otherwise the result is the 1 x 1 zero matrix.
  static Eigen::MatrixXf importFromMatlabV6(const unsigned char* bytes, int64_t num_bytes,
                                            const std::string& name, int debug, int& ok);
};

#endif
