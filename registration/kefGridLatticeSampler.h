// A cubic B-spline grid sampled on every voxel of one image lattice (voxel
// i at i times the spacing, in millimetres), for the whole-image
// evaluations of the grid registration. The four taps of every voxel index
// along every axis are found once per lattice, and the 64-tap sum of
// transformPointBSplineInterpolation runs as three passes of four taps: the
// control-point slices along z once per voxel slice, the rows along y once
// per voxel row, x per voxel. The same products are summed in another order,
// which changes a point only where its double sum lies within rounding of a
// float midpoint.
#ifndef KEF_GRID_LATTICE_SAMPLER_H
#define KEF_GRID_LATTICE_SAMPLER_H

#include <vector>

#include "core/kefGridTransformation.h"

class kefGridLatticeSampler {
 public:
  // The taps of `grid`'s lattice (B-spline mode) over an image of `dims`
  // voxels of `spacing` millimetres; nothing is prepared for a grid
  // without control points.
  void prepare(const kefGridTransformation& grid, const int* dims, const float* spacing);
  // Whether prepare was called with this lattice and image geometry.
  bool fits(const kefGridTransformation& grid, const int* dims, const float* spacing) const;
  // Writes the mapped point of every voxel, x fastest, three floats each,
  // for the displacements (all x, all y, all z) of the prepared lattice.
  void mapAll(const float* displacements, float* points) const;

 private:
  int imageDims[3] = {0, 0, 0};
  float imageSpacing[3] = {0, 0, 0};
  int gridDims[3] = {0, 0, 0};
  float gridSpacing[3] = {0, 0, 0};
  float gridOrigin[3] = {0, 0, 0};
  // Four entries per voxel index along each axis.
  std::vector<int> taps[3];
  std::vector<double> weights[3];
  mutable std::vector<double> slice, row;
};

#endif
