/*
 * Compares a natural logarithm with NumPy's and checks its special arguments. The sample arguments
 * go to a Python script as text, and its results come back as hexadecimal doubles in the same
 * order, so each pairs with its argument by position. Distances are counted in units in the last
 * place.
 */
#include "core/kefPortableMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "common/kefTestUtil.h"

namespace {

// Neighbouring doubles of one sign have bit patterns that differ by 1, so subtracting two patterns
// counts the steps between them. This does not hold across zero.
int64_t orderedBits(double v) {
  int64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Counts of histograms (integers), the totals, values near 1 where the
// reduction matters most, and doubles from every binade, subnormals
// included.
std::vector<double> sampleArguments() {
  std::vector<double> xs;
  for (int i = 1; i <= 3000; i++) xs.push_back(i);
  for (int e = -1074; e <= 1023; e += 7)
    for (double m : {1.0, 0.70710678118654746, 0.70710678118654757, 1.4142135623730949, 1.999999999})
      if (m * std::ldexp(1.0, e) > 0) xs.push_back(m * std::ldexp(1.0, e));
  std::mt19937_64 random(7);
  // Stays within 0.001 of 1. The remainder becomes a double before the subtraction, so it cannot
  // wrap around below zero.
  for (int i = 0; i < 1500; i++) xs.push_back(1.0 + (static_cast<double>(random() % 2000001) - 1e6) * 1e-9);
  for (int i = 0; i < 1500; i++) {
    // The mask clears the sign and the lowest exponent bit, which rules out infinities and NaNs.
    uint64_t bits = random() & 0x7fefffffffffffffULL;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (x > 0) xs.push_back(x);
  }
  for (double x : {4.9e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.7071067811865476,
                   1.4142135623730951, 2147483648.0, 9007199254740993.0})
    xs.push_back(x);
  return xs;
}

TEST(kefPortableMathTest, LogIsWithinOneUlpOfNumpy) {
  QV_REQUIRE_PYTHON();
  const std::vector<double> xs = sampleArguments();
  std::ostringstream script;
  script << "import numpy as np\nx = np.array(" << kefTest::pyList(xs) << ", dtype=np.float64)\n"
         << "for v in np.log(x): print(v.hex())\n";
  std::istringstream lines(kefTest::runPython(script.str()));
  std::string hex;
  size_t k = 0;
  int64_t worst = 0;
  while (lines >> hex && k < xs.size()) {
    const double reference = std::strtod(hex.c_str(), nullptr);
    const int64_t ulps = std::llabs(orderedBits(kefPortableMath::log(xs[k])) - orderedBits(reference));
    if (ulps > worst) worst = ulps;
    EXPECT_LE(ulps, 1) << "log(" << xs[k] << ")";
    k++;
  }
  // The loop also ends when the script prints too little, so this catches missing results.
  EXPECT_EQ(k, xs.size());
  RecordProperty("worst_ulps", static_cast<int>(worst));
}

TEST(kefPortableMathTest, SpecialArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(kefPortableMath::log(0.0), -inf);
  EXPECT_EQ(kefPortableMath::log(-0.0), -inf);
  EXPECT_EQ(kefPortableMath::log(inf), inf);
  EXPECT_TRUE(std::isnan(kefPortableMath::log(-1.0)));
  EXPECT_TRUE(std::isnan(kefPortableMath::log(-inf)));
  EXPECT_TRUE(std::isnan(kefPortableMath::log(std::numeric_limits<double>::quiet_NaN())));
  // Exact where the entropies rely on it: a count of 1 adds nothing.
  EXPECT_EQ(kefPortableMath::log(1.0), 0.0);
}

}  // namespace
