// Working pieces of the individualized parcellation shared by its two
// precisions: the voxel grid with its column maps, the exemplars and the
// growth of their regions.
#ifndef KEF_PARCELLATION_DETAIL_H
#define KEF_PARCELLATION_DETAIL_H

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

namespace kefParcellationDetail {

// The parcellated voxels, numbered as columns in increasing voxel index.
struct Columns {
  int64_t dims[3] = {0, 0, 0};
  int64_t numVoxels = 0;
  std::vector<int64_t> columnOfVoxel;  // -1 where the voxel is not parcellated
  std::vector<int64_t> voxelOfColumn;
  std::vector<int> labelOfColumn;
};

struct Exemplar {
  int parcel;  // label - 1
  int64_t column;
  int64_t voxel;
};

// Throws std::bad_alloc when a rows x cols matrix of `elementBytes` each
// cannot even be indexed (Eigen's index is 32 bits in WebAssembly).
void requireMatrixSize(int64_t rows, int64_t cols, int64_t elementBytes);

// Regions grown from the exemplars over the normalized columns (T x n), in
// the matrix's precision: the parcel of the exemplar that claimed each
// column, -1 where none reached it.
template <class Real>
std::vector<int> growRegions(const Eigen::Matrix<Real, Eigen::Dynamic, Eigen::Dynamic>& normalized,
                             const std::vector<Exemplar>& exemplars, const Columns& columns);

extern template std::vector<int> growRegions<double>(const Eigen::MatrixXd&, const std::vector<Exemplar>&,
                                                     const Columns&);
extern template std::vector<int> growRegions<float>(const Eigen::MatrixXf&, const std::vector<Exemplar>&,
                                                    const Columns&);

}  // namespace kefParcellationDetail

#endif
