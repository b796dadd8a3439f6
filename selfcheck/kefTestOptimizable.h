// The optimizer self-check's function: a paraboloid with its minimum at
// x0 = 9, x1 = 0 ((x0 - 9)^2 + x1^2 with exactly two parameters, (x0 - 9)^2
// otherwise, whatever the other entries are), with a gradient normalized to
// a length just below 1.
#ifndef KEF_TEST_OPTIMIZABLE_H
#define KEF_TEST_OPTIMIZABLE_H

#include <vector>

#include "registration/kefOptimizableAlgorithm.h"

class kefTestOptimizable : public kefOptimizableAlgorithm {
 public:
  kefTestOptimizable() : kefOptimizableAlgorithm("test") {}

  float computeValue(std::vector<float>& x) override;
  float computeGradient(std::vector<float>& x, std::vector<float>& g) override;
};

#endif
