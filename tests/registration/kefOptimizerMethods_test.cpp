// The three methods: minima against scipy.optimize.minimize(method='CG'),
// the documented runs, the stopping rules and the guards against values
// and gradients that are not finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "registration/kefOptimizer.h"
#include "registration/kefOptimizerTestFunctions.h"

namespace {

using kefOptimizerTest::Function;
using Vec = std::vector<double>;

double square(double v) { return v * v; }

// 0.5 (x - c)' A (x - c) with a fixed symmetric positive definite A.
const double kA[6][6] = {{6, 1, 0, 0.5, 0, 0}, {1, 5, 1, 0, 0, 0},   {0, 1, 4, 1, 0, 0.5},
                         {0.5, 0, 1, 3, 1, 0}, {0, 0, 0, 1, 2, 0.5}, {0, 0, 0.5, 0, 0.5, 1}};
const double kC[6] = {1, -2, 3, 0.5, -1, 2};

double bowl6(const Vec& x) {
  double f = 0;
  for (int i = 0; i < 6; i++)
    for (int j = 0; j < 6; j++) f += 0.5 * (x[i] - kC[i]) * kA[i][j] * (x[j] - kC[j]);
  return f;
}

Vec bowl6Gradient(const Vec& x) {
  Vec g(6, 0.0);
  for (int i = 0; i < 6; i++)
    for (int j = 0; j < 6; j++) g[i] += kA[i][j] * (x[j] - kC[j]);
  return g;
}

struct Problem {
  const char* name;
  kefOptimizerTest::Values f;
  kefOptimizerTest::Gradients g;
  std::vector<float> start;
  const char* python;      // f(x) and grad(x) of numpy array x
  double cgTolerance;      // per coordinate, or on the value for Rosenbrock
  double gdTolerance;      // per coordinate; 0: not run
  bool byValue;
};

std::vector<Problem> problems() {
  return {
      // Condition 10. With normalized gradients the Polak-Ribiere factor loses
      // the gradients' scale, so the directions are not conjugate: at
      // condition 25 a line search that gains less than the tolerance ends
      // the run 3e-3 short (an exact line search in double does the same).
      {"anisotropic_2d", [](const Vec& x) { return square(x[0] - 1) + 10 * square(x[1] + 2); },
       [](const Vec& x) { return Vec{2 * (x[0] - 1), 20 * (x[1] + 2)}; }, {4.0f, 3.0f},
       "def f(x): return (x[0] - 1) ** 2 + 10 * (x[1] + 2) ** 2\n"
       "def grad(x): return np.array([2 * (x[0] - 1), 20 * (x[1] + 2)])\n",
       1e-3, 1e-2, false},
      {"bowl_6d", bowl6, bowl6Gradient, {0, 0, 0, 0, 0, 0},
       "A = np.array([[6, 1, 0, 0.5, 0, 0], [1, 5, 1, 0, 0, 0], [0, 1, 4, 1, 0, 0.5],\n"
       "              [0.5, 0, 1, 3, 1, 0], [0, 0, 0, 1, 2, 0.5], [0, 0, 0.5, 0, 0.5, 1]])\n"
       "c = np.array([1, -2, 3, 0.5, -1, 2])\n"
       "def f(x): return 0.5 * (x - c) @ A @ (x - c)\n"
       "def grad(x): return A @ (x - c)\n",
       1e-3, 1e-2, false},
      {"rosenbrock", kefOptimizerTest::rosenbrock, kefOptimizerTest::rosenbrockGradient, {-1.2f, 1.0f},
       "from scipy.optimize import rosen as f, rosen_der as grad\n", 1e-3, 0, true},
  };
}

TEST(kefOptimizerMethodsTest, GradientMethodsReachTheMinimaScipyFinds) {
  QV_REQUIRE_PYTHON();
  for (const Problem& pr : problems()) {
    SCOPED_TRACE(pr.name);
    std::ostringstream s;
    s << "import numpy as np\nfrom scipy import optimize\n" << pr.python
      << "r = optimize.minimize(f, np.array(" << kefTest::pyList(Vec(pr.start.begin(), pr.start.end()))
      << "), jac=grad, method='CG', options={'gtol': 1e-8})\n"
      << "print(r.nfev, r.njev, ' '.join(repr(float(v)) for v in r.x))\n";
    const std::vector<double> ref = kefTest::numbers(kefTest::runPython(s.str()));
    ASSERT_EQ(ref.size(), 2 + pr.start.size());

    struct Run {
      const char* method;
      double tolerance;
    } runs[] = {{"CG", pr.cgTolerance}, {"GD", pr.gdTolerance}};
    for (const Run& run : runs) {
      if (run.tolerance == 0) continue;
      Function f(pr.f, pr.g);
      kefOptimizer optimizer(&f, "optimizer");
      std::vector<float> x = pr.start;
      const float v = run.method[0] == 'C' ? optimizer.computeConjugateGradient(x, 100, 1e-6f)
                                           : optimizer.computeGradientDescent(x, 100, 1e-6f);
      if (pr.byValue) {
        EXPECT_LT(v, run.tolerance) << run.method;
        EXPECT_LT(pr.f(Vec(x.begin(), x.end())), run.tolerance) << run.method;
      } else {
        for (size_t i = 0; i < x.size(); i++) EXPECT_NEAR(x[i], ref[2 + i], run.tolerance) << run.method << " x" << i;
      }
      std::ostringstream counts;
      counts << run.method << " values " << f.values << " gradients " << f.gradients << "; scipy CG nfev "
             << ref[0] << " njev " << ref[1];
      RecordProperty(std::string(pr.name) + "_" + run.method, counts.str());
      std::cout << pr.name << ": " << counts.str() << std::endl;
    }
  }
}

// (x0 - 9)^2 + x1^2 from (15, 5) with step 0.5: 22 single moves, the larger
// decrease first, then a sweep without improvement reports 25 + 1.
TEST(kefOptimizerMethodsTest, SlowClimbMovesOneParameterOneStepPerIteration) {
  Function f([](const Vec& x) { return square(x[0] - 9) + square(x[1]); });
  kefOptimizer optimizer(&f, "optimizer");
  std::vector<float> x = {15.0f, 5.0f};
  EXPECT_EQ(optimizer.computeSlowClimb(x, 0.5f, 25), 0.0f);
  EXPECT_EQ(x, (std::vector<float>{9.0f, 0.0f}));
  ASSERT_EQ(f.lines.size(), 1u + 23u + 1u);
  EXPECT_EQ(f.lines[0], "~~~~ SC 0.5:Beginning 0 : (15.00000 5.00000  ) 61.00000");
  EXPECT_EQ(f.lines[1], "~~~~ \t SC 0.5:It 1 : (14.50000 5.00000  ) 55.25000");
  EXPECT_EQ(f.lines[22], "~~~~ \t SC 0.5:It 22 : (9.00000 0.00000  ) 0.00000");
  EXPECT_EQ(f.lines[23], "~~~~ \t SC 0.5:It 26 : (9.00000 0.00000  ) 0.00000");
  // One start value, 23 sweeps of 2 x 2 values, the statistics.
  EXPECT_EQ(f.values, 1 + 23 * 4 + 1);
  EXPECT_EQ(f.lines[24], "~~~~ \t SC 0.5 Stats: Nfunc=94, Ngrad=0, v=0.00000");
  int x0Moves = 0, x1Moves = 0;
  std::vector<float> previous = {15.0f, 5.0f};
  for (size_t k = 1; k <= 22; k++) {
    const std::vector<double> n = kefTest::numbers(f.lines[k].substr(f.lines[k].find(": (") + 3));
    x0Moves += n[0] != previous[0];
    x1Moves += n[1] != previous[1];
    EXPECT_EQ((n[0] != previous[0]) + (n[1] != previous[1]), 1) << f.lines[k];
    previous = {static_cast<float>(n[0]), static_cast<float>(n[1])};
  }
  EXPECT_EQ(x0Moves, 12);
  EXPECT_EQ(x1Moves, 10);
}

// The documented short runs: (method, iterations, start) -> evaluations,
// gradients, the Done (or last) line.
TEST(kefOptimizerMethodsTest, ShortRuns) {
  auto paraboloid = [](const Vec& x) { return square(x[0] - 9) + square(x[1]); };
  auto paraboloidGradient = [](const Vec& x) { return Vec{2 * (x[0] - 9), 2 * x[1]}; };
  struct Case {
    const char* name;
    int method;  // 0 slow climb, 1 gradient descent, 2 conjugate gradient
    int iterations;
    std::vector<float> start;
    float tolerance;
    int values, gradients;
    std::string lastLines;
  } cases[] = {
      {"slow climb, 0 iterations", 0, 0, {15, 5}, 0, 2, 0, "~~~~ \t SC 0.5 Stats: Nfunc=2, Ngrad=0, v=61.00000"},
      {"gradient descent, 1 iteration", 1, 1, {15, 5}, 0.01f, 2, 1,
       "~~~~ \t GD:Done 1 : (15.00000 5.00000  ) 61.00000|~~~~ \t GD Stats: Nfunc=2, Ngrad=1, v=61.00000"},
      {"conjugate gradient at the minimum", 2, 25, {9, 0}, 0.01f, 2, 1,
       "\t\t norm 0 tolerance 0.01\n|~~~~ \t CG:Done 0 : (9.00000 0.00000  ) 0.00000|"
       "~~~~ \t CG Stats: Nfunc=2, Ngrad=1, v=0.00000"},
  };
  for (const Case& c : cases) {
    Function f(paraboloid, paraboloidGradient);
    kefOptimizer optimizer(&f, "optimizer");
    std::vector<float> x = c.start;
    float v = 0;
    if (c.method == 0) v = optimizer.computeSlowClimb(x, 0.5f, c.iterations);
    if (c.method == 1) v = optimizer.computeGradientDescent(x, c.iterations, c.tolerance);
    if (c.method == 2) v = optimizer.computeConjugateGradient(x, c.iterations, c.tolerance);
    EXPECT_EQ(x, c.start) << c.name;
    EXPECT_EQ(v, static_cast<float>(paraboloid(Vec(c.start.begin(), c.start.end())))) << c.name;
    EXPECT_EQ(f.values, c.values) << c.name;
    EXPECT_EQ(f.gradients, c.gradients) << c.name;
    std::string tail;
    const size_t lines = std::count(c.lastLines.begin(), c.lastLines.end(), '|') + 1;
    for (size_t k = f.lines.size() - lines; k < f.lines.size(); k++) tail += (tail.empty() ? "" : "|") + f.lines[k];
    EXPECT_EQ(tail, c.lastLines) << c.name;
  }
}

// A value that drops by exactly the tolerance (0.5) from the start and is
// flat beyond: gradient descent goes on (strictly below stops it), conjugate
// gradient stops at once and reports the value before its line search.
TEST(kefOptimizerMethodsTest, StoppingRulesAtTheTolerance) {
  auto plateau = [](const Vec& x) { return x[0] == 0 ? 1.0 : 0.5; };
  auto slope = [](const Vec&) { return Vec{-1.0}; };
  {
    Function f(plateau, slope);
    kefOptimizer optimizer(&f, "optimizer");
    std::vector<float> x = {0.0f};
    EXPECT_EQ(optimizer.computeGradientDescent(x, 10, 0.5f), 0.5f);
    EXPECT_EQ(f.lines[f.lines.size() - 2].substr(0, 16), "~~~~ \t GD:Done 2");
  }
  {
    Function f(plateau, slope);
    kefOptimizer optimizer(&f, "optimizer");
    std::vector<float> x = {0.0f};
    EXPECT_EQ(optimizer.computeConjugateGradient(x, 10, 0.5f), 1.0f);
    EXPECT_EQ(f.lines[f.lines.size() - 2].substr(0, 16), "~~~~ \t CG:Done 2");
  }
}

TEST(kefOptimizerMethodsTest, IterationsBeginInOrder) {
  Function f([](const Vec& x) { return square(x[0] - 1) + 25 * square(x[1] + 2); },
             [](const Vec& x) { return Vec{2 * (x[0] - 1), 50 * (x[1] + 2)}; });
  kefOptimizer optimizer(&f, "optimizer");
  std::vector<float> x = {4.0f, 3.0f};
  optimizer.computeConjugateGradient(x, 5, 1e-6f);
  ASSERT_FALSE(f.iterations.empty());
  for (size_t k = 0; k < f.iterations.size(); k++) EXPECT_EQ(f.iterations[k], static_cast<int>(k));
  // The statistics evaluate the final parameters last.
  EXPECT_EQ(f.lines.back().find("~~~~ \t CG Stats: Nfunc="), 0u);
}

// A slow climb records its parameter count without sizing the work
// vectors; a gradient method on the same optimizer must still find them
// sized.
TEST(kefOptimizerMethodsTest, GradientMethodAfterASlowClimb) {
  Function f([](const Vec& x) { return square(x[0] - 9) + square(x[1]); },
             [](const Vec& x) { return Vec{2 * (x[0] - 9), 2 * x[1]}; });
  kefOptimizer optimizer(&f, "optimizer");
  std::vector<float> x = {15.0f, 5.0f};
  optimizer.computeSlowClimb(x, 0.5f, 3);
  const int afterClimb = optimizer.getNumberOfFunctionEvaluations();
  optimizer.computeConjugateGradient(x, 25, 1e-4f);
  EXPECT_NEAR(x[0], 9.0f, 1e-2);
  EXPECT_NEAR(x[1], 0.0f, 1e-2);
  // Same count of parameters: the counters go on.
  EXPECT_GT(optimizer.getNumberOfFunctionEvaluations(), afterClimb);
  EXPECT_EQ(f.values, optimizer.getNumberOfFunctionEvaluations());
}

// Values beyond x0 = 4 are NaN or minus infinity (worse than any finite
// value), or the gradient itself turns NaN there: every method ends at a
// finite point inside, and the function never sees a non-finite parameter.
TEST(kefOptimizerMethodsTest, NonFiniteValuesAndGradients) {
  struct Case {
    const char* name;
    double outsideValue;
    bool nanGradient;
  } cases[] = {{"NaN values", NAN, false}, {"-inf values", -INFINITY, false}, {"NaN gradient", 0, true}};
  for (const Case& c : cases) {
    for (int method = 0; method < 3; method++) {
      Function f(
          [&c](const Vec& x) {
            if (x[0] > 4 && !c.nanGradient) return c.outsideValue;
            return square(x[0] - 6) + square(x[1]);
          },
          [&c](const Vec& x) {
            if (x[0] > 4 && c.nanGradient) return Vec{NAN, NAN};
            return Vec{2 * (x[0] - 6), 2 * x[1]};
          });
      kefOptimizer optimizer(&f, "optimizer");
      std::vector<float> x = {-3.0f, 2.0f};
      float v = 0;
      if (method == 0) v = optimizer.computeSlowClimb(x, 0.5f, 40);
      if (method == 1) v = optimizer.computeGradientDescent(x, 50, 1e-6f);
      if (method == 2) v = optimizer.computeConjugateGradient(x, 50, 1e-6f);
      const std::string where = std::string(c.name) + ", method " + std::to_string(method);
      EXPECT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1])) << where;
      EXPECT_TRUE(std::isfinite(v)) << where;
      EXPECT_FALSE(f.sawNonFinite) << where;
      if (!c.nanGradient) {
        EXPECT_LE(x[0], 4.0f) << where;
        EXPECT_LT(v, 5.0f) << where;  // (4 - 6)^2 = 4 at the edge of the region
      }
    }
  }
}

}  // namespace
