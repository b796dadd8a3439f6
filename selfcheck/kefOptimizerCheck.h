// The optimizer self-check: the three methods in turn on the paraboloid of
// kefTestOptimizable, started from (15, 5); returns the number of methods
// that missed its minimum (it stops at the first that does).
#ifndef KEF_OPTIMIZER_CHECK_H
#define KEF_OPTIMIZER_CHECK_H

class kefOptimizerCheck {
 public:
  kefOptimizerCheck() = delete;

  // numparams below 1 leaves nothing to start from: 1 after one line on
  // standard error, nothing evaluated.
  static int run(int numparams);
};

#endif
