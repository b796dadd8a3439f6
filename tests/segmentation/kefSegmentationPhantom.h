// The brain-like phantom of the segmentation tests: three classes laid out
// by a smoothed random field (equal thirds), means 50, 110 and 170, Gaussian
// noise of sd 20 and a smooth multiplicative bias of +-10 %. Made with the
// test's own generators, so every build makes the same voxels.
#ifndef KEF_SEGMENTATION_PHANTOM_H
#define KEF_SEGMENTATION_PHANTOM_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/kefSimpleImage.h"

namespace kefSegmentationPhantom {

struct Phantom {
  std::unique_ptr<kefSimpleImage<float>> image;
  std::vector<short> truth;
};

// Three passes of a running box of radius r along one axis, clamped ends.
inline void boxAlong(std::vector<float>& f, int n, int axis, int r) {
  const int64_t step = axis == 0 ? 1 : (axis == 1 ? n : static_cast<int64_t>(n) * n);
  std::vector<float> line(n), out(n);
  for (int pass = 0; pass < 3; pass++)
    for (int a = 0; a < n; a++)
      for (int b = 0; b < n; b++) {
        int64_t start;
        if (axis == 0) start = static_cast<int64_t>(n) * (a + static_cast<int64_t>(n) * b);
        else if (axis == 1) start = a + static_cast<int64_t>(n) * n * b;
        else start = a + static_cast<int64_t>(n) * b;
        for (int i = 0; i < n; i++) line[i] = f[start + step * i];
        for (int i = 0; i < n; i++) {
          double s = 0;
          for (int k = -r; k <= r; k++) s += line[std::clamp(i + k, 0, n - 1)];
          out[i] = static_cast<float>(s / (2 * r + 1));
        }
        for (int i = 0; i < n; i++) f[start + step * i] = out[i];
      }
}

inline Phantom make(int n = 96, unsigned seed = 2026) {
  std::mt19937 generator(seed);
  auto uniform = [&] { return (static_cast<double>(generator()) + 0.5) / 4294967296.0; };
  const int64_t N = static_cast<int64_t>(n) * n * n;
  std::vector<float> field(N);
  for (float& v : field) v = static_cast<float>(uniform());
  for (int axis = 0; axis < 3; axis++) boxAlong(field, n, axis, 3);
  std::vector<float> sorted = field;
  std::nth_element(sorted.begin(), sorted.begin() + N / 3, sorted.end());
  const float t1 = sorted[N / 3];
  std::nth_element(sorted.begin(), sorted.begin() + 2 * N / 3, sorted.end());
  const float t2 = sorted[2 * N / 3];

  Phantom p;
  p.truth.resize(N);
  const int dims[5] = {n, n, n, 1, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  p.image = std::make_unique<kefSimpleImage<float>>("phantom");
  p.image->allocate(dims, spacing);
  float* data = p.image->getData();
  const double means[3] = {50, 110, 170};
  const double pi = 3.14159265358979323846;
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const int64_t v = x + static_cast<int64_t>(n) * (y + static_cast<int64_t>(n) * z);
        const short label = field[v] < t1 ? 0 : (field[v] < t2 ? 1 : 2);
        p.truth[v] = label;
        // Box-Muller from two uniforms: the same sequence on every build.
        const double noise = std::sqrt(-2.0 * std::log(uniform())) * std::cos(2 * pi * uniform());
        const double bias = 1.0 + 0.1 * std::cos(pi * (x + y + z) / (3.0 * (n - 1)));
        data[v] = static_cast<float>(means[label] * bias + 20.0 * noise);
      }
  return p;
}

// Dice of class c between two label arrays (first `count` entries).
inline double dice(const short* a, const short* b, int64_t count, int c) {
  int64_t both = 0, na = 0, nb = 0;
  for (int64_t i = 0; i < count; i++) {
    na += a[i] == c;
    nb += b[i] == c;
    both += a[i] == c && b[i] == c;
  }
  return na + nb == 0 ? 1.0 : 2.0 * both / static_cast<double>(na + nb);
}

}  // namespace kefSegmentationPhantom

#endif
