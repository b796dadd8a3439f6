// The line search of the gradient methods: bracket a minimum along the
// current direction, then minimize inside the bracket.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "registration/kefOptimizer.h"

namespace {

constexpr double kGoldenRatio = 1.618034;
// 1 - 1/golden ratio: the golden-section step of Brent's method.
constexpr double kGoldenSection = 0.3819660;
constexpr int kMaximumBrentSteps = 100;
constexpr double kAbsoluteTolerance = 1e-5;

// to + golden ratio x (to - from): the difference in single precision, the
// product and the sum in double, rounded to single.
inline float goldenExtension(float from, float to) {
  return static_cast<float>(static_cast<double>(to) + kGoldenRatio * static_cast<double>(to - from));
}

inline double signOf(float v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

}  // namespace

void kefOptimizer::bracketMinimum(optParams& p) {
  p.fa = lineFunction(p.ax);
  p.fb = lineFunction(p.bx);
  if (p.fb > p.fa) {
    std::swap(p.ax, p.bx);
    std::swap(p.fa, p.fb);
  }
  p.cx = goldenExtension(p.ax, p.bx);
  p.fc = lineFunction(p.cx);
  while (p.fb > p.fc) {
    // Parabola through the three points; a vanishing denominator gives an
    // infinite or undefined point, which fails every interval test below.
    const float r = (p.bx - p.ax) * (p.fb - p.fc);
    const float q = (p.bx - p.cx) * (p.fb - p.fa);
    const float qr = q - r;
    const double s = std::fabs(qr) < 1e-20f ? 1e-20 * signOf(qr) : static_cast<double>(qr);
    const float numerator = (p.bx - p.cx) * q - (p.bx - p.ax) * r;
    float u = static_cast<float>(static_cast<double>(p.bx) - static_cast<double>(numerator) / (2.0 * s));
    const float ulim = static_cast<float>(static_cast<double>(p.bx) +
                                          100.0 * (static_cast<double>(p.cx) - static_cast<double>(p.bx)));
    float fu;
    if ((p.bx - u) * (u - p.cx) > 0) {
      fu = lineFunction(u);
      if (fu < p.fc) {
        p.ax = p.bx;
        p.bx = u;
        p.fa = p.fb;
        p.fb = fu;
        return;
      }
      if (fu > p.fb) {
        p.cx = u;
        p.fc = fu;
        return;
      }
      u = goldenExtension(p.bx, p.cx);
      fu = lineFunction(u);
    } else if ((p.cx - u) * (u - ulim) > 0) {
      fu = lineFunction(u);
      if (fu < p.fc) {
        p.bx = p.cx;
        p.cx = u;
        u = goldenExtension(p.bx, u);
        p.fb = p.fc;
        p.fc = fu;
        fu = lineFunction(u);
      }
    } else if ((ulim - p.cx) * (u - ulim) >= 0) {
      u = ulim;
      fu = lineFunction(u);
    } else {
      u = goldenExtension(p.bx, p.cx);
      fu = lineFunction(u);
    }
    p.ax = p.bx;
    p.bx = p.cx;
    p.cx = u;
    p.fa = p.fb;
    p.fb = p.fc;
    p.fc = fu;
  }
}

// Brent's minimization: parabolic steps through the best three points, a
// golden-section step whenever the parabola is not trusted, inside [a, b].
// It starts from the bracket's middle (x) and its two ends (w, v), so the
// bracketing's three values are reused and the first step may already be
// parabolic. x moves only to a strictly lower value, so the result is never
// above fb and a tie keeps the bracket's point. Stops when both ends of the
// bracket lie within 2 (tolerance |x| + 1e-5) of x, or after 100 steps.
float kefOptimizer::minimizeGivenBounds(optParams& p, float tolerance) {
  double a = std::min(p.ax, p.cx);
  double b = std::max(p.ax, p.cx);
  float x = p.bx, fx = p.fb;
  if (p.fa == p.fb && p.fb == p.fc) {
    // A line on which the bracket saw no change: nothing to refine.
    p.xmin = x;
    return fx;
  }
  float w = p.ax, fw = p.fa, v = p.cx, fv = p.fc;
  if (fv < fw) {
    std::swap(w, v);
    std::swap(fw, fv);
  }
  // The last two steps taken as the bracket's width: the first two steps may
  // be parabolic.
  double e = b - a;
  double d = b - a;
  for (int step = 0; step < kMaximumBrentSteps; step++) {
    const double middle = 0.5 * (a + b);
    const double tol1 = tolerance * std::fabs(static_cast<double>(x)) + kAbsoluteTolerance;
    const double tol2 = 2.0 * tol1;
    if (std::fabs(x - middle) <= tol2 - 0.5 * (b - a)) break;
    bool parabolic = false;
    if (std::fabs(e) > tol1) {
      const double r = (static_cast<double>(x) - w) * (static_cast<double>(fx) - fv);
      double q = (static_cast<double>(x) - v) * (static_cast<double>(fx) - fw);
      double pp = (static_cast<double>(x) - v) * q - (static_cast<double>(x) - w) * r;
      q = 2.0 * (q - r);
      if (q > 0) pp = -pp;
      q = std::fabs(q);
      const double previous = e;
      // Trusted only when it lands inside the bracket and moves less than
      // half the step before last (a NaN from an infinite value fails too).
      if (std::fabs(pp) < std::fabs(0.5 * q * previous) && pp > q * (a - x) && pp < q * (b - x)) {
        e = d;
        d = pp / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = middle >= x ? tol1 : -tol1;
        parabolic = true;
      }
    }
    if (!parabolic) {
      e = x >= middle ? a - x : b - x;
      d = kGoldenSection * e;
    }
    const double target = std::fabs(d) >= tol1 ? x + d : x + (d >= 0 ? tol1 : -tol1);
    float u = static_cast<float>(target);
    // Below the float spacing at x the step still has to leave x.
    if (u == x) u = std::nextafter(x, target > x ? std::numeric_limits<float>::infinity()
                                                 : -std::numeric_limits<float>::infinity());
    const float fu = lineFunction(u);
    if (fu < fx) {
      if (u >= x)
        a = x;
      else
        b = x;
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x)
        a = u;
      else
        b = u;
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }
  }
  p.xmin = x;
  return fx;
}

float kefOptimizer::lineMinimization(std::vector<float>& params, const std::vector<float>& lineDirection,
                                     int iteration, float tolerance, std::string name) {
  if (name.empty()) name = "Some";
  const size_t n = params.size();
  // The methods size these already; a direct call gets them sized here.
  startParameters.resize(n);
  direction.resize(n);
  trialParameters.resize(n);
  for (size_t i = 0; i < n; i++) {
    startParameters[i] = params[i];
    direction[i] = i < lineDirection.size() ? lineDirection[i] : 0.0f;
  }
  optParams p;
  p.ax = 0;
  p.bx = 1;
  p.cx = 1;
  bracketMinimum(p);
  const float v = minimizeGivenBounds(p, tolerance);
  bool finite = true;
  for (size_t i = 0; i < n; i++) finite = finite && std::isfinite(direction[i] * p.xmin + params[i]);
  if (finite)
    for (size_t i = 0; i < n; i++) params[i] = direction[i] * p.xmin + params[i];
  if (iteration >= 0) generateOutput(name, "Lmin", params, v, iteration);
  return v;
}
