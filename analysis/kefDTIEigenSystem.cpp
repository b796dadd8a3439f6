// Eigenvalues and eigenvectors of every voxel's tensor. Not part of the
// Windows DLL.
#include "analysis/kefDTIAlgorithms.h"

#ifdef KEF_WITH_TENSOR_EIGENSYSTEM

#include <cstdint>
#include <iostream>

#include "analysis/kefDTIDetail.h"

int kefDTIAlgorithms::computeTensorEigenSystem(kefSimpleImage<float>* tensor,
                                               kefSimpleImage<unsigned char>* mask,
                                               kefSimpleImage<float>* output) {
  if (!kefDTIDetail::given("computeTensorEigenSystem", tensor, "tensor", output)) return 0;
  kefDTIDetail::printDimensions("dim=", tensor);
  const int* dims = tensor->getDimensions();
  if (dims[3] != 6 || dims[4] != 1) {
    std::cerr << "Bad Tensor it must have 6 frames and 1 component" << std::endl;
    return 0;
  }
  if (!kefDTIDetail::maskFits(tensor, mask)) return 0;

  kefDTIDetail::sizeOutput(tensor, 3, 4, output);
  const int64_t vol = tensor->getVolumeSize();
  if (vol <= 0) return 1;

  const float* d = tensor->getData();
  const unsigned char* inside = mask != nullptr ? mask->getData() : nullptr;
  float* out = output->getData();
  // Eigen's closed-form path of the fixed-size solver, in double: it needs
  // no iteration and no allocation, and in double its eigenvectors stay
  // accurate to float precision where eigenvalues come close.
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
  Eigen::Matrix3d m;
  for (int64_t i = 0; i < vol; i++) {
    if (!kefDTIDetail::inside(inside, i)) continue;
    const double xx = d[i], xy = d[i + vol], xz = d[i + 2 * vol];
    const double yy = d[i + 3 * vol], yz = d[i + 4 * vol], zz = d[i + 5 * vol];
    m << xx, xy, xz, xy, yy, yz, xz, yz, zz;
    solver.computeDirect(m, Eigen::ComputeEigenvectors);
    const Eigen::Vector3d& values = solver.eigenvalues();
    const Eigen::Matrix3d& vectors = solver.eigenvectors();
    for (int t = 0; t < 3; t++) {
      out[i + t * vol] = static_cast<float>(values[t]);
      out[i + (3 + t) * vol] = static_cast<float>(vectors(0, t));
      out[i + (6 + t) * vol] = static_cast<float>(vectors(1, t));
      out[i + (9 + t) * vol] = static_cast<float>(vectors(2, t));
    }
  }
  return 1;
}

#endif
