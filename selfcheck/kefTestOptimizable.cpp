#include "selfcheck/kefTestOptimizable.h"

#include <cmath>

// An empty vector has no x0: value and gradient 0, nothing written.
float kefTestOptimizable::computeValue(std::vector<float>& x) {
  if (x.empty()) return 0.0f;
  const float d = x[0] - 9.0f;
  if (x.size() == 2) return d * d + x[1] * x[1];
  return d * d;
}

float kefTestOptimizable::computeGradient(std::vector<float>& x, std::vector<float>& g) {
  if (x.empty() || g.empty()) return 0.0f;
  if (x.size() == 2 && g.size() >= 2) {
    const float a = 2.0f * (x[0] - 9.0f);
    const float b = 2.0f * x[1];
    // The small term keeps the normalization away from a division by zero.
    const float m = static_cast<float>(static_cast<double>(std::sqrt(a * a + b * b)) + 0.00001);
    g[0] = a / m;
    g[1] = b / m;
    return m;
  }
  const double d = 2.0 * (static_cast<double>(x[0]) - 9.0);
  const double m = std::fabs(d) + 0.00001;
  g[0] = static_cast<float>(d / m);
  return static_cast<float>(m);
}
