// Diffusion tensors and the maps derived from them, one voxel at a time:
// the least-squares tensor fit of a diffusion-weighted series, the eigen
// system of every tensor, scalar invariants (FA, RA, 1 - VR, MD, third
// moment) and the direction-coloured map.
//
// Image shapes, x fastest, a "volume" being one frame of one component:
// - tensor image: (x, y, z, 6, 1), frames Dxx, Dxy, Dxz, Dyy, Dyz, Dzz;
// - eigen-system image: (x, y, z, 3, 4); frame t is eigen pair t in
//   ascending order of eigenvalue: component 0 the eigenvalue, components
//   1..3 the unit eigenvector's x, y, z. Volume t is lambda_t and volumes
//   3 + t, 6 + t, 9 + t the eigenvector; the principal one is 5, 8, 11;
// - invariant image: the eigen-system shape, the measure in volume 0;
// - colour map: (x, y, z, 3, 1) unsigned 8-bit, red, green, blue.
// Every output gets the input's x, y, z spacing and 1 on frames and
// components. A mask (unsigned 8-bit, first volume read) limits the voxels
// written; voxels outside it are 0 in every output volume.
//
// Every routine returns 1, or 0 after one line naming the fault, leaving
// its output untouched (a failure is found before the output is sized).
// Each prints a "dim=" line with its input's dimensions on standard output.
//
// The eigen system is left out of the Windows DLL (KEF_WITH_TENSOR_EIGENSYSTEM
// is not defined there).
#ifndef KEF_DTI_ALGORITHMS_H
#define KEF_DTI_ALGORITHMS_H

#include <Eigen/Dense>

#include "core/kefSimpleImage.h"

class kefDTIAlgorithms {
 public:
  kefDTIAlgorithms() = delete;

  // Fits D in every voxel from s_j = ln(T / S_j) / b, T the baseline's first
  // volume and S_j frame j of the series (0 where S_j <= 0 or T / S_j <= 1),
  // by ordinary least squares with the design rows gx^2, 2gxgy, 2gxgz, gy^2,
  // 2gygz, gz^2 of the directions (n rows, columns 0..2 used as given).
  // Refused: geometry of baseline or mask, rows != frames, fewer than three
  // columns, directions that do not determine the six elements, a b-value
  // that is not a finite positive number or so small that the strongest
  // attenuation would give tensors beyond the float range.
  static int computeTensorFit(kefSimpleImage<short>* series, kefSimpleImage<short>* baseline,
                              kefSimpleImage<unsigned char>* mask, const Eigen::MatrixXf& directions,
                              float bValue, kefSimpleImage<float>* output);

#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
  // Eigenvalues (ascending) and unit eigenvectors of every tensor, by
  // Eigen's fixed-size 3x3 self-adjoint solver; a zero tensor gives
  // eigenvalues 0 and the unit axes.
  static int computeTensorEigenSystem(kefSimpleImage<float>* tensor,
                                      kefSimpleImage<unsigned char>* mask,
                                      kefSimpleImage<float>* output);
#endif

  // mode (clamped to 0..5, 5 read as 0): 0 fractional anisotropy,
  // 1 relative anisotropy, 2 one minus the volume ratio, 3 mean diffusivity,
  // 4 sum of cubed deviations from the mean over the eigenvalue sum. Zero or
  // negative sums are not guarded: NaN and infinities are written as they
  // come.
  static int computeTensorInvariants(kefSimpleImage<float>* eigenSystem,
                                     kefSimpleImage<unsigned char>* mask, int mode,
                                     kefSimpleImage<float>* output);

  // Paints |x|, |y|, |z| of the normalized principal eigenvector as red,
  // green, blue: 255 * w * scaling, capped at 255 (NaN too), truncated, low
  // byte kept. w = (magnitude - min) / max over the finite voxels of the
  // whole magnitude image, 1 without one. The output is sized here (an owned output of that
  // geometry is reused) and cleared first.
  static int computeTensorColormap(kefSimpleImage<float>* eigenSystem,
                                   kefSimpleImage<unsigned char>* mask,
                                   kefSimpleImage<float>* magnitude, float scaling,
                                   kefSimpleImage<unsigned char>* output);
};

#endif
