// The optimizer's frame: work vectors, counters, progress lines and the
// evaluation along a line.
#include "registration/kefOptimizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/kefClassicNumbers.h"

kefOptimizer::kefOptimizer(kefOptimizableAlgorithm* optimized, const std::string& object_name)
    : kefObject(object_name), algorithm(optimized) {
  class_name = "kefOptimizer";
}

void kefOptimizer::resetStatistics() {
  nfunc = 0;
  ngrad = 0;
}

void kefOptimizer::allocateTempArrays(unsigned int n) {
  std::vector<float>* work[] = {&startParameters, &direction, &trialParameters, &gradient};
  if (n == numParameters) {
    // A slow climb records its count without sizing the vectors.
    for (std::vector<float>* v : work)
      if (v->size() < n) v->assign(n, 0.0f);
    // The counters survive here, so runs with an unchanged parameter count add up in the
    // statistics line.
    return;
  }
  for (std::vector<float>* v : work) v->assign(n, 0.0f);
  resetStatistics();
  numParameters = n;
}

namespace {

// A NaN would make every comparison false, and minus infinity would win them all; as plus infinity
// both simply lose.
inline float worstIfNotFinite(float v) {
  return std::isfinite(v) ? v : std::numeric_limits<float>::infinity();
}

}  // namespace

float kefOptimizer::evaluate(std::vector<float>& params) {
  nfunc++;
  return worstIfNotFinite(algorithm->computeValue(params));
}

// The returned norm and the entries are not filtered as values are; the methods check them with
// usableGradient before they follow the gradient.
float kefOptimizer::evaluateGradient(std::vector<float>& params, std::vector<float>& result) {
  ngrad++;
  return algorithm->computeGradient(params, result);
}

void kefOptimizer::generateOutput(const std::string& name, const std::string& label,
                                  const std::vector<float>& params, float value, int iteration) {
  std::ostringstream line = kefClassicNumbers::classicStream();
  line.precision(5);
  line << "~~~~ " << name << ":" << label << " " << iteration << " " << std::fixed;
  // The count the work vectors were sized for, never beyond the vector given.
  const size_t n = std::min<size_t>(numParameters, params.size());
  if (numParameters <= 12) {
    line << ": (";
    for (size_t i = 0; i < n; i++) line << params[i] << " ";
    line << " ) " << value;
  } else {
    // Long vectors are summarized. Absolute values are averaged so that opposite signs don't
    // cancel: twelve zeros and one -2.6 give the range -2.60000:0.00000 and meanabs 0.20000.
    float lowest = n > 0 ? params[0] : 0.0f, highest = lowest, sumAbs = 0.0f;
    for (size_t i = 0; i < n; i++) {
      lowest = std::min(lowest, params[i]);
      highest = std::max(highest, params[i]);
      sumAbs += std::fabs(params[i]);
    }
    line << numParameters << ":" << "( range=" << lowest << ":" << highest
         << ", meanabs=" << sumAbs / static_cast<float>(numParameters) << " ) " << value;
  }
  algorithm->generateFeedback(line.str());
}

// Calls the algorithm directly instead of through evaluate(), so a NaN or infinite value is
// printed as it is. The call counts itself in Nfunc.
void kefOptimizer::generateStatistics(const std::string& name, std::vector<float>& params) {
  nfunc++;
  const float v = algorithm->computeValue(params);
  std::ostringstream line = kefClassicNumbers::classicStream();
  line.precision(5);
  line << std::fixed << "~~~~ " << name << " Stats: Nfunc=" << nfunc << ", Ngrad=" << ngrad << ", v=" << v;
  algorithm->generateFeedback(line.str());
}

// Relies on startParameters and direction being filled to the length of trialParameters, as
// lineMinimization does before the search. Each call overwrites trialParameters and leaves the
// other two alone. With start 2, direction -0.5 and x = 3 the trial value is 0.5.
float kefOptimizer::lineFunction(float x) {
  const size_t n = trialParameters.size();
  bool finite = std::isfinite(x);
  for (size_t i = 0; i < n; i++) {
    trialParameters[i] = direction[i] * x + startParameters[i];
    finite = finite && std::isfinite(trialParameters[i]);
  }
  // A point beyond the float range is worse than any other and is not handed
  // to the algorithm.
  if (!finite) return std::numeric_limits<float>::infinity();
  // Only points that get this far are counted in nfunc.
  return evaluate(trialParameters);
}
