/*
 * Maps every voxel of an image through a B-spline grid by narrowing the control-point
 * displacements one axis at a time. Preparation stores the geometry and the taps of each axis, a
 * matching check tells whether those tables still serve a given grid and image, and the mapping
 * reads only the tables and the displacements handed to it. Although the mapping is const, it
 * writes to scratch buffers held by the object, so one object can run only one mapping at a time.
 */
#include "registration/kefGridLatticeSampler.h"

#include <cstdint>

void kefGridLatticeSampler::prepare(const kefGridTransformation& grid, const int* dims, const float* spacing) {
  for (int a = 0; a < 3; a++) {
    // For a grid without control points the zero leaves the tap tables empty and makes the loops
    // of mapAll run no times.
    imageDims[a] = grid.getNumberOfControlPoints() > 0 ? dims[a] : 0;
    imageSpacing[a] = spacing[a];
    gridDims[a] = grid.getDimensions()[a];
    gridSpacing[a] = grid.getSpacing()[a];
    gridOrigin[a] = grid.getOrigin()[a];
    // A negative dimension counts as 0 here; cast directly to size_t it would become a huge size.
    const size_t count = imageDims[a] > 0 ? static_cast<size_t>(imageDims[a]) : 0;
    taps[a].resize(4 * count);
    weights[a].resize(4 * count);
    for (size_t v = 0; v < count; v++)
      grid.getBSplineAxisTaps(a, static_cast<float>(v) * spacing[a], &taps[a][4 * v], &weights[a][4 * v]);
  }
  slice.resize(3 * static_cast<size_t>(gridDims[0]) * gridDims[1]);
  row.resize(3 * static_cast<size_t>(gridDims[0]));
}

// Only geometry is compared, and exactly, so new displacements on the same lattice keep the tables
// valid while the smallest change of spacing or origin does not.
bool kefGridLatticeSampler::fits(const kefGridTransformation& grid, const int* dims, const float* spacing) const {
  if (grid.getNumberOfControlPoints() == 0) return false;
  for (int a = 0; a < 3; a++)
    if (imageDims[a] != dims[a] || imageSpacing[a] != spacing[a] || gridDims[a] != grid.getDimensions()[a] ||
        gridSpacing[a] != grid.getSpacing()[a] || gridOrigin[a] != grid.getOrigin()[a])
      return false;
  return true;
}

void kefGridLatticeSampler::mapAll(const float* displacements, float* points) const {
  const int gx = gridDims[0];
  const int64_t plane = static_cast<int64_t>(gx) * gridDims[1];
  const int64_t n = plane * gridDims[2];
  float* out = points;
  for (int k = 0; k < imageDims[2]; k++) {
    const int* tz = &taps[2][4 * static_cast<size_t>(k)];
    const double* wz = &weights[2][4 * static_cast<size_t>(k)];
    for (int q = 0; q < 3; q++) {
      const float* d = displacements + q * n;
      const float* d0 = d + tz[0] * plane;
      const float* d1 = d + tz[1] * plane;
      const float* d2 = d + tz[2] * plane;
      const float* d3 = d + tz[3] * plane;
      // The reduced slice keeps the three components one after another: with 5 x 4 control points
      // per plane, plane is 20 and the y displacements (q = 1) start at entry 20; in row they
      // start at entry 5.
      double* s = &slice[static_cast<size_t>(q * plane)];
      for (int64_t c = 0; c < plane; c++) s[c] = wz[0] * d0[c] + wz[1] * d1[c] + wz[2] * d2[c] + wz[3] * d3[c];
    }
    // The product is taken in single precision and then widened, as for the position given to the
    // tap lookup in prepare, so taps and voxel position agree.
    const double z = static_cast<float>(k) * imageSpacing[2];
    for (int j = 0; j < imageDims[1]; j++) {
      const int* ty = &taps[1][4 * static_cast<size_t>(j)];
      const double* wy = &weights[1][4 * static_cast<size_t>(j)];
      for (int q = 0; q < 3; q++) {
        const double* s = &slice[static_cast<size_t>(q * plane)];
        const double* s0 = s + static_cast<int64_t>(ty[0]) * gx;
        const double* s1 = s + static_cast<int64_t>(ty[1]) * gx;
        const double* s2 = s + static_cast<int64_t>(ty[2]) * gx;
        const double* s3 = s + static_cast<int64_t>(ty[3]) * gx;
        double* r = &row[static_cast<size_t>(q) * gx];
        for (int c = 0; c < gx; c++) r[c] = wy[0] * s0[c] + wy[1] * s1[c] + wy[2] * s2[c] + wy[3] * s3[c];
      }
      const double y = static_cast<float>(j) * imageSpacing[1];
      const double* rx = row.data();
      const double* ry = rx + gx;
      const double* rz = ry + gx;
      for (int i = 0; i < imageDims[0]; i++, out += 3) {
        const int* tx = &taps[0][4 * static_cast<size_t>(i)];
        const double* wx = &weights[0][4 * static_cast<size_t>(i)];
        const double x = static_cast<float>(i) * imageSpacing[0];
        out[0] = static_cast<float>(x + (wx[0] * rx[tx[0]] + wx[1] * rx[tx[1]] + wx[2] * rx[tx[2]] +
                                         wx[3] * rx[tx[3]]));
        out[1] = static_cast<float>(y + (wx[0] * ry[tx[0]] + wx[1] * ry[tx[1]] + wx[2] * ry[tx[2]] +
                                         wx[3] * ry[tx[3]]));
        out[2] = static_cast<float>(z + (wx[0] * rz[tx[0]] + wx[1] * rz[tx[1]] + wx[2] * rz[tx[2]] +
                                         wx[3] * rz[tx[3]]));
      }
    }
  }
}
