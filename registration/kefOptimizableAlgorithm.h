// What the optimizer minimizes: a function of a vector of float parameters,
// its gradient, progress feedback and the current step size. The
// registrations, the displacement-field fitter and the optimizer self-check
// implement it.
#ifndef KEF_OPTIMIZABLE_ALGORITHM_H
#define KEF_OPTIMIZABLE_ALGORITHM_H

#include <string>
#include <vector>

#include "core/kefObject.h"

class kefOptimizableAlgorithm : public kefObject {
 public:
  explicit kefOptimizableAlgorithm(const std::string& name) : kefObject(name) {}

  // The value at params (smaller is better). It may change the
  // implementation's state; the optimizer never assumes it is cached.
  virtual float computeValue(std::vector<float>& params) = 0;
  // Writes one value per parameter into gradient (sized by the optimizer)
  // and returns a magnitude, as a rule the norm it normalized by. The
  // gradient may point uphill: the line search finds the downhill side.
  virtual float computeGradient(std::vector<float>& params, std::vector<float>& gradient) = 0;
  // Called first in every iteration (0 before the first evaluation).
  virtual void beginIteration(std::vector<float>& params, int iteration) {}
  // Progress lines of the optimizer arrive here; printed while debug is set.
  virtual void generateFeedback(const std::string& line);
  virtual float getCurrentStepSize() { return -1.0f; }

  int getDebug() const { return debug; }
  void setDebug(int value) { debug = value; }

 protected:
  int debug = 1;
};

#endif
