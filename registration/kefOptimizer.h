// The minimizer shared by every registration: a coordinate search with a
// fixed step (slow climb), gradient descent and Polak-Ribiere conjugate
// gradient, the last two built on one line search (a golden-ratio bracket,
// then Brent's minimization inside it). It works on one algorithm that it
// does not own, keeps its work vectors across runs and counts evaluations.
//
// Non-finite values count as worse than any finite one, and a gradient with
// a non-finite norm or entry ends a method where it stands, so a NaN of the
// algorithm never reaches the parameters.
#ifndef KEF_OPTIMIZER_H
#define KEF_OPTIMIZER_H

#include <string>
#include <vector>

#include "core/kefObject.h"
#include "registration/kefOptimizableAlgorithm.h"

class kefOptimizer : public kefObject {
 public:
  // Line coordinates of a bracket (ax, bx, cx), their values, and the result
  // of the bounded search.
  struct optParams {
    float ax = 0, bx = 0, cx = 0;
    float fa = 0, fb = 0, fc = 0;
    float xmin = 0;
  };

  // The algorithm must outlive the optimizer.
  kefOptimizer(kefOptimizableAlgorithm* algorithm, const std::string& name);

  void resetStatistics();
  // Sizes the four work vectors to n zeros and resets the counters when n
  // changes; with the same n it keeps contents and counters, but still sizes
  // (with zeros) a vector left shorter than n by a slow climb.
  void allocateTempArrays(unsigned int n);
  void generateOutput(const std::string& name, const std::string& label, const std::vector<float>& params,
                      float value, int iteration);
  void generateStatistics(const std::string& name, std::vector<float>& params);
  // The value at startParameters + x * direction.
  float lineFunction(float x);

  // From ax and bx, finds ax, bx, cx with fb <= fa and fb < fc (or stops at
  // the first improvement).
  void bracketMinimum(optParams& p);
  // Brent's minimization inside the bracket, reusing its three values;
  // sets xmin and returns the value there, never above fb.
  float minimizeGivenBounds(optParams& p, float tolerance);
  // Moves params to the line minimum along direction; a negative iteration
  // suppresses the progress line.
  float lineMinimization(std::vector<float>& params, const std::vector<float>& direction, int iteration,
                         float tolerance, std::string name);

  float computeGradientDescent(std::vector<float>& params, int iterations, float tolerance);
  float computeSlowClimb(std::vector<float>& params, float step, int iterations);
  float computeConjugateGradient(std::vector<float>& params, int iterations, float tolerance);

  int getNumberOfFunctionEvaluations() const { return nfunc; }
  int getNumberOfGradientEvaluations() const { return ngrad; }
  unsigned int getNumberOfParameters() const { return numParameters; }

 protected:
  // Every evaluation of the algorithm goes through these two, which count.
  float evaluate(std::vector<float>& params);
  float evaluateGradient(std::vector<float>& params, std::vector<float>& result);

  std::vector<float> startParameters;
  std::vector<float> direction;
  std::vector<float> trialParameters;
  std::vector<float> gradient;
  unsigned int numParameters = 0;
  int nfunc = 0;
  int ngrad = 0;
  kefOptimizableAlgorithm* algorithm;
};

#endif
