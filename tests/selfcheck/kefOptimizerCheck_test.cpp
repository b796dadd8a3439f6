// The optimizer self-check and its test function.
#include "selfcheck/kefOptimizerCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "selfcheck/kefTestOptimizable.h"

namespace {

// Matches are counted without overlap because the search resumes after the whole of `part`. `part`
// must not be empty, or the position would never advance.
int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}

TEST(kefOptimizerCheckTest, ResultPerParameterCount) {
  // `modesRun` counts the mode headings in the output. One and two parameters go through three
  // modes and return 0; three parameters return 1 after the first mode alone.
  struct Case {
    int numparams, result, modesRun;
  } cases[] = {{1, 0, 3}, {2, 0, 3}, {3, 1, 1}};
  for (const Case& c : cases) {
    int result = -1;
    const kefTest::Output out = kefTest::capture([&] { result = kefOptimizerCheck::run(c.numparams); });
    EXPECT_EQ(result, c.result) << c.numparams;
    EXPECT_EQ(occurrences(out.out, "________________ mode="), c.modesRun) << c.numparams;
    EXPECT_EQ(out.err, "");
  }
}

TEST(kefOptimizerCheckTest, TwoParametersPrintTheirProgress) {
  // The printed values follow from (x0 - 9)^2 + x1^2: the start (15, 5) gives 36 + 25 = 61, and
  // one step of 0.5 along x0 gives 5.5^2 + 25 = 55.25. Position 0 is required because nothing may
  // be printed before this text.
  const kefTest::Output out = kefTest::capture([] { kefOptimizerCheck::run(2); });
  EXPECT_EQ(out.out.find("\n________________ mode=0 pos=15, 5\n~~~~ SC 0.5:Beginning 0 : (15.00000 5.00000  ) "
                         "61.00000\n~~~~ \t SC 0.5:It 1 : (14.50000 5.00000  ) 55.25000\n"),
            0u)
      << out.out;
  EXPECT_NE(out.out.find("\t\t Final 9, 0. Diff2=0 numfail=0\n"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("________________ mode=2 pos=15, 5\n"), std::string::npos);
  EXPECT_EQ(occurrences(out.out, " numfail=0\n"), 3);
}

TEST(kefOptimizerCheckTest, ThreeParametersStopAfterTheSlowClimb) {
  const kefTest::Output out = kefTest::capture([] { kefOptimizerCheck::run(3); });
  EXPECT_NE(out.out.find("________________ mode=0 pos=15, \n"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("\t\t Final 9. Diff2=25 numfail=1\n"), std::string::npos) << out.out;
}

TEST(kefOptimizerCheckTest, NoParametersEvaluateNothing) {
  // Zero and negative counts share one refusal: result 1, nothing on standard output and a single
  // line on standard error.
  for (int n : {0, -1}) {
    int result = -1;
    const kefTest::Output out = kefTest::capture([&] { result = kefOptimizerCheck::run(n); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
  }
}

TEST(kefOptimizerCheckTest, TestFunctionValuesAndGradients) {
  struct Case {
    std::vector<float> x;
    float value;
    std::vector<float> gradient;
    float magnitude;
  } cases[] = {
      {{15, 5}, 61, {12 / (std::sqrt(244.0f) + 1e-5f), 10 / (std::sqrt(244.0f) + 1e-5f)}, std::sqrt(244.0f) + 1e-5f},
      {{9, 0}, 0, {0, 0}, 1e-5f},
      {{15}, 36, {12 / (12.0f + 1e-5f)}, 12.0f + 1e-5f},
      {{9}, 0, {0}, 1e-5f},
      // Three parameters: x1 is ignored and its gradient left alone.
      {{15, 5, 7}, 36, {12 / (12.0f + 1e-5f), -3, -3}, 12.0f + 1e-5f},
  };
  for (const Case& c : cases) {
    kefTestOptimizable f;
    // The gradient is prefilled with -3 so that elements the function leaves alone can be told
    // from ones it sets to 0.
    std::vector<float> x = c.x, g(c.x.size(), -3.0f);
    EXPECT_EQ(f.computeValue(x), c.value);
    EXPECT_FLOAT_EQ(f.computeGradient(x, g), c.magnitude);
    for (size_t i = 0; i < g.size(); i++) EXPECT_FLOAT_EQ(g[i], c.gradient[i]) << i;
  }
  EXPECT_EQ(kefTestOptimizable().getCurrentStepSize(), -1.0f);
  EXPECT_EQ(kefTestOptimizable().getName(), "test");
}

}  // namespace
