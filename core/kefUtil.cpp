/*
 * Clamps, scales and prints small numeric values without keeping any state.
 */
#include "core/kefUtil.h"

#include <cmath>
#include <iostream>

int kefUtil::irange(int value, int lower, int upper) {
  if (value < lower) return lower;
  if (value > upper) return upper;
  return value;
}

// A NaN fails both tests and comes back unchanged.
float kefUtil::frange(float value, float lower, float upper) {
  if (value < lower) return lower;
  if (value > upper) return upper;
  return value;
}

float kefUtil::fmax(float a, float b) { return a > b ? a : b; }

void kefUtil::normalize(double* v) {
  double s = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // Vectors shorter than about 0.001 stay as they are, which also avoids dividing by zero; (3, 0,
  // 4) becomes about (0.6, 0, 0.8).
  if (s < 1e-6) return;
  float length = static_cast<float>(std::sqrt(s));
  for (int i = 0; i < 3; i++) v[i] /= length;
}

void kefUtil::printMatrix(const float* matrix, const std::string& name) {
  std::cout << std::endl;
  std::cout << "____ " << name << ":" << std::endl;
  for (int r = 0; r < 4; r++) {
    std::cout << "\t[ ";
    for (int c = 0; c < 4; c++) std::cout << matrix[r * 4 + c] << " ";
    std::cout << "]" << std::endl;
  }
  std::cout << std::endl;
}

// The 0.001 keeps the quotient defined when both arguments are 0.
double kefUtil::valley(double a, double b) { return a * a / (a * a + b * b + 0.001); }
// Takes b unsquared, so valley2(a, b * b) matches valley(a, b).
double kefUtil::valley2(double a, double b) { return a * a / (a * a + b + 0.001); }
