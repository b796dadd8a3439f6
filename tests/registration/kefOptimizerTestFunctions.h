// Optimizable functions for the optimizer tests: a value and an optional
// analytic gradient (normalized to unit length, as the registrations
// deliver it), with a record of every call and every progress line.
#ifndef KEF_OPTIMIZER_TEST_FUNCTIONS_H
#define KEF_OPTIMIZER_TEST_FUNCTIONS_H

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "registration/kefOptimizableAlgorithm.h"

namespace kefOptimizerTest {

using Values = std::function<double(const std::vector<double>&)>;
using Gradients = std::function<std::vector<double>(const std::vector<double>&)>;

// The optimizer under test drives this through the overrides, while the tests read the public
// counters and records afterwards. Parameters arrive as float and are widened, so the functions
// themselves work in double.
class Function : public kefOptimizableAlgorithm {
 public:
  Function(Values v, Gradients g = nullptr) : kefOptimizableAlgorithm("function"), value(v), gradientOf(g) {}

  float computeValue(std::vector<float>& params) override {
    values++;
    for (float p : params) sawNonFinite = sawNonFinite || !std::isfinite(p);
    return static_cast<float>(value(std::vector<double>(params.begin(), params.end())));
  }

  // Needs a Function built with a gradient: calling the empty default throws
  // std::bad_function_call. The return value is the length before normalization, so (6, 8) gives g
  // = (0.6, 0.8) and returns 10.
  float computeGradient(std::vector<float>& params, std::vector<float>& g) override {
    gradients++;
    const std::vector<double> d = gradientOf(std::vector<double>(params.begin(), params.end()));
    double norm = 0;
    for (double v : d) norm += v * v;
    norm = std::sqrt(norm);
    // A zero or NaN norm fails norm > 0, so such components pass through undivided and a NaN
    // gradient reaches the optimizer as NaN.
    for (size_t i = 0; i < d.size() && i < g.size(); i++)
      g[i] = static_cast<float>(normalize && norm > 0 ? d[i] / norm : d[i]);
    return static_cast<float>(norm);
  }

  void beginIteration(std::vector<float>& params, int iteration) override { iterations.push_back(iteration); }

  void generateFeedback(const std::string& line) override {
    if (debug) lines.push_back(line);
  }

  float getCurrentStepSize() override { return stepSize; }

  Values value;
  Gradients gradientOf;
  bool normalize = true;
  float stepSize = -1.0f;
  int values = 0, gradients = 0;
  bool sawNonFinite = false;
  std::vector<int> iterations;
  std::vector<std::string> lines;
};

inline double rosenbrock(const std::vector<double>& p) {
  return 100.0 * std::pow(p[1] - p[0] * p[0], 2) + std::pow(1.0 - p[0], 2);
}

inline std::vector<double> rosenbrockGradient(const std::vector<double>& p) {
  // Both terms vanish at the minimum (1, 1). At (-1.2, 1) the inner difference is -0.44, which
  // gives (-215.6, -88).
  return {-400.0 * p[0] * (p[1] - p[0] * p[0]) - 2.0 * (1.0 - p[0]), 200.0 * (p[1] - p[0] * p[0])};
}

}  // namespace kefOptimizerTest

#endif
