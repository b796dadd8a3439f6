#include "support/kefEigenUtil.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>

#include "core/kefBlock.h"
#include "core/kefMemoryManagement.h"

namespace {

using RowMajorMatrixXf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Row-major floats of a simple matrix, or an empty matrix when the object
// holds fewer elements than its shape says.
Eigen::MatrixXf copyRowMajor(const float* data, int64_t available, int64_t rows, int64_t cols) {
  if (data == nullptr || rows < 0 || cols < 0 || (cols > 0 && rows > available / cols))
    return Eigen::MatrixXf(0, 0);
  // Without elements there is nothing to copy; the copy loop would still
  // walk every one of possibly billions of empty columns.
  if (rows == 0 || cols == 0) return Eigen::MatrixXf(rows, cols);
  return Eigen::Map<const RowMajorMatrixXf>(data, rows, cols);
}

// The magic code of a block whose header can be read, else 0. A matrix or
// vector block is then linked as what it is, and the other kind is tried
// only for a block of neither kind: a link that is certain to fail would
// write a refusal line for an input that is accepted.
int magicOf(const unsigned char* block) {
  const int64_t available = kefMemoryManagement::bytesAvailableAt(block);
  if (available >= 0 && available < kefBlock::HEADER_BYTES) return 0;
  return kefBlock::readInt(block, 0);
}

}  // namespace

Eigen::MatrixXf kefEigenUtil::mapToEigenMatrix(kefSimpleMatrix<float>* matrix) {
  if (matrix == nullptr) return Eigen::MatrixXf(0, 0);
  return copyRowMajor(matrix->getData(), matrix->getLength(), matrix->getNumRows(),
                      matrix->getNumCols());
}

Eigen::VectorXf kefEigenUtil::mapToEigenVector(kefSimpleVector<float>* vector) {
  if (vector == nullptr || vector->getData() == nullptr) return Eigen::VectorXf(0);
  return Eigen::Map<const Eigen::VectorXf>(vector->getData(), vector->getLength());
}

Eigen::MatrixXf kefEigenUtil::mapImageToEigenMatrix(kefSimpleImage<float>* image) {
  if (image == nullptr) return Eigen::MatrixXf(0, 0);
  const int* d = image->getDimensions();
  const int64_t volumes = static_cast<int64_t>(d[3]) * d[4];
  return copyRowMajor(image->getData(), image->getLength(), volumes, image->getVolumeSize());
}

int kefEigenUtil::deserializeAndMapToEigenVector(kefSimpleVector<float>* vector,
                                                 unsigned char* block, Eigen::VectorXf& output,
                                                 int default_length, float default_value,
                                                 int debug) {
  if (block == nullptr) {
    if (default_length < 1) return 2;
    output = Eigen::VectorXf::Constant(default_length, default_value);
    return 2;
  }
  if (vector != nullptr && magicOf(block) != kefBlock::MATRIX_MAGIC && vector->linkForReading(block)) {
    if (debug) std::cout << "Using external vector " << std::endl;
    output = mapToEigenVector(vector);
    return 1;
  }
  auto matrix = std::make_unique<kefSimpleMatrix<float>>("vectormatrix");
  if (!matrix->linkForReading(block)) {
    std::cerr << "Failed to deserialize vector" << std::endl;
    return 0;
  }
  if (matrix->getNumCols() != 1) {
    std::cerr << "Failed to deserialize vector multi-col matrix provided." << std::endl;
    return 0;
  }
  std::cout << "wasm- Deserializing vector from single-column matrix." << std::endl;
  output = mapToEigenMatrix(matrix.get()).col(0);
  return 1;
}

int kefEigenUtil::deserializeAndMapToEigenMatrix(kefSimpleMatrix<float>* matrix,
                                                 unsigned char* block, Eigen::MatrixXf& output,
                                                 int debug) {
  if (block == nullptr) {
    std::cerr << "Failed to deserialize matrix" << std::endl;
    return 0;
  }
  if (matrix != nullptr && magicOf(block) != kefBlock::VECTOR_MAGIC && matrix->linkForReading(block)) {
    if (debug) std::cout << "Using external matrix " << std::endl;
    output = mapToEigenMatrix(matrix);
    return 1;
  }
  auto vector = std::make_unique<kefSimpleVector<float>>("matrixvector");
  if (!vector->linkForReading(block)) {
    std::cerr << "Failed to deserialize matrix as vector" << std::endl;
    return 0;
  }
  std::cout << "wasm- Deserializing matrix from vector." << std::endl;
  output = mapToEigenVector(vector.get());
  return 1;
}

std::unique_ptr<kefSimpleMatrix<float>> kefEigenUtil::createSimpleMatrix(Eigen::MatrixXf matrix,
                                                                         const std::string& name) {
  if (matrix.rows() > INT_MAX || matrix.cols() > INT_MAX) throw kefAllocationError();
  auto out = std::make_unique<kefSimpleMatrix<float>>(name);
  out->allocate(static_cast<int>(matrix.rows()), static_cast<int>(matrix.cols()));
  Eigen::Map<RowMajorMatrixXf>(out->getData(), matrix.rows(), matrix.cols()) = matrix;
  return out;
}

std::unique_ptr<kefSimpleVector<float>> kefEigenUtil::createSimpleVector(Eigen::VectorXf vector,
                                                                         const std::string& name) {
  auto out = std::make_unique<kefSimpleVector<float>>(name);
  out->allocate(vector.size());
  Eigen::Map<Eigen::VectorXf>(out->getData(), vector.size()) = vector;
  return out;
}

unsigned char* kefEigenUtil::serializeAndReturn(const Eigen::MatrixXf& matrix,
                                                const std::string& name) {
  std::unique_ptr<kefSimpleMatrix<float>> out = createSimpleMatrix(matrix, name);
  return out->detachRawData();
}

void kefEigenUtil::getMatrixDimensions(const Eigen::MatrixXf& matrix, int dimensions[2]) {
  dimensions[0] = static_cast<int>(matrix.rows());
  dimensions[1] = static_cast<int>(matrix.cols());
}

void kefEigenUtil::resizeZeroVector(Eigen::VectorXf& vector, int length) {
  vector.resize(length < 0 ? 0 : length);
  vector.setZero();
}

void kefEigenUtil::resizeZeroMatrix(Eigen::MatrixXf& matrix, const int shape[2]) {
  matrix.resize(shape[0] < 0 ? 0 : shape[0], shape[1] < 0 ? 0 : shape[1]);
  matrix.setZero();
}

Eigen::MatrixXf kefEigenUtil::createLSQMatrix(const Eigen::MatrixXf& A, int* ok) {
  if (ok != nullptr) *ok = 0;
  // No columns: the fit has no coefficients (0 x rows). Eigen's pivoting QR
  // must not see such a matrix: it reads past its empty column norms.
  if (A.cols() == 0) {
    if (ok != nullptr) *ok = 1;
    return Eigen::MatrixXf(0, A.rows());
  }
  // Work in double on columns scaled to unit length: scaling a column is
  // exact in meaning (it only rescales that coefficient), so a design whose
  // regressors differ in magnitude is judged and solved at its true
  // conditioning. (A^T A)^-1 A^T = S^-1 (As^T As)^-1 As^T with A = As S.
  Eigen::MatrixXd As = A.cast<double>();
  Eigen::VectorXd scale = Eigen::VectorXd::Ones(A.cols());
  for (Eigen::Index j = 0; j < As.cols(); j++) {
    const double n = As.col(j).norm();
    if (n > 0.0 && std::isfinite(n)) {
      scale(j) = n;
      As.col(j) /= n;
    }
  }
  // Columns dependent to the precision A is stored in leave the normal
  // matrix singular in all but rounding; a rank-revealing QR finds them.
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(As);
  const Eigen::Index size = std::max<Eigen::Index>(1, std::max(A.rows(), A.cols()));
  qr.setThreshold(static_cast<double>(FLT_EPSILON) * static_cast<double>(size));
  Eigen::MatrixXf result;
  bool sound = As.allFinite() && qr.rank() == A.cols();
  if (sound) {
    const Eigen::MatrixXd At = As.transpose();
    Eigen::MatrixXd solved = (At * As).partialPivLu().solve(At);
    for (Eigen::Index j = 0; j < solved.rows(); j++) solved.row(j) /= scale(j);
    result = solved.cast<float>();
    sound = result.allFinite();
  }
  if (!sound) {
    std::cerr << "Cannot create least-squares matrix: the normal matrix of a " << A.rows() << "x"
              << A.cols() << " matrix is singular" << std::endl;
    return Eigen::MatrixXf(0, 0);
  }
  if (ok != nullptr) *ok = 1;
  return result;
}

int kefEigenUtil::inPlaceMultiplyMV(const Eigen::MatrixXf& A, const Eigen::VectorXf& x,
                                    Eigen::VectorXf& y) {
  if (A.cols() != x.size() || A.rows() != y.size()) return 0;
  // Column by column, so that each y(i) is still summed j = 0, 1, ... but
  // the inner loop runs down contiguous storage.
  Eigen::VectorXf aliasCopy;
  const Eigen::VectorXf* xs = &x;
  if (&x == &y) {
    aliasCopy = x;
    xs = &aliasCopy;
  }
  const Eigen::Index rows = A.rows();
  float* out = y.data();
  for (Eigen::Index i = 0; i < rows; i++) out[i] = 0.0f;
  for (Eigen::Index j = 0; j < A.cols(); j++) {
    const float* a = A.data() + j * rows;
    const float xj = (*xs)(j);
    for (Eigen::Index i = 0; i < rows; i++) out[i] += a[i] * xj;
  }
  return 1;
}

int kefEigenUtil::inPlaceMultiply(const Eigen::MatrixXf& A, const Eigen::MatrixXf& B,
                                  Eigen::MatrixXf& C) {
  if (B.rows() != A.cols()) {
    std::cerr << "Cannot multiply matrices bad size! a=" << A.rows() << "x" << A.cols()
              << ", b=" << B.rows() << "x" << B.cols() << std::endl;
    return 0;
  }
  const bool aliased = (&C == &A || &C == &B);
  Eigen::MatrixXf local;
  Eigen::MatrixXf& out = aliased ? local : C;
  out.setZero(A.rows(), B.cols());
  const Eigen::Index rows = A.rows();
  for (Eigen::Index i = 0; i < B.cols(); i++) {
    float* c = out.data() + i * rows;
    for (Eigen::Index k = 0; k < A.cols(); k++) {
      const float* a = A.data() + k * rows;
      const float bki = B(k, i);
      for (Eigen::Index j = 0; j < rows; j++) c[j] += a[j] * bki;
    }
  }
  if (aliased) C.swap(local);
  return 1;
}

int kefEigenUtil::inPlaceMultiply3(const Eigen::MatrixXf& A, const Eigen::MatrixXf& B,
                                   const Eigen::MatrixXf& C, Eigen::MatrixXf& D) {
  if (B.rows() != A.cols() || C.rows() != B.cols()) {
    std::cerr << "Cannot multiply3 matrices bad sizes " << A.rows() << "*" << A.cols() << ", "
              << B.rows() << "*" << B.cols() << ", " << C.rows() << "*" << C.cols() << std::endl;
    return 0;
  }
  const bool aliased = (&D == &A || &D == &B || &D == &C);
  Eigen::MatrixXf local;
  Eigen::MatrixXf& out = aliased ? local : D;
  out.setZero(A.rows(), C.cols());
  const Eigen::Index rows = A.rows();
  // Each D(j, i) accumulates (A(j,k) B(k,l)) C(l,i) over k, then l, in one
  // single-precision sum; j innermost keeps the access contiguous.
  for (Eigen::Index i = 0; i < C.cols(); i++) {
    float* d = out.data() + i * rows;
    for (Eigen::Index k = 0; k < A.cols(); k++) {
      const float* a = A.data() + k * rows;
      for (Eigen::Index l = 0; l < B.cols(); l++) {
        const float bkl = B(k, l);
        const float cli = C(l, i);
        for (Eigen::Index j = 0; j < rows; j++) d[j] += (a[j] * bkl) * cli;
      }
    }
  }
  if (aliased) D.swap(local);
  return 1;
}
