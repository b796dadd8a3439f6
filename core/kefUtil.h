// Small numeric jobs shared by the whole library: clamps, unit vectors,
// normal densities, random numbers, weight functions and statistics
// conversions.
#ifndef KEF_UTIL_H
#define KEF_UTIL_H

#include <string>

class kefUtil {
 public:
  kefUtil() = delete;

  // Clamp to [lower, upper], the lower bound tested first.
  static int irange(int value, int lower, int upper);
  static float frange(float value, float lower, float upper);
  static float fmax(float a, float b);
  static void normalize(double* v);
  static void printMatrix(const float* matrix, const std::string& name);

  static double gaussian(double x, double mean, double variance);
  static double getGaussianDifference(double x, double mean1, double mean2, double variance1,
                                      double variance2);
  static double getGaussianThreshold(double mean1, double mean2, double variance1, double variance2);

  static void initializeRandomSeed();
  // A value in 0 ... n, all equally likely; 0 for n <= 0, any value of the
  // generator for n >= RAND_MAX.
  static int getRandom(int n);
  static double getDoubleRandom();
  static double gaussianRandom();

  static double valley(double a, double b);
  static double valley2(double a, double b);

  // Two-sided p of a t value; above 1 for negative t (2 minus the p of -t).
  // NaN for dof <= 0 or a NaN t.
  static double TvalueToPvalue(double t, int dof);
  // t within 0.1 % whose two-sided p is p; -1 for p outside [1e-8, 0.99]
  // (NaN included) or dof <= 0; negative when the bisection ran out of steps.
  static double PvalueToTvalue(double p, int dof);
  static double ZscoreToPvalue(double z);
  // z within 0.1 % whose two-sided p is p; -1 for p outside [0, 1] (NaN
  // included).
  static double PvalueToZscore(double p);
  static double rhoToZConversion(double r);
};

#endif
