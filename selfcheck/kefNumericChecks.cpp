/*
 * Compares numeric services with stored tables, with Eigen's own results or with data the host
 * passes in. The checks are independent of one another and share only constant tables and the C
 * random generator, which one of them seeds and another draws from. Those that take serialized
 * blocks link or deserialize them first and check sizes before reading elements, so bad input ends
 * in a sentinel rather than a failure count. Past that point a failed comparison is counted and
 * the run goes on, so one call reports all its mismatches.
 */
#include "selfcheck/kefNumericChecks.h"

#include <Eigen/Dense>

#include <cmath>
#include <iostream>
#include <string>

#include "core/kefComboTransformation.h"
#include "core/kefGridTransformation.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefUtil.h"
#include "selfcheck/kefBasicChecks.h"
#include "support/kefEigenUtil.h"
#include "support/kefLegacyFileSupport.h"

namespace {

// M^T M of the table matrix.
const float kProductTable[4][4] = {{3000, 3500, 5000, 7500},
                                   {3500, 4100, 5900, 8900},
                                   {5000, 5900, 8600, 13100},
                                   {7500, 8900, 13100, 20100}};

// One row of the conversion table: a probability, the degrees of freedom, and the t and z values
// that belong to them.
struct PTZCase {
  double p;
  int df;
  double t, z;
};
// The values are two-tailed: p = 0.05 goes with z near 1.96. z depends on p alone and so repeats
// for each df, while t approaches it as df grows: for p = 0.05, t falls from 2.23022 at df 10 to
// 1.96191 at df 1000.
const PTZCase kPTZCases[15] = {
    {0.1, 10, 1.80957, 1.64551},     {0.01, 10, 3.17383, 2.57324},    {0.05, 10, 2.23022, 1.96191},
    {0.001, 10, 4.58936, 3.29102},   {0.005, 10, 3.58398, 2.80762},   {0.1, 100, 1.66309, 1.64551},
    {0.01, 100, 2.62598, 2.57324},   {0.05, 100, 1.98535, 1.96191},   {0.001, 100, 3.38477, 3.29102},
    {0.005, 100, 2.87207, 2.80762},  {0.1, 1000, 1.64551, 1.64551},   {0.01, 1000, 2.5791, 2.57324},
    {0.05, 1000, 1.96191, 1.96191},  {0.001, 1000, 3.30273, 3.29102}, {0.005, 1000, 2.81348, 2.80762}};

// Index -1 is the total bending energy.
struct BendingTest {
  int index;
  float expected;
};
// Expected energies are tied to one particular grid, so the block a host passes must hold that
// grid first. A new entry with an index above 256 also needs a larger kBendingPointsNeeded, since
// that constant guards the lookups.
const BendingTest kBendingTests[14] = {
    {-1, 0.512895f},     {144, 0.00138214f}, {200, 0.000366777f}, {256, 0.00116382f}, {0, 0.00011539f},
    {56, 0.000219315f},  {112, 0.000417532f}, {168, 0.00032968f}, {224, 0.000179131f}, {27, 0.000321876f},
    {83, 0.000767743f},  {139, 0.000615692f}, {195, 0.000766792f}, {251, 0.00115052f}};
// The largest control-point index the tests read.
constexpr int64_t kBendingPointsNeeded = 257;

// Fails when either end of the difference range lies beyond 0.01.
bool outOfRange(const Eigen::MatrixXf& diff) {
  // An empty matrix has no smallest or largest coefficient, and Eigen does not allow asking for
  // one, so it counts as within range.
  if (diff.size() == 0) return false;
  return diff.maxCoeff() > 0.01f || diff.minCoeff() < -0.01f;
}

}  // namespace

int kefNumericChecks::eigenUtils(unsigned char* matrixBlock, unsigned char* vectorBlock) {
  kefSimpleMatrix<float> matrix("matrix");
  if (!matrix.linkIntoPointer(matrixBlock, 0)) {
    std::cerr << "Failed to deserialize matrix" << std::endl;
    return -1;
  }
  kefSimpleVector<float> vector("vector");
  if (!vector.linkIntoPointer(vectorBlock, 0)) {
    std::cerr << "Failed to deserialize vector" << std::endl;
    return -1;
  }
  // Larger matrices are accepted, but only their upper left 4 x 4 part is compared with the
  // expected elements.
  if (matrix.getNumRows() < 4 || matrix.getNumCols() < 4) {
    std::cerr << "Failed to deserialize matrix: " << matrix.getNumRows() << " x " << matrix.getNumCols()
              << ", at least 4 x 4 needed" << std::endl;
    return -1;
  }
  const Eigen::MatrixXf M = kefEigenUtil::mapToEigenMatrix(&matrix);
  std::cout << "Eigen matrix=" << std::endl << M << std::endl;
  // The vector is linked and printed only; no comparison below uses it, yet a block that fails to
  // link still ends the check with -1.
  const Eigen::VectorXf v = kefEigenUtil::mapToEigenVector(&vector);
  std::cout << "Eigen vector=" << std::endl << v << std::endl;

  double sum = 0.0;
  for (int i = 0; i < 4; i++) {
    std::cout << " row = " << i << "C [ ";
    for (int j = 0; j < 4; j++) std::cout << M(i, j) << " ";
    std::cout << "]" << std::endl;
    for (int j = 0; j < 4; j++) {
      const float d = kefBasicChecks::expectedElement(i, j) - M(i, j);
      sum += d * d;
    }
  }
  std::cout << "Sum = " << sum << std::endl;
  // The limit applies to the sum of squares: one element off by 0.03 adds 0.0009 and passes, one
  // off by 0.04 adds 0.0016 and fails.
  int failed = sum > 0.001 ? 1 : 0;
  std::cout << "So far numfailed=" << failed << std::endl;

  // Every row of M enters each product element, so non-zero values in a fifth row change the
  // result even when the upper 4 x 4 part matches. Extra columns only add elements outside the
  // compared part.
  const Eigen::MatrixXf product = M.transpose() * M;
  std::cout << "BtB = " << std::endl << product << std::endl;
  double productSum = 0.0;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) productSum += std::fabs(kProductTable[i][j] - product(i, j));
  std::cout << "Sum BtB = " << productSum << std::endl;
  // Here the limit is on absolute differences, not squares. The table values are whole numbers
  // that a float holds exactly, so a matching 4 x 4 matrix gives 0.
  if (productSum > 0.001) failed++;
  std::cout << "So far numfailed=" << failed << std::endl;

  kefUtil::initializeRandomSeed();
  Eigen::MatrixXf A(8, 2);
  Eigen::VectorXf b(8);
  for (int j = 0; j < 8; j++) {
    A(j, 0) = 2.0f;
    A(j, 1) = static_cast<float>(j);
    // With columns 2 and j, the noise-free b = 2 + 2j is solved exactly by x = (1, 2); for j = 3,
    // 2 * 1 + 3 * 2 = 8. The noise is scaled by 0.01 to keep the fit near that answer.
    b(j) = static_cast<float>(2.0 * j + 2.0 + 0.01 * kefUtil::gaussianRandom());
  }
  std::cout << "Initialized A=" << std::endl << A << std::endl;
  std::cout << "b=" << b.transpose() << std::endl;
  // Solves the normal equations. A^T A is the 2 x 2 matrix (32, 56; 56, 140) with determinant
  // 1344, so the inverse exists whatever noise b carries.
  const Eigen::VectorXf x = (A.transpose() * A).partialPivLu().inverse() * A.transpose() * b;
  std::cout << "Result of LSQ (should be 1,2) = " << x.transpose() << std::endl;
  // The errors of both coefficients share one allowance of 0.1.
  if (std::fabs(x(1) - 2.0f) + std::fabs(x(0) - 1.0f) > 0.1f) failed++;
  std::cout << "Returning numfailed=" << failed << std::endl;
  return failed;
}

int kefNumericChecks::eigenUtilOperations(int debug) {
  if (debug) std::cout << "Testing Eigen Operations vs actual Eigen" << std::endl;
  int failed = 0;
  for (int k = 0; k < 4; k++) {
    if (debug) std::cout << "pass = " << k << std::endl;
    // The sizes change with each pass so that rows and columns cannot be mixed up unnoticed: for k
    // = 1, A is 6 x 3, B is 3 x 3 and C is 3 x 6. Inner dimensions must keep matching if these are
    // edited.
    const Eigen::MatrixXf A = Eigen::MatrixXf::Random(k + 5, 3);
    const Eigen::MatrixXf B = Eigen::MatrixXf::Random(3, k + 2);
    const Eigen::MatrixXf C = Eigen::MatrixXf::Random(k + 2, 2 * k + 4);

    const Eigen::MatrixXf c1 = A * B;
    // Passed in empty, so the call has to give it the size of A * B; the subtraction below needs
    // equal sizes.
    Eigen::MatrixXf c2;
    kefEigenUtil::inPlaceMultiply(A, B, c2);
    const Eigen::MatrixXf diff = c1 - c2;
    if (k == 0 && debug) {
      std::cout << "c1=\t" << c1 << std::endl << std::endl;
      std::cout << "c2=\t" << c2 << std::endl << std::endl;
      std::cout << "diff\t" << diff << std::endl << std::endl;
    }
    std::cout << "\t Double " << A.rows() << "," << A.cols() << ", diff range=" << diff.minCoeff() << ":"
              << diff.maxCoeff() << std::endl;
    // The double and the triple product are counted separately, so one pass can add two failures.
    if (outOfRange(diff)) failed++;

    const Eigen::MatrixXf d1 = A * B * C;
    Eigen::MatrixXf d2;
    kefEigenUtil::inPlaceMultiply3(A, B, C, d2);
    const Eigen::MatrixXf diff3 = d1 - d2;
    if (k == 0 && debug) {
      std::cout << "d1=\t" << d1 << std::endl << std::endl;
      std::cout << "d2=\t" << d2 << std::endl << std::endl;
      std::cout << "diff3\t" << diff3 << std::endl << std::endl;
    }
    std::cout << "\t Triple " << A.rows() << "," << A.cols() << " diff3 range=" << diff3.minCoeff() << ":"
              << diff3.maxCoeff() << std::endl;
    if (outOfRange(diff3)) failed++;
  }
  if (debug) std::cout << "Num Failed = " << failed << std::endl;
  return failed;
}

int kefNumericChecks::PTZConversions(int debug) {
  int failed = 0;
  for (int c = 0; c < 15; c++) {
    const PTZCase& k = kPTZCases[c];
    const int number = c + 1;
    if (debug)
      std::cout << std::endl
                << "Beginning " << number << " p=" << k.p << " df=" << k.df << ", t=" << k.t << std::endl;
    const double t = kefUtil::PvalueToTvalue(k.p, k.df);
    // Starts from the t just computed, not the stored one, which makes this a round trip: p should
    // come back as k.p.
    const double p = kefUtil::TvalueToPvalue(t, k.df);
    const double z = kefUtil::PvalueToZscore(k.p);
    // Starts from the stored z instead, so the two z conversions are tested independently of each
    // other.
    const double pz = kefUtil::ZscoreToPvalue(k.z);
    // Four absolute differences add up to one error per case, and their sum has to stay within
    // 0.01. A case therefore counts as one failure however many of its conversions are off.
    double error = std::fabs(p - k.p);
    error += std::fabs(t - k.t);
    error += std::fabs(pz - k.p);
    error += std::fabs(z - k.z);
    std::cout << "Test " << number << ".  p,df=" << k.p << "," << k.df << " -t-> " << t << " -->p " << p
              << "\t sum=" << error << std::endl;
    std::cout << "\t  p,df=" << k.p << "," << k.df << " -z-> " << z << " -->pz " << pz
              << "\t\t error1=" << std::fabs(k.p - p) << "\t error=" << error << std::endl;
    // A NaN error fails too.
    if (!(error <= 0.01)) failed++;
  }
  std::cout << "Number of Failed=" << failed << std::endl;
  return failed;
}

// Both blocks must link and the name must be non-null before the reader runs. The result is an
// error measure, with 0 for identical matrices, so a host has to apply its own tolerance.
float kefNumericChecks::matlabParse(unsigned char* matfile, unsigned char* matrixBlock, const char* name, int debug) {
  kefSimpleMatrix<float> matrix("matrix");
  if (!matrix.linkIntoPointer(matrixBlock, 0)) {
    std::cerr << "Failed to deserialize matrix" << std::endl;
    return kUnreadableMatFile;
  }
  kefSimpleVector<unsigned char> bytes("mat_vector");
  if (!bytes.linkIntoPointer(matfile, 0)) {
    std::cerr << "Failed to deserialize vector from mat stuff" << std::endl;
    return kUnreadableMatFile;
  }
  if (name == nullptr) {
    std::cerr << "Failed to read the mat file: null matrix name" << std::endl;
    return kUnreadableMatFile;
  }
  int ok = 0;
  // The reader reports success through ok, its last argument; M is used only when that is
  // non-zero.
  const Eigen::MatrixXf M = kefEigenUtil::importFromMatlabV6(bytes.getData(), bytes.getLength(), name, debug, ok);
  std::cout << "Ok=" << ok << std::endl;
  if (ok == 0) return kUnreadableMatFile;
  const Eigen::MatrixXf E = kefEigenUtil::mapToEigenMatrix(&matrix);
  std::cout << std::endl << "Matrix = " << std::endl << M << std::endl;
  std::cout << std::endl << "Matrix Orig = " << std::endl << E << std::endl;
  // Eigen subtracts only matrices of equal size, so this test has to come before E - M.
  if (E.rows() != M.rows() || E.cols() != M.cols()) {
    std::cerr << "Cannot compare the matrices: " << M.rows() << " x " << M.cols() << " in the mat file, "
              << E.rows() << " x " << E.cols() << " given" << std::endl;
    return kUnreadableMatFile;
  }
  const Eigen::MatrixXf D = E - M;
  std::cout << std::endl << "Diff Mat = " << std::endl << D << std::endl;
  // Two empty matrices of the same shape count as equal; the coefficient range below needs at
  // least one element.
  if (D.size() == 0) {
    std::cout << "Difference Range=0:0" << std::endl;
    return 0.0f;
  }
  const float lowest = D.minCoeff(), highest = D.maxCoeff();
  std::cout << "Difference Range=" << lowest << ":" << highest << std::endl;
  // Gives the largest absolute difference without a second pass: a range of -0.3 to 0.1 yields
  // 0.3, and a range of 0.1 to 0.4 yields 0.4.
  return kefUtil::fmax(-lowest, highest);
}

int kefNumericChecks::bendingEnergy(unsigned char* block) {
  if (block == nullptr) {
    std::cerr << "Failed to deserialize combo transformation (null block)" << std::endl;
    return -1;
  }
  kefComboTransformation combo("combo_input");
  if (!combo.deSerialize(block)) {
    std::cerr << "Failed to deserialize combo transformation" << std::endl;
    return -1;
  }
  const int grids = combo.getNumberOfGridTransformations();
  std::cout << "Number of Grids = " << grids << std::endl;
  if (grids < 1) {
    std::cerr << "Cannot test bending energies: the combo transformation holds no grid" << std::endl;
    return -1;
  }
  const std::shared_ptr<kefGridTransformation> grid = combo.getGridTransformation(0);
  // Indices start at 0, so reading index 256 takes 257 control points. The pointer is tested first
  // because the count is read through it.
  if (!grid || grid->getNumberOfControlPoints() < kBendingPointsNeeded) {
    std::cerr << "Cannot test bending energies: the first grid has "
              << (grid ? grid->getNumberOfControlPoints() : 0) << " control points, fewer than "
              << kBendingPointsNeeded << std::endl;
    return -1;
  }
  int failed = 0;
  for (int j = 0; j < 14; j++) {
    const BendingTest& test = kBendingTests[j];
    // A negative index selects the energy of the whole grid, any other the energy at that control
    // point.
    const float computed = test.index < 0 ? grid->getTotalBendingEnergy()
                                          : grid->getBendingEnergyAtControlPoint(test.index, -1.0f);
    const double diff = std::fabs(test.expected - computed);
    // Written as a negated comparison so that a NaN energy counts as a failure.
    if (!(diff <= 0.01)) failed++;
    std::cout << "Test " << j << " index=" << test.index << " legacy_result=" << test.expected
              << " vs n_e_w=" << computed << " diff=" << diff << std::endl;
  }
  return failed;
}

std::unique_ptr<kefSimpleVector<signed char>> kefNumericChecks::mirrorComboTransformText(const char* text,
                                                                                          int debug) {
  if (text == nullptr) {
    std::cerr << "Failed to parse the transformation text: null text" << std::endl;
    return nullptr;
  }
  kefComboTransformation combo("comboxform");
  // The status is only printed: even after a failed parse, whatever reached the combo
  // transformation is written back as text.
  const int status = kefLegacyFileSupport::parseLegacyGridTransformationFile(text, &combo, debug);
  if (debug) std::cout << " Parsed file for combo transformation status=" << status << std::endl;
  // The text is stored in a vector of its own, which the caller owns, while the combo
  // transformation ends with this call.
  return kefLegacyFileSupport::storeStringInSimpleVector(
      kefLegacyFileSupport::writeLegacyGridTransformationFile(&combo, debug));
}
