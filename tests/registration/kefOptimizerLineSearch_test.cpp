// The line search: the bracket against scipy.optimize.bracket, the line
// minimum against scipy.optimize.brent on that bracket, and the documented
// lines.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "registration/kefOptimizer.h"
#include "registration/kefOptimizerTestFunctions.h"

namespace {

using kefOptimizerTest::Function;

// Exposes the line the bracket and the bounded search work on.
class LineOptimizer : public kefOptimizer {
 public:
  using kefOptimizer::kefOptimizer;
  void setLine(const std::vector<float>& start, const std::vector<float>& along) {
    allocateTempArrays(static_cast<unsigned int>(start.size()));
    startParameters = start;
    direction = along;
  }
};

struct LineCase {
  const char* name;
  std::vector<float> start, along;
  const char* python;  // f(p) with p the point on the line, as a numpy array
  kefOptimizerTest::Values value;
};

double square(double v) { return v * v; }

std::vector<LineCase> lineCases() {
  const float g0 = -215.6f, g1 = -88.0f, gn = std::sqrt(g0 * g0 + g1 * g1);
  return {
      {"parabola", {0}, {1}, "(p[0] - 3) ** 2", [](const std::vector<double>& p) { return square(p[0] - 3); }},
      {"quartic", {0}, {1}, "p[0] ** 4 - 3 * p[0] ** 3 + 2",
       [](const std::vector<double>& p) { return std::pow(p[0], 4) - 3 * std::pow(p[0], 3) + 2; }},
      {"rosenbrock_along_x", {-1.2f, 1.0f}, {1.0f, 0.0f}, "100 * (p[1] - p[0] ** 2) ** 2 + (1 - p[0]) ** 2",
       kefOptimizerTest::rosenbrock},
      {"rosenbrock_downhill", {-1.2f, 1.0f}, {-g0 / gn, -g1 / gn}, "100 * (p[1] - p[0] ** 2) ** 2 + (1 - p[0]) ** 2",
       kefOptimizerTest::rosenbrock},
      {"rosenbrock_diagonal", {0.0f, 0.0f}, {0.70710677f, 0.70710677f},
       "100 * (p[1] - p[0] ** 2) ** 2 + (1 - p[0]) ** 2", kefOptimizerTest::rosenbrock},
      // The parabola through 1, 2.618 and 162.8 rests on float values that
      // differ in their fourth digit: where the bracket lands depends on
      // their rounding (3.4e-3 off for a minimum at 4000, 6.4e-4 at 5000).
      {"distant_minimum", {0}, {1}, "((p[0] - 5000) / 1000) ** 2",
       [](const std::vector<double>& p) { return square((p[0] - 5000) / 1000); }},
  };
}

std::string pyFloats(const std::vector<float>& v) { return kefTest::pyList(std::vector<double>(v.begin(), v.end())); }

// One script for all lines: scipy's bracket from (0, 1), brent on our
// bracket, and the width of the band around the minimum that float values
// cannot resolve (where f is flat to 2^-24 of its size).
TEST(kefOptimizerLineSearchTest, BracketAndLineMinimumAgreeWithScipy) {
  QV_REQUIRE_PYTHON();
  const float tolerance = 1e-6f;
  const std::vector<LineCase> cases = lineCases();
  struct Ours {
    kefOptimizer::optParams bracket, searched;
    float value;
    int bracketCalls, calls;
  };
  std::vector<Ours> ours;
  std::ostringstream s;
  s.precision(9);
  s << "import numpy as np\nfrom scipy import optimize\n"
    << "def check(start, along, value, brack):\n"
    << "    f = lambda t: value(np.array(start) + t * np.array(along))\n"
    << "    xa, xb, xc, fa, fb, fc, calls = optimize.bracket(f, 0.0, 1.0, grow_limit=100)\n"
    << "    x = optimize.brent(f, brack=brack, tol=1e-10)\n"
    << "    h = 1e-3 * max(1.0, abs(x))\n"
    << "    curv = max((f(x + h) - 2 * f(x) + f(x - h)) / h ** 2, 1e-30)\n"
    << "    print(xa, xb, xc, calls, x, np.sqrt(2 * max(abs(f(x)), 1e-30) * 2.0 ** -23 / curv))\n";
  for (const LineCase& c : cases) {
    Function f(c.value);
    LineOptimizer optimizer(&f, "optimizer");
    optimizer.setLine(c.start, c.along);
    Ours o;
    o.bracket.ax = 0;
    o.bracket.bx = 1;
    o.bracket.cx = 1;
    optimizer.bracketMinimum(o.bracket);
    o.bracketCalls = optimizer.getNumberOfFunctionEvaluations();
    o.searched = o.bracket;
    o.value = optimizer.minimizeGivenBounds(o.searched, tolerance);
    o.calls = optimizer.getNumberOfFunctionEvaluations();
    ours.push_back(o);
    s << "check(" << pyFloats(c.start) << ", " << pyFloats(c.along) << ", lambda p: " << c.python << ", ("
      << o.bracket.ax << ", " << o.bracket.bx << ", " << o.bracket.cx << "))\n";
  }
  const std::vector<double> all = kefTest::numbers(kefTest::runPython(s.str()));
  ASSERT_EQ(all.size(), 6 * cases.size());
  for (size_t k = 0; k < cases.size(); k++) {
    SCOPED_TRACE(cases[k].name);
    const Ours& o = ours[k];
    const double* ref = &all[6 * k];
    EXPECT_LE(o.bracket.fb, o.bracket.fa);
    EXPECT_LT(o.bracket.fb, o.bracket.fc);
    EXPECT_GT((o.bracket.bx - o.bracket.ax) * (o.bracket.cx - o.bracket.bx), 0.0f) << "bx lies between ax and cx";
    const double triple[3] = {o.bracket.ax, o.bracket.bx, o.bracket.cx};
    for (int i = 0; i < 3; i++)
      EXPECT_NEAR(triple[i], ref[i], 1e-3 * std::fmax(1.0, std::fabs(ref[i]))) << "bracket point " << i;
    EXPECT_EQ(o.bracketCalls, static_cast<int>(ref[3])) << "bracket evaluations";
    EXPECT_LE(o.value, o.bracket.fb);
    const double allowed = 2 * (tolerance * std::fabs(ref[4]) + 1e-5) + ref[5];
    EXPECT_NEAR(o.searched.xmin, ref[4], allowed) << "line minimum";
    RecordProperty(std::string(cases[k].name) + "_evaluations", o.calls);
  }
}

// The bracket ends have values of opposite sign here; the line minimum is
// still the minimum, not a zero of the function.
TEST(kefOptimizerLineSearchTest, MinimumOfAFunctionThatCrossesZero) {
  Function f([](const std::vector<double>& p) { return square(p[0] - 3) - 0.2; });
  kefOptimizer optimizer(&f, "optimizer");
  std::vector<float> params = {0.0f};
  const float v = optimizer.lineMinimization(params, {1.0f}, -1, 1e-6f, "");
  EXPECT_NEAR(params[0], 3.0f, 2e-4);
  EXPECT_FLOAT_EQ(v, -0.2f);
}

TEST(kefOptimizerLineSearchTest, ParabolaFromTheOrigin) {
  Function f([](const std::vector<double>& p) { return square(p[0] - 3); });
  LineOptimizer optimizer(&f, "optimizer");
  optimizer.setLine({0.0f}, {1.0f});
  kefOptimizer::optParams p;
  p.ax = 0;
  p.bx = 1;
  p.cx = 1;
  optimizer.bracketMinimum(p);
  // 0, 1, 2.618034, the parabolic point 3 and 3.618034.
  EXPECT_EQ(optimizer.getNumberOfFunctionEvaluations(), 5);
  EXPECT_FLOAT_EQ(p.ax, 2.618034f);
  EXPECT_EQ(p.bx, 3.0f);
  EXPECT_FLOAT_EQ(p.cx, 3.618034f);
  EXPECT_EQ(optimizer.minimizeGivenBounds(p, 1e-6f), 0.0f);
  EXPECT_EQ(p.xmin, 3.0f);
  // Brent closes the bracket around 3 within 2 (1e-6 * 3 + 1e-5).
  EXPECT_LE(optimizer.getNumberOfFunctionEvaluations(), 5 + 6);
}

TEST(kefOptimizerLineSearchTest, ZeroDirectionLeavesTheParameters) {
  Function f([](const std::vector<double>& p) { return square(p[0] - 3) + square(p[1]); });
  kefOptimizer optimizer(&f, "optimizer");
  optimizer.allocateTempArrays(2);
  std::vector<float> params = {1.5f, -2.0f};
  const float v = optimizer.lineMinimization(params, {0.0f, 0.0f}, 4, 1e-3f, "");
  EXPECT_EQ(params, (std::vector<float>{1.5f, -2.0f}));
  EXPECT_FLOAT_EQ(v, 6.25f);
  EXPECT_EQ(optimizer.getNumberOfFunctionEvaluations(), 3);
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_EQ(f.lines[0], "~~~~ Some:Lmin 4 : (1.50000 -2.00000  ) 6.25000");
}

// Values that are not finite count as worse than any finite one: a minus
// infinity beyond x = 4 is never taken, a NaN never reaches the parameters.
TEST(kefOptimizerLineSearchTest, NonFiniteValuesAreAvoided) {
  for (double outside : {NAN, -INFINITY, INFINITY}) {
    Function f([outside](const std::vector<double>& p) { return p[0] > 4 ? outside : square(p[0] - 6); });
    kefOptimizer optimizer(&f, "optimizer");
    std::vector<float> params = {0.0f};
    const float v = optimizer.lineMinimization(params, {1.0f}, -1, 1e-6f, "");
    EXPECT_TRUE(std::isfinite(params[0])) << outside;
    EXPECT_LE(params[0], 4.0f) << outside;
    EXPECT_NEAR(params[0], 4.0f, 1e-3) << outside;
    EXPECT_TRUE(std::isfinite(v)) << outside;
    EXPECT_FALSE(f.sawNonFinite);
  }
}

}  // namespace
