/*
 * Default handling of progress text: each line goes to standard output and is flushed at once.
 */
#include "registration/kefOptimizableAlgorithm.h"

#include <iostream>

void kefOptimizableAlgorithm::generateFeedback(const std::string& line) {
  if (debug) std::cout << line << std::endl;
}
