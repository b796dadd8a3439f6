// Competing region growth from the exemplars of the individualized
// parcellation.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <queue>
#include <utility>
#include <vector>

#include "analysis/kefIndividualizedParcellation.h"
#include "analysis/kefParcellationDetail.h"

namespace kefParcellationDetail {

void requireMatrixSize(int64_t rows, int64_t cols, int64_t elementBytes) {
  const int64_t indexLimit = static_cast<int64_t>(std::numeric_limits<Eigen::Index>::max());
  const int64_t byteLimit = static_cast<int64_t>(
      std::min<uint64_t>(std::numeric_limits<size_t>::max(), std::numeric_limits<int64_t>::max()));
  if (rows < 0 || cols < 0) throw std::bad_alloc();
  if (rows == 0 || cols == 0) return;
  if (rows > indexLimit / cols) throw std::bad_alloc();
  if (rows * cols > byteLimit / elementBytes) throw std::bad_alloc();
}

template <class Real>
std::vector<int> growRegions(const Eigen::Matrix<Real, Eigen::Dynamic, Eigen::Dynamic>& normalized,
                             const std::vector<Exemplar>& exemplars, const Columns& columns) {
  using Matrix = Eigen::Matrix<Real, Eigen::Dynamic, Eigen::Dynamic>;
  const int64_t n = normalized.cols();
  const int64_t K = static_cast<int64_t>(exemplars.size());
  const int64_t N = columns.numVoxels;
  if (n == 0 || K == 0) return std::vector<int>(static_cast<size_t>(n), -1);

  // DD(j, k) = |y_j|^2 + |e_k|^2 - 2 y_j . e_k, looked up during the growth,
  // never recomputed.
  requireMatrixSize(normalized.rows(), K, sizeof(Real));
  Matrix chosen(normalized.rows(), K);
  for (int64_t k = 0; k < K; k++) chosen.col(k) = normalized.col(exemplars[k].column);
  requireMatrixSize(n, K, sizeof(Real));
  Matrix distance = normalized.transpose() * chosen;
  using Row = Eigen::Matrix<Real, 1, Eigen::Dynamic>;
  const Row columnNorms = normalized.colwise().squaredNorm();
  const Row exemplarNorms = chosen.colwise().squaredNorm();
  for (int64_t k = 0; k < K; k++)
    for (int64_t j = 0; j < n; j++)
      distance(j, k) = columnNorms(j) + exemplarNorms(k) - Real(2) * distance(j, k);
  chosen.resize(0, 0);

  std::vector<int> region(static_cast<size_t>(n), -1);
  std::vector<char> claimed(static_cast<size_t>(n), 0);
  int64_t numClaimed = 0;
  for (const Exemplar& e : exemplars) {
    region[e.column] = e.parcel;
    claimed[e.column] = 1;
    numClaimed++;
  }

  // Smallest distance first; on equal distances the smaller column.
  using Entry = std::pair<Real, int64_t>;
  using Queue = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>;
  std::vector<Queue> queues(static_cast<size_t>(K));
  const int dims[2] = {static_cast<int>(columns.dims[0]), static_cast<int>(columns.dims[1])};
  int64_t offsets[6];
  kefIndividualizedParcellation::computeMRFIncrements(dims, offsets);
  // A face step may leave the row or slice (the last voxel of a row is
  // next to the first of the following one): only the volume bounds count.
  auto parcellatedNeighbour = [&](int64_t voxel, int step) -> int64_t {
    const int64_t w = voxel + offsets[step];
    if (w < 0 || w >= N) return -1;
    return columns.columnOfVoxel[w];
  };

  // Seeding: every parcellated neighbour, claimed or not.
  for (int64_t k = 0; k < K; k++)
    for (int step = 0; step < 6; step++) {
      const int64_t c = parcellatedNeighbour(exemplars[k].voxel, step);
      if (c >= 0) queues[k].push(Entry(distance(c, k), c));
    }

  // Only fronts below 1e7 can be picked; the lowest exemplar wins a tie.
  const Real ceiling = Real(10000000);
  while (numClaimed < n && K > 0) {
    int64_t best = -1;
    Real bestDistance = ceiling;
    for (int64_t k = 0; k < K; k++) {
      if (!queues[k].empty() && queues[k].top().first < bestDistance) {
        bestDistance = queues[k].top().first;
        best = k;
      }
    }
    if (best < 0) break;
    const int64_t c = queues[best].top().second;
    queues[best].pop();
    if (claimed[c]) continue;
    region[c] = exemplars[best].parcel;
    claimed[c] = 1;
    numClaimed++;
    const int64_t voxel = columns.voxelOfColumn[c];
    for (int step = 0; step < 6; step++) {
      const int64_t w = parcellatedNeighbour(voxel, step);
      if (w >= 0 && !claimed[w]) queues[best].push(Entry(distance(w, best), w));
    }
  }
  return region;
}

template std::vector<int> growRegions<double>(const Eigen::MatrixXd&, const std::vector<Exemplar>&,
                                              const Columns&);
template std::vector<int> growRegions<float>(const Eigen::MatrixXf&, const std::vector<Exemplar>&,
                                             const Columns&);

}  // namespace kefParcellationDetail
