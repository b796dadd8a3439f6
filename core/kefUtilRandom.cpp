// Random numbers from the C library's generator, whose state belongs to the
// whole process; only initializeRandomSeed seeds it.
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "core/kefUtil.h"

void kefUtil::initializeRandomSeed() { std::srand(static_cast<unsigned int>(std::time(nullptr))); }

int kefUtil::getRandom(int n) {
  // No caller asks for these; they are answered without dividing by zero:
  // nothing below 0 can be drawn, and from RAND_MAX on every draw fits.
  if (n <= 0) return 0;
  if (n >= RAND_MAX) return std::rand();
  int bucket = RAND_MAX / (n + 1);
  int k;
  do {
    k = std::rand() / bucket;
  } while (k > n);
  return k;
}

double kefUtil::getDoubleRandom() { return getRandom(1000) / 1000.0; }

double kefUtil::gaussianRandom() {
  // Polar Box-Muller: each accepted pair gives two values, the second kept
  // for the next call.
  static double mz_previous_normal = 0.0;
  static unsigned char mz_previous_normal_flag = 0;
  if (mz_previous_normal_flag) {
    mz_previous_normal_flag = 0;
    return mz_previous_normal;
  }
  double x1, x2, s;
  do {
    x1 = 2.0 * getDoubleRandom() - 1.0;
    x2 = 2.0 * getDoubleRandom() - 1.0;
    s = x1 * x1 + x2 * x2;
  } while (s >= 1.0 || s <= 1e-10);
  double f = std::sqrt(-2.0 * std::log(s) / s);
  mz_previous_normal = x1 * f;
  mz_previous_normal_flag = 1;
  return x2 * f;
}
