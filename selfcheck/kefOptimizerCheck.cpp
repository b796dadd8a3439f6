/*
 * Runs slow climb, gradient descent and conjugate gradient in turn, each on a fresh function and
 * optimizer, and judges each by the squared distance between the parameters it leaves behind and
 * the known minimum.
 */
#include "selfcheck/kefOptimizerCheck.h"

#include <iostream>
#include <vector>

#include "registration/kefOptimizer.h"
#include "selfcheck/kefTestOptimizable.h"

int kefOptimizerCheck::run(int numparams) {
  if (numparams < 1) {
    std::cerr << "test_optimizer: needs at least one parameter, got " << numparams << std::endl;
    return 1;
  }
  int failures = 0;
  for (int mode = 0; mode <= 2; mode++) {
    kefTestOptimizable function;
    kefOptimizer optimizer(&function, "optimizer");
    // Made anew in every pass because the optimizer works on params in place: each method starts
    // from the same point, not from where the last one stopped.
    std::vector<float> params(numparams, 0.0f), target(numparams, 0.0f);
    params[0] = 15.0f;
    if (numparams > 1) params[1] = 5.0f;
    target[0] = 9.0f;
    const bool two = numparams == 2;

    std::cout << std::endl << "________________ mode=" << mode << " pos=" << params[0] << ", ";
    if (two) std::cout << params[1];
    std::cout << std::endl;
    if (mode == 0)
      optimizer.computeSlowClimb(params, 0.5f, 25);
    else if (mode == 1)
      optimizer.computeGradientDescent(params, 25, 0.01f);
    else
      optimizer.computeConjugateGradient(params, 25, 0.01f);

    float diff2 = 0.0f;
    for (int i = 0; i < numparams; i++) {
      const float d = params[i] - target[i];
      diff2 += d * d;
    }
    // The limit is on the squared distance: ending at x0 = 9.3 gives 0.09 and passes, 9.4 gives
    // 0.16 and misses.
    const bool missed = static_cast<double>(diff2) > 0.1;
    if (missed) failures++;
    std::cout << "\t\t Final " << params[0];
    if (two) std::cout << ", " << params[1];
    std::cout << ". Diff2=" << diff2 << " numfail=" << failures << std::endl;
    if (missed) break;
  }
  return failures;
}
