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
  static int getRandom(int n);
  static double getDoubleRandom();
  static double gaussianRandom();

  static double valley(double a, double b);
  static double valley2(double a, double b);

  static double TvalueToPvalue(double t, int dof);
  static double PvalueToTvalue(double p, int dof);
  static double ZscoreToPvalue(double z);
  static double PvalueToZscore(double p);
  static double rhoToZConversion(double r);
};

#endif
