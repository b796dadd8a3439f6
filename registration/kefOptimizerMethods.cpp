// The three optimization methods. Each follows one calling order that the
// algorithms rely on: beginIteration(params, 0), the starting value, then
// per iteration k beginIteration(params, k) before anything else, and at the
// end generateStatistics, whose evaluation at the final parameters is the
// last call into the algorithm.
#include <cmath>
#include <sstream>

#include "core/kefClassicNumbers.h"
#include "registration/kefOptimizer.h"

namespace {

// A gradient the methods may follow: finite norm and entries.
bool usableGradient(float norm, const std::vector<float>& g) {
  if (!std::isfinite(norm)) return false;
  for (float v : g)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

float kefOptimizer::computeGradientDescent(std::vector<float>& params, int iterations, float tolerance) {
  allocateTempArrays(static_cast<unsigned int>(params.size()));
  algorithm->beginIteration(params, 0);
  float v = evaluate(params);
  generateOutput("GD", "Beginning", params, v, 0);
  const bool usable = usableGradient(evaluateGradient(params, gradient), gradient);
  float result = v;
  int last = 1;
  if (!usable) {
    last = 0;
  } else if (iterations >= 2) {
    last = iterations;
    for (int k = 1; k < iterations; k++) {
      algorithm->beginIteration(params, k);
      // Along the gradient itself: the bracketing turns downhill.
      const float w = lineMinimization(params, gradient, k, tolerance, "\t GD");
      result = w;
      if (std::fabs(w - v) < tolerance) {
        last = k;
        break;
      }
      v = evaluate(params);
      if (!usableGradient(evaluateGradient(params, gradient), gradient)) {
        result = v;
        last = k;
        break;
      }
    }
  }
  generateOutput("\t GD", "Done", params, result, last);
  generateStatistics("\t GD", params);
  return result;
}

float kefOptimizer::computeSlowClimb(std::vector<float>& params, float step, int iterations) {
  // Only the count is recorded: the slow climb uses no work vector.
  numParameters = static_cast<unsigned int>(params.size());
  algorithm->beginIteration(params, 0);
  float best = evaluate(params);
  std::ostringstream first = kefClassicNumbers::classicStream(), later = kefClassicNumbers::classicStream();
  first << "SC " << step;
  later << "\t SC " << step;
  generateOutput(first.str(), "Beginning", params, best, 0);
  if (iterations > 0) {
    int k = 1, reached = 0;
    do {
      algorithm->beginIteration(params, k);
      // One sweep: both neighbours of every parameter; the best single move
      // wins, a plus step before an equal minus step, a lower index before
      // an equal later one.
      float sweepBest = best;
      size_t chosen = 0;
      float chosenStep = 0.0f;
      for (size_t i = 0; i < params.size(); i++) {
        const float x = params[i];
        params[i] = x + step;
        const float up = evaluate(params);
        params[i] = x - step;
        const float down = evaluate(params);
        params[i] = x;
        if (up < sweepBest) {
          chosen = i;
          chosenStep = step;
        }
        if (down < std::fmin(up, sweepBest)) {
          chosen = i;
          chosenStep = -step;
        }
        if (up < sweepBest) sweepBest = up;
        if (down < sweepBest) sweepBest = down;
      }
      if (sweepBest < best) {
        params[chosen] = params[chosen] + chosenStep;
        best = sweepBest;
        reached = k;
      } else {
        reached = iterations + 1;
      }
      generateOutput(later.str(), "It", params, best, reached);
      k = reached + 1;
    } while (reached < iterations);
  }
  generateStatistics(later.str(), params);
  return best;
}

float kefOptimizer::computeConjugateGradient(std::vector<float>& params, int iterations, float tolerance) {
  const size_t n = params.size();
  allocateTempArrays(static_cast<unsigned int>(n));
  std::ostringstream start = kefClassicNumbers::classicStream();
  start << "CG: Beginning (it=" << iterations << "), tol=" << tolerance
        << ", stepsize=" << algorithm->getCurrentStepSize();
  algorithm->beginIteration(params, 0);
  float fp = evaluate(params);
  generateOutput(start.str(), "\n~~~~ \t CG:Init", params, fp, 0);

  std::vector<float>& xi = gradient;
  const float norm = evaluateGradient(params, xi);
  if (!usableGradient(norm, xi) || norm < tolerance) {
    std::ostringstream line = kefClassicNumbers::classicStream();
    line << "\t\t norm " << norm << " tolerance " << tolerance << "\n";
    algorithm->generateFeedback(line.str());
    generateOutput("\t CG", "Done", params, fp, 0);
    generateStatistics("\t CG", params);
    return fp;
  }

  std::vector<float> g(n), h(n);
  for (size_t j = 0; j < n; j++) {
    g[j] = -xi[j];
    h[j] = g[j];
    xi[j] = g[j];
  }
  float result = fp;
  int last = iterations <= 0 ? 1 : iterations + 1;
  for (int k = 1; k <= iterations; k++) {
    algorithm->beginIteration(params, k);
    const float fret = lineMinimization(params, xi, k, tolerance, "\t CG");
    if (std::fabs(fp - fret) <= tolerance) {
      result = fp;
      last = k + 1;
      break;
    }
    fp = evaluate(params);
    result = fp;
    if (!usableGradient(evaluateGradient(params, xi), xi)) {
      last = k + 1;
      break;
    }
    float gg = 0.0f, dgg = 0.0f;
    for (size_t j = 0; j < n; j++) {
      gg += g[j] * g[j];
      dgg += (xi[j] + g[j]) * xi[j];
    }
    if (static_cast<double>(gg) <= 0.000001) {
      last = k + 1;
      break;
    }
    const float gamma = dgg / gg;  // Polak-Ribiere
    for (size_t j = 0; j < n; j++) {
      g[j] = -xi[j];
      h[j] = h[j] * gamma - xi[j];
      xi[j] = h[j];
    }
  }
  generateOutput("\t CG", "Done", params, result, last);
  generateStatistics("\t CG", params);
  return result;
}
