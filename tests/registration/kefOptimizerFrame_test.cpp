// The optimizer's frame: progress lines, work vectors and counters, the
// feedback switch, the evaluation along a line.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "registration/kefOptimizer.h"
#include "registration/kefOptimizerTestFunctions.h"
#include "selfcheck/kefTestOptimizable.h"

namespace {

using kefOptimizerTest::Function;
using Vec = std::vector<double>;

// Pins down what the optimizer reports and counts around its algorithms. Most tests hand it a
// small function object that records the progress lines, which are then compared as exact text, so
// any change in spacing or digits fails. Others record the points evaluated or capture printed
// output. Work vectors are sized before a line is formatted or evaluated directly.
std::vector<float> ramp(int n, float first) {
  std::vector<float> v;
  for (int i = 0; i < n; i++) v.push_back(first + static_cast<float>(i));
  return v;
}

// Twelve parameters are still listed one by one, while thirteen are reduced to their count, range
// and mean absolute value. For the ramp from -1 to 18 the absolute values sum to 1 + 171 = 172,
// and 172 / 20 gives the 8.60000 expected.
TEST(kefOptimizerFrameTest, ProgressLines) {
  struct Case {
    std::string name, label;
    std::vector<float> params;
    float value;
    int iteration;
    std::string expected;
  } cases[] = {
      {"GD", "Beginning", {15, 5}, 61, 0, "~~~~ GD:Beginning 0 : (15.00000 5.00000  ) 61.00000"},
      {"\t CG", "Lmin", ramp(12, 1), 0.125f, 3,
       "~~~~ \t CG:Lmin 3 : (1.00000 2.00000 3.00000 4.00000 5.00000 6.00000 7.00000 8.00000 9.00000 10.00000 "
       "11.00000 12.00000  ) 0.12500"},
      {"\t CG", "Lmin", ramp(13, 1), 0.125f, 3, "~~~~ \t CG:Lmin 3 13:( range=1.00000:13.00000, meanabs=7.00000 ) 0.12500"},
      {"X", "It", ramp(20, -1), 2.5f, 7, "~~~~ X:It 7 20:( range=-1.00000:18.00000, meanabs=8.60000 ) 2.50000"},
  };
  for (const Case& c : cases) {
    Function f([](const Vec&) { return 0.0; });
    kefOptimizer optimizer(&f, "optimizer");
    optimizer.allocateTempArrays(static_cast<unsigned int>(c.params.size()));
    optimizer.generateOutput(c.name, c.label, c.params, c.value, c.iteration);
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0], c.expected);
  }
}

// A host running in a comma-decimal locale reads the same progress lines.
TEST(kefOptimizerFrameTest, ProgressLinesInACommaDecimalLocale) {
  try {
    // The locale constructor throws when the system lacks this locale, which skips the test
    // instead of failing it.
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  }
  Function f([](const Vec&) { return 0.0; });
  kefOptimizer optimizer(&f, "optimizer");
  std::vector<float> x = {15.0f, 5.0f};
  optimizer.computeSlowClimb(x, 0.5f, 0);
  // Restored before the assertions: a fatal one returns at once and would leave the comma locale
  // in force for later tests.
  std::locale::global(std::locale::classic());
  ASSERT_EQ(f.lines.size(), 2u);
  // The step size in the label and the numbers in the list must both keep the decimal point.
  EXPECT_EQ(f.lines[0], "~~~~ SC 0.5:Beginning 0 : (15.00000 5.00000  ) 0.00000");
  EXPECT_EQ(f.lines[1], "~~~~ \t SC 0.5 Stats: Nfunc=2, Ngrad=0, v=0.00000");
}

TEST(kefOptimizerFrameTest, WorkVectorsAndCounters) {
  std::vector<std::vector<double>> seen;
  Function f([&seen](const Vec& p) {
    seen.push_back(p);
    return 1.0;
  });
  kefOptimizer optimizer(&f, "optimizer");
  optimizer.allocateTempArrays(2);
  // lineFunction(0) evaluates the start of the line: zeros after sizing.
  optimizer.lineFunction(0.0f);
  EXPECT_EQ(optimizer.getNumberOfFunctionEvaluations(), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Vec{0, 0}));
  // The same count again keeps vectors and counters.
  optimizer.allocateTempArrays(2);
  EXPECT_EQ(optimizer.getNumberOfFunctionEvaluations(), 1);
  // A different count resizes the vectors and starts the counters again at zero.
  optimizer.allocateTempArrays(3);
  EXPECT_EQ(optimizer.getNumberOfFunctionEvaluations(), 0);
  EXPECT_EQ(optimizer.getNumberOfParameters(), 3u);
  optimizer.lineFunction(5.0f);
  // The position 5 along the line still gives the origin, which shows that the direction was
  // zeroed along with the start: 0 + 5 * 0 = 0.
  EXPECT_EQ(seen.back(), (Vec{0, 0, 0}));
  optimizer.allocateTempArrays(0);
  EXPECT_EQ(optimizer.getNumberOfParameters(), 0u);
  // The evaluation just above had raised the counter to 1, so this zero comes from the resizing to
  // no parameters.
  EXPECT_EQ(optimizer.getNumberOfFunctionEvaluations(), 0);
  optimizer.resetStatistics();
  EXPECT_EQ(optimizer.getNumberOfGradientEvaluations(), 0);
}

// With debug 0 nothing is printed, and the counters count all the same.
TEST(kefOptimizerFrameTest, FeedbackFollowsDebug) {
  for (int debug : {0, 1}) {
    kefTestOptimizable f;
    // The switch is set on the function being optimized, not on the optimizer.
    f.setDebug(debug);
    kefOptimizer optimizer(&f, "optimizer");
    // Created anew in each pass, so both settings start from the same point.
    std::vector<float> x = {15.0f, 5.0f};
    const kefTest::Output out = kefTest::capture([&] { optimizer.computeConjugateGradient(x, 25, 0.01f); });
    EXPECT_GT(optimizer.getNumberOfFunctionEvaluations(), 3);
    EXPECT_GT(optimizer.getNumberOfGradientEvaluations(), 0);
    if (debug) {
      // The default step size of an algorithm that has none is -1.
      EXPECT_EQ(out.out.find("~~~~ CG: Beginning (it=25), tol=0.01, stepsize=-1:\n~~~~ \t CG:Init 0 : (15.00000 "
                             "5.00000  ) 61.00000\n"),
                0u)
          << out.out;
      EXPECT_NE(out.out.find("~~~~ \t CG Stats: Nfunc="), std::string::npos);
    } else {
      EXPECT_EQ(out.out, "");
    }
  }
}

}  // namespace
