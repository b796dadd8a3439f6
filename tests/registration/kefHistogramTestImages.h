// Small image pairs for the joint-histogram tests, the same in every build
// (mt19937's raw output is fixed by the standard; its distributions are
// not), and the numpy forms of the binning that the tests compare with.
#ifndef KEF_HISTOGRAM_TEST_IMAGES_H
#define KEF_HISTOGRAM_TEST_IMAGES_H

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "registration/kefJointHistogram.h"

namespace kefHistogramTest {

struct ImagePair {
  int dims[3] = {1, 1, 1};
  std::vector<short> x, y, weight1, weight2;
};

// Values in [low, high], weights in [0, maxWeight]; y follows x loosely so
// that the measures are neither 0 nor 1.
inline ImagePair randomPair(int nx, int ny, int nz, int low, int high, int maxWeight, unsigned seed) {
  ImagePair p;
  p.dims[0] = nx;
  p.dims[1] = ny;
  p.dims[2] = nz;
  std::mt19937 random(seed);
  const int n = nx * ny * nz, span = high - low + 1;
  for (int k = 0; k < n; k++) {
    const int a = low + static_cast<int>(random() % span);
    const int b = (random() % 3 == 0) ? low + static_cast<int>(random() % span) : a + static_cast<int>(random() % 7) - 3;
    p.x.push_back(static_cast<short>(a));
    p.y.push_back(static_cast<short>(b));
    p.weight1.push_back(static_cast<short>(random() % (maxWeight + 1)));
    p.weight2.push_back(static_cast<short>(random() % (maxWeight + 1)));
  }
  return p;
}

// A histogram of nx x ny bins at the scale, filled with the whole pair.
inline void fillWithPair(kefJointHistogram& h, const ImagePair& p, int nx, int ny, int scale, int numweights = 0) {
  const int bounds[6] = {0, p.dims[0] - 1, 0, p.dims[1] - 1, 0, p.dims[2] - 1};
  h.initialize(nx, ny, scale);
  h.weightedFillHistogram(p.x.data(), p.y.data(), p.weight1.data(), p.weight2.data(), numweights, 1, 1, p.dims,
                          bounds);
}

inline std::vector<double> asDoubles(const std::vector<short>& v) { return std::vector<double>(v.begin(), v.end()); }

// Python definitions: the pair's voxels of the box as flat arrays, with the
// weight rule of the fill, and the two binnings (numbinsy rows).
inline std::string numpyBinning() {
  return R"PY(
import numpy as np

def box(a, dims, bounds):
    v = np.array(a, dtype=np.int64).reshape(dims[2], dims[1], dims[0])
    return v[bounds[4]:bounds[5] + 1, bounds[2]:bounds[3] + 1, bounds[0]:bounds[1] + 1].ravel()

def weights(numweights, w1, w2, n, factor):
    if numweights == 1:
        w = w1
    elif numweights == 2:
        w = w1 + w2
    else:
        w = np.ones(n, dtype=np.int64)
    return w * factor

def direct(x, y, w, nx, ny):
    h, _, _ = np.histogram2d(x, y, bins=[nx, ny], range=[[-0.5, nx - 0.5], [-0.5, ny - 0.5]], weights=w)
    return h.T.astype(np.int64)

def interpolated(x, y, w, nx, ny, scale):
    f32 = np.float32
    keep = (x >= 0) & (y >= 0)
    fx = x.astype(f32) / f32(scale)
    fy = y.astype(f32) / f32(scale)
    keep &= (fx <= f32(nx) - f32(1.001)) & (fy <= f32(ny) - f32(1.001))
    fx, fy, w = fx[keep], fy[keep], w[keep]
    ix, iy = fx.astype(np.int64), fy.astype(np.int64)
    ax = (ix + 1).astype(f32) - fx
    ay = (iy + 1).astype(f32) - fy
    big = (w * 100).astype(f32)
    low_x, high_x = ax * big, (f32(1) - ax) * big
    h = np.zeros((ny, nx), dtype=np.int64)
    for share, dx, dy in ((ay * low_x, 0, 0), (low_x * (f32(1) - ay), 0, 1),
                          (ay * high_x, 1, 0), (high_x * (f32(1) - ay), 1, 1)):
        s = share.astype(np.float64)
        np.add.at(h, (iy + dy, ix + dx), np.trunc(s + np.copysign(0.5, s)).astype(np.int64))
    return h
)PY";
}

}  // namespace kefHistogramTest

#endif
