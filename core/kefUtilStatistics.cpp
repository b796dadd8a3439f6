// Normal densities, the threshold where two of them meet, and the
// conversions between t values, z scores, two-sided p-values and the Fisher
// z of a correlation.
#include <unsupported/Eigen/SpecialFunctions>

#include <cmath>
#include <iostream>
#include <limits>

#include "core/kefUtil.h"

namespace {

// Searches and bisections stop after these many steps whatever the input,
// so a NaN or an extreme value coming from a JSON text can never hang a call.
constexpr int kMaxDoublings = 100;      // the upper end reaches at most 2^99
constexpr int kMaxLowerHalvings = 2000; // 5 / 2^k is exactly 0 long before this
constexpr int kMaxBisectionSteps = 999; // reaching it is reported as a negative result
// A span of the whole double range shrinks below 0.01 in about 1031 halvings.
constexpr int kMaxThresholdHalvings = 2048;

// Inverts a two-sided p-value function that falls from 1 at 0 towards 0.
// The bracket [lower, upper] always holds the exact inverse; what comes back
// is the last midpoint tried once the bracket is within 0.1 %, negated when
// the bisection ran out of steps, or -1 when no lower end could be found.
template <typename PvalueFunction>
double invertPvalue(double p, PvalueFunction pvalue) {
  double upper = 1.0;
  for (int tried = 1; tried < kMaxDoublings && !(pvalue(upper) <= p); tried++) upper *= 2.0;

  double lower = 10.0 * 0.5;
  for (int halvings = 0; !(pvalue(lower) >= p); halvings++) {
    if (halvings == kMaxLowerHalvings) return -1.0;
    lower *= 0.5;
  }

  auto closeEnough = [&]() { return std::fabs(upper - lower) / (upper + lower) <= 0.001; };
  if (closeEnough()) return (upper + lower) / 2.0;

  double mid = 0.0;
  int steps = 0;
  do {
    mid = (upper + lower) / 2.0;
    if (pvalue(mid) > p)
      lower = mid;
    else
      upper = mid;
    steps++;
  } while (!closeEnough() && steps < kMaxBisectionSteps);
  return steps == kMaxBisectionSteps ? -mid : mid;
}

}  // namespace

double kefUtil::gaussian(double x, double mean, double variance) {
  // 2 pi to 14 decimals, as the segmentation has always used.
  return std::exp((x - mean) * (x - mean) / (-2.0 * variance)) *
         (1.0 / std::sqrt(variance * 6.28318530717958));
}

double kefUtil::getGaussianDifference(double x, double mean1, double mean2, double variance1,
                                      double variance2) {
  return gaussian(x, mean1, variance1) - gaussian(x, mean2, variance2);
}

double kefUtil::getGaussianThreshold(double mean1, double mean2, double variance1,
                                     double variance2) {
  double mid = (mean1 + mean2) * 0.5;
  double a = mean1;  // the end on the side of class 1
  double b = mean2;
  // Huge means whose neighbouring doubles lie more than 0.01 apart would
  // never meet the tolerance; the step limit ends such a search.
  for (int step = 0; step < kMaxThresholdHalvings && std::fabs(a - b) > 0.01; step++) {
    double d = gaussian(mid, mean1, variance1) - gaussian(mid, mean2, variance2);
    if (d > 0)
      a = mid;
    else
      b = mid;  // a tie moves the second end
    mid = (a + b) * 0.5;
  }
  return mid;
}

double kefUtil::TvalueToPvalue(double t, int dof) {
  // Without degrees of freedom there is no distribution.
  if (dof <= 0 || std::isnan(t)) return std::numeric_limits<double>::quiet_NaN();
  double n = static_cast<double>(dof);
  double c = std::sqrt(t * t + n);
  double x = (t + c) / (2.0 * c);
  // t squared overflows for |t| above about 1e154 (and is infinite for an
  // infinite t); x then tends to 1 for positive and 0 for negative t.
  if (std::isnan(x)) x = t > 0 ? 1.0 : 0.0;
  return 2.0 * (1.0 - Eigen::numext::betainc(n / 2.0, n / 2.0, x));
}

double kefUtil::PvalueToTvalue(double p, int dof) {
  // The negated tests let a NaN p fall into the bad-input result.
  if (!(p >= 1e-8) || !(p <= 0.99) || dof <= 0) return -1.0;
  return invertPvalue(p, [dof](double t) { return TvalueToPvalue(t, dof); });
}

double kefUtil::ZscoreToPvalue(double z) { return 1.0 - std::erf(std::fabs(z) * 0.7071067811865476); }

double kefUtil::PvalueToZscore(double p) {
  // Outside [0, 1] (NaN included) the searches could not find their ends.
  if (!(p >= 0.0) || !(p <= 1.0)) return -1.0;
  return invertPvalue(p, [](double z) { return ZscoreToPvalue(z); });
}

double kefUtil::rhoToZConversion(double r) {
  double limit = r < 0 ? -6.103 : 6.103;
  if (std::fabs(r) > 1.00001) {
    std::cerr << "Input correlation (r=" << r << ") is greater than 1. Returning z=" << limit
              << std::endl;
    return limit;
  }
  if (r > -0.99999 && r < 0.99999) return 0.5 * std::log((1.0 + r) / (1.0 - r));
  return limit;
}
