// Individualized parcellation: checks, the normalized time series, the
// exemplar of every parcel and the output frames. The growth itself is in
// kefParcellationGrowth.cpp.
#include "analysis/kefIndividualizedParcellation.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

#include "analysis/kefParcellationDetail.h"

using kefParcellationDetail::Columns;
using kefParcellationDetail::Exemplar;
using kefParcellationDetail::requireMatrixSize;

namespace {

// Within-parcel distances are formed one panel of member columns at a
// time, so a parcel of m members needs m x (panel width) values, never
// m x m: at most this many doubles (32 MiB).
constexpr int64_t kPanelElements = int64_t(1) << 22;

template <class T>
void printDims4(const char* label, const kefSimpleImage<T>* image) {
  const int* d = image->getDimensions();
  std::cout << label << d[0] << "," << d[1] << "," << d[2] << "  " << d[3] << std::endl;
}

// The checks before any work (the output has been cleared already): the
// grids, frames and K, what the blocks hold, and last the largest label.
bool inputsAreSound(kefSimpleImage<float>* fmri, kefSimpleImage<short>* group,
                    kefSimpleImage<short>* output, int K) {
  const int* f = fmri->getDimensions();
  const int* g = group->getDimensions();
  const int64_t sum = std::abs(int64_t(f[0]) - g[0]) + std::abs(int64_t(f[1]) - g[1]) +
                      std::abs(int64_t(f[2]) - g[2]);
  if (sum != 0) {
    std::cerr << "---- Bad FMRI Input to runIndividualizedParcelllation sum = " << sum << " > 0 "
              << std::endl;
    return false;
  }
  if (f[3] < 1) {
    std::cerr << "---- Bad FMRI Input to runIndividualizedParcelllation: " << f[3]
              << " frames, at least one is needed" << std::endl;
    return false;
  }
  if (K < 0) {
    std::cerr << "---- Bad number of exemplars " << K << " for runIndividualizedParcelllation"
              << std::endl;
    return false;
  }
  // Headers may claim more than the blocks hold (no components, no frames).
  const int64_t N = fmri->getVolumeSize();
  if (fmri->getLength() / f[3] < N || group->getLength() < N) {
    std::cerr << "---- Bad Input to runIndividualizedParcelllation: the "
              << (group->getLength() < N ? "group parcellation" : "fMRI image")
              << " holds fewer voxels than its dimensions need" << std::endl;
    return false;
  }
  const int* o = output->getDimensions();
  if (o[0] != f[0] || o[1] != f[1] || o[2] != f[2] || output->getLength() < N) {
    std::cerr << "---- Bad Output to runIndividualizedParcelllation: it must hold a volume of "
              << f[0] << "x" << f[1] << "x" << f[2] << " voxels" << std::endl;
    return false;
  }
  const short* labels = group->getData();
  int largest = 0;
  if (group->getLength() > 0) {
    largest = labels[0];
    for (int64_t i = 1; i < group->getLength(); i++) largest = std::max<int>(largest, labels[i]);
  }
  if (largest != K) {
    std::cerr << "---- Bad Group Parcellation Input to vtkkefIndividualizeParcellation pmax = " << K
              << "range[1] = " << largest << std::endl;
    return false;
  }
  return true;
}

// Centre every frame by its mean over the columns, then scale every column
// to unit length; a column of norm 0 stays 0.
void normalize(Eigen::MatrixXd& series) {
  const int64_t n = series.cols();
  if (n == 0) return;
  const Eigen::VectorXd mean = series.rowwise().sum() / static_cast<double>(n);
  for (int64_t j = 0; j < n; j++) {
    series.col(j) -= mean;
    const double norm = series.col(j).norm();
    if (norm > 0.0) series.col(j) *= 1.0 / norm;
  }
}

// The member of every parcel with the largest gain A_k - S_b, S_b its
// total squared distance to the members and A_k the parcel's total
// distance to the auxiliary point (3, 0, ..., 0); the earliest member wins
// a tie.
std::vector<Exemplar> findExemplars(const Eigen::MatrixXd& y, const Columns& columns,
                                    const std::vector<std::vector<int64_t>>& members) {
  const int64_t T = y.rows();
  std::vector<Exemplar> exemplars;
  for (size_t k = 0; k < members.size(); k++) {
    const std::vector<int64_t>& list = members[k];
    const int64_t m = static_cast<int64_t>(list.size());
    if (m == 0) continue;
    requireMatrixSize(T, m, sizeof(double));
    Eigen::MatrixXd s(T, m);
    for (int64_t b = 0; b < m; b++) s.col(b) = y.col(list[b]);
    const Eigen::RowVectorXd norms = s.colwise().squaredNorm();

    // S_b = sum over a of |s_a|^2 + |s_b|^2 - 2 s_a . s_b, panel by panel.
    Eigen::VectorXd total(m);
    const int64_t width = std::max<int64_t>(1, std::min<int64_t>(m, kPanelElements / m));
    Eigen::MatrixXd cross;
    for (int64_t first = 0; first < m; first += width) {
      const int64_t w = std::min(width, m - first);
      cross.noalias() = s.transpose() * s.middleCols(first, w);
      for (int64_t b = 0; b < w; b++) {
        double sum = 0.0;
        const double nb = norms(first + b);
        for (int64_t a = 0; a < m; a++) sum += norms(a) + nb - 2.0 * cross(a, b);
        total(first + b) = sum;
      }
    }

    // Aux_b = |s_b|^2 + |aux|^2 - 2 s_b . aux, summed over the members.
    double auxiliary = 0.0;
    for (int64_t b = 0; b < m; b++) auxiliary += norms(b) + 9.0 - 2.0 * (3.0 * s(0, b));

    int64_t best = 0;
    double bestGain = auxiliary - total(0);
    for (int64_t b = 1; b < m; b++) {
      const double gain = auxiliary - total(b);
      if (gain > bestGain) {
        bestGain = gain;
        best = b;
      }
    }
    exemplars.push_back(Exemplar{static_cast<int>(k), list[best], columns.voxelOfColumn[list[best]]});
  }
  return exemplars;
}

int run(kefSimpleImage<float>* fmri, kefSimpleImage<short>* group, kefSimpleImage<short>* output,
        int K, bool singlePrecision) {
  if (fmri == nullptr || group == nullptr || output == nullptr) {
    std::cerr << "---- runIndividualizedParcelllation needs an fMRI, a group and an output image"
              << std::endl;
    return 0;
  }
  short* out = output->getData();
  for (int64_t i = 0; i < output->getLength(); i++) out[i] = 0;

  // Copies: the single-precision run shrinks the fMRI image once its series
  // are copied.
  const int f[5] = {fmri->getDimensions()[0], fmri->getDimensions()[1], fmri->getDimensions()[2],
                    fmri->getDimensions()[3], fmri->getDimensions()[4]};
  const int64_t X = f[0], Y = f[1], Z = f[2], T = f[3];
  std::cout << (singlePrecision ? "++++ Beginning (FLOAT) Indiv Parc (Varlen et al 2019) "
                                : "++++ Beginning Indiv Parc (Varlen et al 2019) ")
            << std::endl;
  printDims4("++++ \t fMRI Image dim = ", fmri);
  printDims4("++++ \t Group Parcellation Image dim2 = ", group);
  if (!inputsAreSound(fmri, group, output, K)) return 0;

  const int64_t N = X * Y * Z;
  std::cout << "++++ \t number of frames is " << T << std::endl;
  std::cout << "++++ \t number of voxels is " << X << "x" << Y << "x" << Z << " = " << N << std::endl;
  std::cout << "++++ \t number of exemplars is " << K << std::endl;
  std::cout << "++++ COPYING DATA TO EIGEN MATRIX & VECTOR" << std::endl;

  const short* labels = group->getData();
  Columns columns;
  columns.dims[0] = X;
  columns.dims[1] = Y;
  columns.dims[2] = Z;
  columns.numVoxels = N;
  columns.columnOfVoxel.assign(static_cast<size_t>(N), -1);
  int64_t n = 0;
  for (int64_t v = 0; v < N; v++)
    if (labels[v] > 0) columns.columnOfVoxel[v] = n++;
  if (n == 0 && K > 0) {
    std::cerr << "---- Bad Group Parcellation Input to vtkkefIndividualizeParcellation: no voxel of "
                 "its first volume carries a label from 1 to "
              << K << std::endl;
    return 0;
  }
  columns.voxelOfColumn.resize(static_cast<size_t>(n));
  columns.labelOfColumn.resize(static_cast<size_t>(n));

  requireMatrixSize(T, n, sizeof(double));
  Eigen::MatrixXd series(T, n);
  const float* data = fmri->getData();
  for (int64_t v = 0; v < N; v++) {
    const int64_t j = columns.columnOfVoxel[v];
    if (j < 0) continue;
    columns.voxelOfColumn[j] = v;
    columns.labelOfColumn[j] = labels[v];
    double* column = series.col(j).data();
    for (int64_t t = 0; t < T; t++) {
      const float value = data[v + t * N];
      // A NaN would spoil every gain of its parcel and leave the claim
      // queues without an order.
      if (!std::isfinite(value)) {
        std::cerr << "---- Bad FMRI Input to runIndividualizedParcelllation: the value at voxel " << v
                  << " frame " << t << " is not a finite number" << std::endl;
        return 0;
      }
      column[t] = value;
    }
  }
  std::cout << "++++ \t number of non-zero voxels n = " << n << std::endl;
  if (singlePrecision) {
    // The series now live in the matrix; the image keeps one voxel.
    const int one[5] = {1, 1, 1, 1, 1};
    const float unit[5] = {1, 1, 1, 1, 1};
    fmri->allocate(one, unit);
  }

  normalize(series);
  std::cout << "++++ NORMALIZATION ONTO UNIT SPHERE (ALL NORM=1)" << std::endl;

  std::cout << "++++ FINDING VOXELS:" << std::endl;
  std::vector<std::vector<int64_t>> members(static_cast<size_t>(K));
  for (int64_t j = 0; j < n; j++) members[columns.labelOfColumn[j] - 1].push_back(j);
  for (int k = 0; k < K; k++)
    if (members[k].empty())
      std::cerr << "---- Parcel " << k + 1
                << " has no voxel in the first volume of the group parcellation: skipped" << std::endl;

  std::cout << "++++ SQUARED DISTANCES" << std::endl;
  std::cout << "++++ AUXILIARY DISTANCES" << std::endl;
  std::cout << "++++ EXEMPLAR IDENTIFICATION" << std::endl;
  const std::vector<Exemplar> exemplars = findExemplars(series, columns, members);
  members.clear();

  std::vector<int> region;
  if (singlePrecision) {
    std::cout << "++++ FINAL STEP: ASSIGNING VOXELS TO EXEMPLARS (float)" << std::endl;
    requireMatrixSize(T, n, sizeof(float));
    Eigen::MatrixXf single = series.cast<float>();
    series.resize(0, 0);
    region = kefParcellationDetail::growRegions<float>(single, exemplars, columns);
  } else {
    std::cout << "++++ FINAL STEP: ASSIGNING VOXELS TO EXEMPLARS (double)" << std::endl;
    region = kefParcellationDetail::growRegions<double>(series, exemplars, columns);
  }

  for (int64_t j = 0; j < n; j++) out[columns.voxelOfColumn[j]] = static_cast<short>(region[j] + 1);
  // Exemplar frames, as far as the output has them.
  const int64_t frames = std::min<int64_t>(output->getDimensions()[3], output->getLength() / std::max<int64_t>(N, 1));
  for (const Exemplar& e : exemplars) {
    int xyz[3];
    kefIndividualizedParcellation::computeXYZ(e.voxel, f, xyz);
    const int values[4] = {e.parcel + 1, xyz[0], xyz[1], xyz[2]};
    for (int64_t frame = 1; frame < std::min<int64_t>(frames, 5); frame++)
      out[e.voxel + frame * N] = static_cast<short>(values[frame - 1]);
  }
  return 1;
}

}  // namespace

int kefIndividualizedParcellation::runIndividualizedParcellation(kefSimpleImage<float>* fmri,
                                                                 kefSimpleImage<short>* group,
                                                                 kefSimpleImage<short>* output,
                                                                 int numExemplars) {
  return run(fmri, group, output, numExemplars, false);
}

int kefIndividualizedParcellation::runIndividualizedParcellationFloat(kefSimpleImage<float>* fmri,
                                                                      kefSimpleImage<short>* group,
                                                                      kefSimpleImage<short>* output,
                                                                      int numExemplars) {
  return run(fmri, group, output, numExemplars, true);
}

int kefIndividualizedParcellation::computeXYZ(int64_t index, const int* dims, int* xyz) {
  // Integer arithmetic: exact for every index a volume can have.
  const int64_t plane = int64_t(dims[0]) * dims[1];
  const int64_t z = plane > 0 ? index / plane : 0;
  const int64_t rest = index - z * plane;
  const int64_t y = dims[0] > 0 ? rest / dims[0] : 0;
  xyz[0] = static_cast<int>(rest - y * dims[0]);
  xyz[1] = static_cast<int>(y);
  xyz[2] = static_cast<int>(z);
  return 1;
}

int kefIndividualizedParcellation::computeMRFIncrements(const int* dims, int64_t* increments) {
  const int64_t plane = int64_t(dims[0]) * dims[1];
  const int64_t row = dims[0];
  const int64_t offsets[6] = {-plane, -row, -1, 1, row, plane};
  for (int i = 0; i < 6; i++) increments[i] = offsets[i];
  return 1;
}

bool kefIndividualizedParcellation::ismember(std::vector<int> values, int value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool kefIndividualizedParcellation::isAnyFalse(std::vector<bool>& values) {
  return std::find(values.begin(), values.end(), false) != values.end();
}
