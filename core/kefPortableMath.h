// Elementary functions that give the same bits in every build. The C
// libraries of the three deliverables (glibc, mingw's msvcrt, emscripten's
// musl) round `log` differently in the last place; an entropy summed over
// a histogram carries that difference into every similarity value a host
// compares between builds, so the entropies use this one instead.
#ifndef KEF_PORTABLE_MATH_H
#define KEF_PORTABLE_MATH_H

class kefPortableMath {
 public:
  kefPortableMath() = delete;

  // Natural logarithm within one unit in the last place, from IEEE double
  // arithmetic alone: -infinity for 0 (either sign), NaN for a negative
  // number or NaN, +infinity for +infinity; subnormals are handled.
  static double log(double x);
};

#endif
