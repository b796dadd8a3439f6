// The synthetic inputs every benchmark and every peer program times: a
// 256^3 float image whose voxels follow (7x + 13y + 29z) mod 251, and an
// affine map (10 degrees about z, 5 about x, scale 1.02, about the centre).
// bench/peers_scipy.py and bench/itk/kefItkPeers.cpp build the very same
// numbers, so every program of bench/compare works on one input.
#ifndef KEF_BENCH_INPUTS_H
#define KEF_BENCH_INPUTS_H

#include <cmath>
#include <cstdint>

namespace kefBench {

constexpr int kSide = 256;
constexpr int64_t kVoxels = int64_t(kSide) * kSide * kSide;

inline float inputValue(int64_t x, int64_t y, int64_t z) {
  return static_cast<float>((x * 7 + y * 13 + z * 29) % 251);
}

// Fills `data` (side^3 elements, x fastest).
inline void fillInput(float* data, int side) {
  for (int64_t z = 0; z < side; z++)
    for (int64_t y = 0; y < side; y++)
      for (int64_t x = 0; x < side; x++) data[x + side * (y + side * z)] = inputValue(x, y, z);
}

// Row-major 4x4: input voxel = m * output voxel (unit spacing).
inline void affineMatrix(float m[4][4], int side = kSide) {
  const double pi = 3.14159265358979323846;
  const double a = 10.0 * pi / 180.0, b = 5.0 * pi / 180.0, s = 1.02, c = 0.5 * (side - 1);
  const double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)}};
  for (int r = 0; r < 3; r++) {
    double t = c;
    for (int k = 0; k < 3; k++) {
      double v = 0;
      for (int j = 0; j < 3; j++) v += rz[r][j] * rx[j][k];
      m[r][k] = static_cast<float>(s * v);
      t -= s * v * c;
    }
    m[r][3] = static_cast<float>(t);
  }
  m[3][0] = m[3][1] = m[3][2] = 0.0f;
  m[3][3] = 1.0f;
}

// The settings the peers must match.
constexpr float kRadiusFactor = 1.5f;      // kernel radius = trunc(sigma * 1.5), at least 1
constexpr float kResampleSpacing = 1.5f;   // 256 -> 171 voxels per axis
constexpr float kThresholdLow = 60.0f;     // band [60, 190] -> mask of 1
constexpr float kThresholdHigh = 190.0f;
constexpr float kNormalizeLow = 0.01f;     // robust range at 1% and 99%
constexpr float kNormalizeHigh = 0.99f;
constexpr short kNormalizeMax = 1024;
constexpr float kShiftScaleShift = 2.5f;  // float -> uchar: (x + 2.5) * 0.75, in range
constexpr float kShiftScaleScale = 0.75f;

inline int kernelRadius(float sigma) {
  const float r = sigma * kRadiusFactor;
  return r >= 1.0f ? static_cast<int>(r) : 1;
}

}  // namespace kefBench

#endif
