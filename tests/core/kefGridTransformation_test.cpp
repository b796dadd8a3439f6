// The grid transformation: interpolation (against scipy), parameter
// vectors, bending energy, the optimization gradient through the callback
// interface, and the 20004 block.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "common/kefTestUtil.h"
#include "core/kefGridTransformation.h"
#include "kefTransformTestBlocks.h"

using kefTest::Bytes;
using kefTest::RegisteredBlock;

namespace {

// Exercises the grid transformation on small lattices worked out by hand and on random ones
// compared with scipy and numpy. Most tests pass a Lattice to initializeGrid, write displacements
// through fill, getData or setParameterVector, and then ask for mapped points, bending energy, a
// gradient or a serialized block. These share one array of 3N floats: x of the N control points,
// then y, then z, with i running fastest. initializeGrid must come before the writes, because it
// sets the array's size and zeroes it.
struct Lattice {
  int dims[3];
  float spacing[3];
  float origin[3];
};

// Sets the whole array from f, with q as the axis. The place is q * n + i + d[0] * (j + d[1] * k):
// on a 2*2*2 lattice, y of point (1, 0, 1) lies at 8 + 1 + 2 * (0 + 2 * 1) = 13. The grid must be
// initialized first, since the loop bounds come from its dimensions.
void fill(kefGridTransformation& g, const std::function<float(int q, int i, int j, int k)>& f) {
  const int* d = g.getDimensions();
  const int64_t n = g.getNumberOfControlPoints();
  float* data = g.getData();
  for (int q = 0; q < 3; q++)
    for (int k = 0; k < d[2]; k++)
      for (int j = 0; j < d[1]; j++)
        for (int i = 0; i < d[0]; i++) data[q * n + i + d[0] * (j + d[1] * k)] = f(q, i, j, k);
}

std::vector<double> randomValues(size_t n, unsigned seed, double lo, double hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  // Rounded to float but kept as double, so the value handed to a Python script is the one the
  // grid stores; otherwise the two sides would start from different inputs.
  for (auto& x : v) x = static_cast<float>(u(rng));
  return v;
}

}  // namespace

TEST(GridTransformation, NewGridIsEmptyAndMapsPointsOntoThemselves) {
  kefGridTransformation g("g");
  EXPECT_EQ(g.getNumberOfControlPoints(), 0);
  EXPECT_EQ(g.getBSplineMode(), 1);
  EXPECT_EQ(g.getData(), nullptr);
  EXPECT_EQ(g.isLinear(), 0);
  EXPECT_EQ(g.getMagicType(), 20004);
  const float p[3] = {1.5f, -2, 7};
  float q[3];
  g.transformPoint(p, q);
  for (int i = 0; i < 3; i++) EXPECT_EQ(q[i], p[i]);
  g.identity();
  EXPECT_EQ(g.getTotalBendingEnergy(), 0.0f);
  // Never initialized: writes as the empty grid.
  auto b = kefTest::serialized(g);
  // 56 bytes are the head alone, eight ints and six floats, with no displacements behind it. Byte
  // 12 holds the data size and byte 20 the first dimension.
  ASSERT_EQ(b.size(), 56u);
  EXPECT_EQ(kefTest::intAt(b, 12), 0);
  EXPECT_EQ(kefTest::intAt(b, 20), 0);
  std::vector<float> none;
  // 3N is 0 here, so an empty vector has the right length for reading, yet setting it reports 0:
  // the two calls differ on an empty grid.
  EXPECT_EQ(g.getParameterVector(none), 1);
  EXPECT_EQ(g.setParameterVector(none), 0);
}

TEST(GridTransformation, InitializeGridAllocatesZeroDisplacements) {
  kefGridTransformation g("g");
  const Lattice l = {{3, 4, 5}, {2, 2, 2}, {1, 1, 1}};
  g.initializeGrid(l.dims, l.spacing, l.origin, 0);
  // 3*4*5 is 60 points with three floats each: 180 values, or 720 bytes behind the 56-byte head.
  EXPECT_EQ(g.getNumberOfControlPoints(), 60);
  EXPECT_EQ(g.getNumberOfDOF(), 180);
  EXPECT_EQ(g.getBSplineMode(), 0);
  EXPECT_EQ(g.getRawSize(), 56 + 720);
  for (int i = 0; i < 180; i++) ASSERT_EQ(g.getData()[i], 0.0f);
  // A lattice that cannot be allocated throws and leaves the grid as it was.
  const int huge[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  // (2^31 - 1)^3 is about 2^93, so even a plain 64-bit product would overflow. The call asks for
  // mode 1 while the grid has 0, which shows that a failed call does not change the mode either.
  EXPECT_THROW(g.initializeGrid(huge, l.spacing, l.origin, 1), kefAllocationError);
  EXPECT_EQ(g.getNumberOfControlPoints(), 60);
  EXPECT_EQ(g.getBSplineMode(), 0);
  EXPECT_EQ(g.getData()[179], 0.0f);
  // A lattice with an empty axis is the empty grid.
  const int flat[3] = {3, 0, 5};
  // Unlike the failed allocation, this call goes through and drops the 60 points.
  g.initializeGrid(flat, l.spacing, l.origin, 1);
  EXPECT_EQ(g.getNumberOfControlPoints(), 0);
  EXPECT_EQ(g.getData(), nullptr);
}

TEST(GridTransformation, ConstantFieldMovesEveryPointByIt) {
  for (int mode : {1, 0}) {
    kefGridTransformation g("g");
    const Lattice l = {{4, 3, 5}, {10, 12, 8}, {-5, 3, 0}};
    g.initializeGrid(l.dims, l.spacing, l.origin, mode);
    // The interpolation weights sum to 1 in both modes, so equal displacements come out unchanged
    // even where indices are clamped or the point is extrapolated.
    fill(g, [](int q, int, int, int) { return q == 0 ? 1.5f : q == 1 ? -2.0f : 0.25f; });
    const float points[][3] = {{0, 0, 0}, {12.3f, 7.7f, 30}, {-100, 500, -40}, {1e6f, -1e6f, 3}};
    for (auto& p : points) {
      float q[3];
      g.transformPoint(p, q);
      // The tolerance grows with the coordinate because q - p is a difference of floats: near 1e6
      // neighbouring floats are 0.0625 apart, so the displacement cannot be recovered more finely
      // there.
      EXPECT_NEAR(q[0] - p[0], 1.5, 1e-5 * (1 + std::fabs(p[0]))) << mode;
      EXPECT_NEAR(q[1] - p[1], -2.0, 1e-5 * (1 + std::fabs(p[1]))) << mode;
      EXPECT_NEAR(q[2] - p[2], 0.25, 1e-5 * (1 + std::fabs(p[2]))) << mode;
    }
    g.identity();
    float q[3];
    g.transformPoint(points[1], q);
    for (int i = 0; i < 3; i++) EXPECT_EQ(q[i], points[1][i]);
  }
}

TEST(GridTransformation, BSplineWeightsAtANodeAndTruncationTowardZero) {
  kefGridTransformation g("g");
  // With one node along y and z, the neighbours on those axes clamp to it and their weights add up
  // to 1, so only the x weights show.
  const Lattice l = {{5, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  g.initializeGrid(l.dims, l.spacing, l.origin, 1);
  // x displacement 1 at node 2 only: at node 2 the weight is 4/6, at nodes
  // 1 and 3 it is 1/6, at node 4 it is 0.
  g.getData()[2] = 1.0f;
  // At a node the cubic weights are 1/6, 4/6, 1/6, 0, from one node before to two after. Point 0
  // reaches node 2 with the last of them, 0; point 4 uses nodes 3 and 4 only, as the indices
  // beyond are clamped.
  const float expected[5] = {0, 1.0f / 6, 4.0f / 6, 1.0f / 6, 0};
  for (int i = 0; i < 5; i++) {
    const float p[3] = {float(i), 0, 0};
    float q[3];
    g.transformPoint(p, q);
    EXPECT_NEAR(q[0] - p[0], expected[i], 1e-6) << i;
  }
  // g = -0.5 truncates to 0 with the fraction -0.5: indices -1, 0, 1, 2
  // clamp to 0, 0, 1, 2, so node 2 gets W3(-0.5) = -1/48.
  const float p[3] = {-0.5f, 0, 0};
  float q[3];
  g.transformPoint(p, q);
  // W3(t) is t^3 / 6, so the fraction -0.5 makes the weight negative and the point moves against
  // the displacement of node 2.
  EXPECT_NEAR(q[0] - p[0], -0.125 / 6, 1e-7);
}

TEST(GridTransformation, TrilinearHoldsTheLastNodeAndExtrapolatesBeforeTheFirst) {
  kefGridTransformation g("g");
  const Lattice l = {{3, 1, 1}, {2, 1, 1}, {0, 0, 0}};
  g.initializeGrid(l.dims, l.spacing, l.origin, 0);
  g.getData()[0] = 1;
  g.getData()[1] = 2;
  g.getData()[2] = 4;
  struct Case {
    float x, dx;
  } cases[] = {{0, 1}, {1, 1.5f}, {3, 3}, {4, 4}, {5, 4}, {1000, 4}, {-1, 0.5f}, {-2, 0}};
  // The nodes sit at x = 0, 2, 4 with displacements 1, 2, 4, so x = 3 gives their midpoint 3. x =
  // -1 keeps node 0 as its base with the fraction -0.5, giving 1 * 1.5 + 2 * -0.5 = 0.5; x = -2
  // gives 1 * 2 + 2 * -1 = 0. Behind the last node both neighbours are that node, so 5 and 1000
  // give 4.
  for (auto& c : cases) {
    const float p[3] = {c.x, 0, 0};
    float q[3];
    g.transformPoint(p, q);
    EXPECT_NEAR(q[0] - p[0], c.dx, 1e-4) << c.x;
    EXPECT_EQ(q[1], 0.0f);
  }
}

TEST(GridTransformation, FarAndNonFinitePointsReadNothingOutside) {
  for (int mode : {1, 0}) {
    kefGridTransformation g("g");
    const Lattice l = {{2, 2, 2}, {1, 1, 1}, {0, 0, 0}};
    g.initializeGrid(l.dims, l.spacing, l.origin, mode);
    fill(g, [](int q, int i, int j, int k) { return float(q + i + 2 * j + 4 * k); });
    const float inf = INFINITY;
    // 3e9 lies outside the 32-bit int range, and converting such a float, an infinity or a NaN to
    // int is undefined in C++, so a node index cannot be taken from these coordinates directly. No
    // particular result is expected of the mapped point.
    const float points[][3] = {{-3e9f, 3e9f, 0}, {inf, -inf, 1}, {NAN, 0, 0}, {-1e30f, 1e30f, -1e30f}};
    for (auto& p : points) {
      float q[3];
      g.transformPoint(p, q);  // the sanitizer build checks every read
    }
  }
}

// Interior points, where no index is clamped: the sums are scipy's spline
// and linear interpolation of the displacement arrays on the lattice.
TEST(GridTransformation, InterpolationMatchesScipyMapCoordinates) {
  QV_REQUIRE_PYTHON();
  const Lattice l = {{7, 6, 5}, {2, 1.5f, 3}, {-3, 2, 1}};
  const int64_t n = 7 * 6 * 5;
  auto values = randomValues(3 * n, 11, -2, 2);
  std::mt19937 rng(5);
  std::vector<double> points;
  for (int s = 0; s < 40; s++) {
    for (int a = 0; a < 3; a++) {
      // In lattice units, from node 1 to node dims - 2. The cubic needs one node before the cell
      // start and two after it: on the axis of five nodes, 2.9 starts at node 2 and uses nodes 1
      // to 4, the last one there is.
      std::uniform_real_distribution<double> u(1.0, l.dims[a] - 2.0);
      points.push_back(static_cast<float>(l.origin[a] + u(rng) * l.spacing[a]));
    }
  }
  for (int order : {3, 1}) {
    kefGridTransformation g("g");
    g.initializeGrid(l.dims, l.spacing, l.origin, order == 3 ? 1 : 0);
    std::vector<float> params(values.begin(), values.end());
    ASSERT_EQ(g.setParameterVector(params), 1);
    std::vector<double> ours;
    for (size_t s = 0; s < points.size(); s += 3) {
      const float p[3] = {float(points[s]), float(points[s + 1]), float(points[s + 2])};
      float q[3];
      g.transformPoint(p, q);
      for (int a = 0; a < 3; a++) ours.push_back(double(q[a]) - p[a]);
    }
    // The array is shaped component, z, y, x because x runs fastest in the grid, and the
    // coordinates are reversed to match. prefilter=False makes scipy take the values as spline
    // coefficients, as the grid does; with prefiltering it would fit a spline through them and
    // disagree at order 3. Origin and spacing are spelled out again in the script and must follow
    // l.
    std::string script =
        "import numpy as np\n"
        "from scipy.ndimage import map_coordinates\n"
        "d = np.array(" + kefTest::pyList(values) + ").reshape(3, 5, 6, 7)\n"
        "p = np.array(" + kefTest::pyList(points) + ").reshape(-1, 3)\n"
        "o = np.array([-3, 2, 1]); s = np.array([2, 1.5, 3])\n"
        "g = ((p - o) / s)[:, ::-1].T\n"
        "out = np.stack([map_coordinates(d[q], g, order=" + std::to_string(order) +
        ", prefilter=False) for q in range(3)], axis=1)\n"
        "print(' '.join(repr(x) for x in out.ravel()))\n";
    auto ref = kefTest::numbers(kefTest::runPython(script));
    ASSERT_EQ(ref.size(), ours.size());
    for (size_t i = 0; i < ref.size(); i++) EXPECT_NEAR(ours[i], ref[i], 2e-5) << "order " << order << " " << i;
  }
}

TEST(GridTransformation, ParameterVectorsMustHoldExactly3N) {
  kefGridTransformation g("g");
  const Lattice l = {{2, 2, 1}, {1, 1, 1}, {0, 0, 0}};
  g.initializeGrid(l.dims, l.spacing, l.origin, 1);
  std::vector<float> in = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(g.setParameterVector(in), 1);
  std::vector<float> out(12, 0);
  EXPECT_EQ(g.getParameterVector(out), 1);
  EXPECT_EQ(out, in);
  EXPECT_EQ(g.getData()[4], 5.0f);  // y displacement of control point 0

  // One short of the 12 needed. The -1 values would show up in the grid after a partial set, and a
  // change to them would reveal a partial get; neither call may copy just what fits.
  std::vector<float> shorter(11, -1);
  int r = -1;
  auto o = kefTest::capture([&] { r = g.setParameterVector(shorter); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(o.err, "Can not set parameters in grid transform");
  EXPECT_EQ(g.getData()[0], 1.0f);
  o = kefTest::capture([&] { r = g.getParameterVector(shorter); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(o.err, "Can not get parameters in grid transform");
  EXPECT_EQ(shorter[0], -1.0f);
  std::vector<float> empty;
  EXPECT_EQ(g.getParameterVector(empty), 0);
}

TEST(GridBendingEnergy, ZeroForConstantAndLinearFields) {
  kefGridTransformation g("g");
  const Lattice l = {{6, 5, 4}, {3, 2, 1}, {0, 0, 0}};
  g.initializeGrid(l.dims, l.spacing, l.origin, 1);
  // A missing neighbour is replaced by the point itself, so a constant field has zero second
  // differences at the border as well.
  fill(g, [](int q, int, int, int) { return 2.0f + q; });
  EXPECT_EQ(g.getTotalBendingEnergy(), 0.0f);
  for (int64_t c = 0; c < g.getNumberOfControlPoints(); c++)
    ASSERT_EQ(g.getBendingEnergyAtControlPoint(c, 1.0f), 0.0f);
  // The factors are multiples of 0.25, which floats hold exactly, so interior second differences
  // cancel to exactly 0. At point 0 the x difference is 0.5 + 0 - 2 * 0 = 0.5 instead.
  fill(g, [](int q, int i, int j, int k) { return 0.5f * i - 1.25f * j + (q + 1) * 0.75f * k; });
  for (int k = 1; k < 3; k++)
    for (int j = 1; j < 4; j++)
      for (int i = 1; i < 5; i++)
        EXPECT_EQ(g.getBendingEnergyAtControlPoint(i + 6 * (j + 5 * k), 1.0f), 0.0f) << i << j << k;
  // At a border the missing neighbour is the point itself, so a linear
  // field bends there.
  EXPECT_GT(g.getBendingEnergyAtControlPoint(0, 1.0f), 0.0f);
}

TEST(GridBendingEnergy, MatchesNumpyWithEdgeNeighbours) {
  QV_REQUIRE_PYTHON();
  kefGridTransformation g("g");
  const Lattice l = {{5, 4, 3}, {1, 1, 1}, {0, 0, 0}};
  g.initializeGrid(l.dims, l.spacing, l.origin, 1);
  const int64_t n = 60;
  auto values = randomValues(3 * n, 3, -1, 1);
  g.setParameterVector(std::vector<float>(values.begin(), values.end()));
  std::vector<double> ours;
  for (int64_t c = 0; c < n; c++) ours.push_back(g.getBendingEnergyAtControlPoint(c, 1.0f));
  // Added as the 61st number to line up with the last one the script prints, the energy sum times
  // 0.01 / 60.
  ours.push_back(g.getTotalBendingEnergy());
  // Padding with mode 'edge' repeats the border node, which is the grid's own neighbour rule. For
  // each displacement component the energy adds the squares of the three pure second differences
  // and twice the squares of the three mixed ones, each mixed one being a quarter of a four-corner
  // difference.
  std::string script =
      "import numpy as np\n"
      "d = np.array(" + kefTest::pyList(values) + ").reshape(3, 3, 4, 5)\n"
      "e = np.zeros((3, 4, 5))\n"
      "for u in d:\n"
      "    p = np.pad(u, 1, mode='edge')\n"
      "    c = p[1:-1, 1:-1, 1:-1]\n"
      "    def at(dz, dy, dx): return p[1 + dz:p.shape[0] - 1 + dz, 1 + dy:p.shape[1] - 1 + dy, 1 + dx:p.shape[2] - 1 + dx]\n"
      "    xx = at(0, 0, 1) + at(0, 0, -1) - 2 * c\n"
      "    yy = at(0, 1, 0) + at(0, -1, 0) - 2 * c\n"
      "    zz = at(1, 0, 0) + at(-1, 0, 0) - 2 * c\n"
      "    xy = (at(0, 1, 1) + at(0, -1, -1) - at(0, -1, 1) - at(0, 1, -1)) * 0.25\n"
      "    xz = (at(1, 0, 1) + at(-1, 0, -1) - at(-1, 0, 1) - at(1, 0, -1)) * 0.25\n"
      "    yz = (at(1, 1, 0) + at(-1, -1, 0) - at(-1, 1, 0) - at(1, -1, 0)) * 0.25\n"
      "    e += xx**2 + yy**2 + zz**2 + 2 * (xy**2 + xz**2 + yz**2)\n"
      "print(' '.join(repr(x) for x in e.ravel()), repr(e.sum() * 0.01 / 60))\n";
  auto ref = kefTest::numbers(kefTest::runPython(script));
  ASSERT_EQ(ref.size(), ours.size());
  for (size_t i = 0; i < ref.size(); i++) EXPECT_NEAR(ours[i], ref[i], 1e-5 * (1 + ref[i])) << i;
}

TEST(GridBendingEnergy, SmallWeightsMeanOneHundredthOverN) {
  kefGridTransformation g("g");
  const Lattice l = {{4, 4, 4}, {1, 1, 1}, {0, 0, 0}};
  g.initializeGrid(l.dims, l.spacing, l.origin, 1);
  fill(g, [](int q, int i, int j, int k) { return float(i * i + j * k) * (q + 1); });
  // Point (1, 2, 1), index 25, has neighbours on all sides. Per component the pure x difference is
  // 2(q + 1) and the mixed yz one is q + 1, so the energy is (4 + 2)(q + 1)^2, summed 6 * (1 + 4 +
  // 9) = 84.
  const int64_t c = 1 + 4 * (2 + 4 * 1);
  const float unit = g.getBendingEnergyAtControlPoint(c, 1.0f);
  ASSERT_GT(unit, 0.0f);
  // A weight below 0.01, negative ones included, is replaced by 0.01 / N: 84 * 0.01 / 64 =
  // 0.013125. The larger weight 0.02 is used as given, without the division by N, and yields 1.68.
  const float dflt = g.getBendingEnergyAtControlPoint(c, -1.0f);
  EXPECT_FLOAT_EQ(dflt, unit * 0.01f / 64);
  EXPECT_EQ(g.getBendingEnergyAtControlPoint(c, 0.01f), dflt);  // 0.01f is below 0.01
  EXPECT_FLOAT_EQ(g.getBendingEnergyAtControlPoint(c, 0.02f), unit * 0.02f);
  // Valid indices are 0 to 63; one step past either end gives 0.
  EXPECT_EQ(g.getBendingEnergyAtControlPoint(-1, 1.0f), 0.0f);
  EXPECT_EQ(g.getBendingEnergyAtControlPoint(64, 1.0f), 0.0f);
}

namespace {

// A quadratic cost of the perturbed control point's own displacements,
// sum_q a_q (D[qN + c] - t_q)^2, recording every call.
class QuadraticCost : public kefGridTransformationOptimizable {
 public:
  // Keeps a plain pointer, so the grid must outlive the cost object.
  explicit QuadraticCost(kefGridTransformation* g) : grid(g) {}
  // Reads the displacements from the grid at call time, not from the parameter vector, so the cost
  // responds only if the perturbed value has been put into the grid before the call. The six
  // bounds are copied because the array belongs to the caller.
  float computeValueFunctionPiece(kefAbstractTransformation* t, int* bounds, int cp) override {
    calls.push_back({t, cp, std::vector<int>(bounds, bounds + 6)});
    const int64_t n = grid->getNumberOfControlPoints();
    const float* d = grid->getData();
    double cost = 0;
    for (int q = 0; q < 3; q++) {
      double e = d[q * n + cp] - target(q, cp);
      cost += weight(q) * e * e;
    }
    return static_cast<float>(cost);
  }
  static double weight(int q) { return 1.0 + q; }
  // Differs between axes and neighbouring points, so a derivative stored in the wrong place shows
  // up. For q = 1 and cp = 7 it is 0.1 * 2 * 2 - 0.2 = 0.2.
  static double target(int q, int64_t cp) { return 0.1 * (q + 1) * (cp % 5) - 0.2; }

  struct Call {
    kefAbstractTransformation* transformation;
    int controlPoint;
    std::vector<int> bounds;
  };
  std::vector<Call> calls;
  kefGridTransformation* grid;
};

}  // namespace

TEST(GridOptimizationGradient, CentralDifferencesOfAQuadraticCost) {
  kefGridTransformation g("g");
  const Lattice l = {{3, 3, 2}, {10, 10, 10}, {0, 0, 0}};
  g.initializeGrid(l.dims, l.spacing, l.origin, 1);
  const int64_t n = 18;
  auto values = randomValues(3 * n, 9, -1, 1);
  std::vector<float> params(values.begin(), values.end());
  std::vector<float> gradient(3 * n, 0);
  QuadraticCost cost(&g);
  const int imageDims[3] = {25, 25, 12};
  const float imageSpacing[3] = {2, 2, 2};
  // For a quadratic the central difference is exact whatever the step: ((e + h)^2 - (e - h)^2) /
  // (2h) = 2e. Only float rounding is left, and the tolerances below allow for it.
  const float step = 0.125f;
  const float norm = g.computeGradientForOptimization(params, gradient, step, imageDims, imageSpacing,
                                                      1.0f, &cost);
  // 54 parameters with one evaluation on either side of each make 108 calls.
  ASSERT_EQ(cost.calls.size(), size_t(6 * n));
  std::vector<double> analytic(3 * n);
  // The norm is sqrt(1e-6 + sum of squares). The small term keeps it above 0 when it divides the
  // gradient, so the reference has to start from it too.
  double sum = 1e-6;
  for (int q = 0; q < 3; q++)
    for (int64_t c = 0; c < n; c++) {
      double a = 2 * QuadraticCost::weight(q) * (params[q * n + c] - QuadraticCost::target(q, c));
      analytic[q * n + c] = a;
      sum += a * a;
    }
  EXPECT_NEAR(norm, std::sqrt(sum), 1e-3 * std::sqrt(sum));
  for (int64_t p = 0; p < 3 * n; p++)
    EXPECT_NEAR(gradient[p], analytic[p] / std::sqrt(sum), 2e-4) << p;
  // Parameters restored, and every call saw the grid itself and the
  // perturbed control point, x, y, z in turn, c running 0, 1, 2, ...
  for (int64_t p = 0; p < 3 * n; p++) ASSERT_EQ(g.getData()[p], params[p]);
  for (size_t k = 0; k < cost.calls.size(); k++) {
    EXPECT_EQ(cost.calls[k].transformation, &g);
    EXPECT_EQ(cost.calls[k].controlPoint, int(k / 6));
  }
  // Region of control point (1, 2, 1) at (10, 20, 10) mm, half-window 10 mm,
  // in 2 mm voxels: x 0..10, y 5..15 (clamped to 24), z 0..10 (clamped to 11).
  const auto& b = cost.calls[6 * (1 + 3 * (2 + 3 * 1))].bounds;
  // There are six calls per control point, and (1, 2, 1) is point 1 + 3 * (2 + 3 * 1) = 16, so its
  // calls begin at 96.
  EXPECT_EQ(b, (std::vector<int>{0, 10, 5, 15, 0, 10}));
  const auto& first = cost.calls[0].bounds;
  // Point 0 sits at 0 mm, so its window of -10 to 10 mm covers voxels -5 to 5, cut to 0 to 5.
  EXPECT_EQ(first, (std::vector<int>{0, 5, 0, 5, 0, 5}));
}

TEST(GridOptimizationGradient, IndependentCostAndBadSizes) {
  kefGridTransformation g("g");
  const Lattice l = {{2, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  g.initializeGrid(l.dims, l.spacing, l.origin, 1);
  // A cost that ignores the grid: zero gradient, norm sqrt(1e-6).
  struct Flat : kefGridTransformationOptimizable {
    float computeValueFunctionPiece(kefAbstractTransformation*, int*, int) override { return 3.0f; }
  } flat;
  // The 9s must be overwritten: both costs are 3, their difference is 0, and 0 divided by the norm
  // 0.001 stays 0.
  std::vector<float> params(6, 0.5f), gradient(6, 9.0f);
  const int dims[3] = {4, 4, 4};
  const float spc[3] = {1, 1, 1};
  EXPECT_FLOAT_EQ(g.computeGradientForOptimization(params, gradient, 0.1f, dims, spc, 1, &flat), 0.001f);
  for (float x : gradient) EXPECT_EQ(x, 0.0f);

  // A wrong length in either vector makes the call return 0, which a completed call cannot return
  // because its norm is at least 0.001.
  std::vector<float> shorter(5, 0.0f);
  float r = -1;
  auto o = kefTest::capture(
      [&] { r = g.computeGradientForOptimization(shorter, gradient, 0.1f, dims, spc, 1, &flat); });
  EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(o.err, "Bad dimensions for computing grdient optimization in grid transform");
  o = kefTest::capture(
      [&] { r = g.computeGradientForOptimization(params, shorter, 0.1f, dims, spc, 1, &flat); });
  EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(g.getData()[0], 0.5f);  // unchanged by the refused call

  // With no control points 3N is 0, so the empty vectors fit and the result is the bare 0.001, not
  // the 0 of a refusal.
  kefGridTransformation empty("e");
  std::vector<float> none, noneGradient;
  EXPECT_FLOAT_EQ(empty.computeGradientForOptimization(none, noneGradient, 0.1f, dims, spc, 1, &flat),
                  0.001f);
}

TEST(GridBlock, TwoByTwoByTwoIs152BytesAndRoundTrips) {
  kefGridTransformation g("g");
  const Lattice l = {{2, 2, 2}, {4, 5, 6}, {-1, 0.5f, 2}};
  g.initializeGrid(l.dims, l.spacing, l.origin, 1);
  fill(g, [](int q, int i, int j, int k) { return 0.1f * q + i - 0.37f * j + 2.5f * k; });
  auto b = kefTest::serialized(g);
  ASSERT_EQ(b.size(), 152u);
  // Magic number, data type, 40 header bytes after these first 16, and 96 bytes of displacements
  // (8 points * 3 * 4); then the interpolation flag and the dimensions. Together 16 + 40 + 96 =
  // 152.
  const int32_t head[8] = {20004, 16, 40, 96, 1, 2, 2, 2};
  for (int i = 0; i < 8; i++) EXPECT_EQ(kefTest::intAt(b, 4 * i), head[i]) << i;
  EXPECT_EQ(kefTest::floatAt(b, 32), 4.0f);  // spacing before origin
  EXPECT_EQ(kefTest::floatAt(b, 44), -1.0f);
  EXPECT_EQ(kefTest::floatAt(b, 56 + 4 * 1), 1.0f);  // x of control point 1

  RegisteredBlock rb(b);
  kefGridTransformation back("back");
  ASSERT_EQ(back.deSerialize(rb.get()), 1);
  // Equal bytes cover spacing, origin, dimensions and displacements in one comparison.
  EXPECT_EQ(kefTest::serialized(back), b);
  EXPECT_EQ(back.getBSplineMode(), 1);
}

TEST(GridBlock, InterpolationFlagOfTheBlock) {
  struct Case {
    int flag, bspline;
  } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {7, 1}};
  // A flag above 0 means B-spline and is written back as 1, so 7 is not preserved; 0 and -3 both
  // become 0.
  for (auto& c : cases) {
    Bytes b;
    b.i32(20004).i32(16).i32(40).i32(12).i32(c.flag).i32(1).i32(1).i32(1);
    b.f32(1).f32(1).f32(1).f32(0).f32(0).f32(0).f32(1).f32(2).f32(3);
    RegisteredBlock rb(b.b);
    kefGridTransformation g("g");
    ASSERT_EQ(g.deSerialize(rb.get()), 1);
    EXPECT_EQ(g.getBSplineMode(), c.bspline);
    EXPECT_EQ(kefTest::intAt(kefTest::serialized(g), 16), c.bspline);
  }
}

TEST(GridBlock, RefusedBlocksLeaveTheGridUnchanged) {
  // The declared byte count d and the number of values are separate, so a block can promise more
  // than it holds. The flag is fixed at 1, unlike the mode 0 of the grid that has to stay
  // unchanged.
  auto grid = [](int magic, int type, int h, int d, int d0, int d1, int d2, int values) {
    Bytes b;
    b.i32(magic).i32(type).i32(h).i32(d).i32(1).i32(d0).i32(d1).i32(d2);
    for (int i = 0; i < 6; i++) b.f32(1);
    for (int i = 0; i < values; i++) b.f32(9);
    return b.b;
  };
  auto first = [](std::vector<unsigned char> b, size_t n) {
    b.resize(n);
    return b;
  };
  const std::string bad =
      "Bad Magic Type or not float or bad header size. Can not deserialize pointer as kefGridTransform \n";
  struct Case {
    const char* what;
    std::vector<unsigned char> block;
    std::string err;  // expected start of the message
  } cases[] = {
      {"type 64", grid(20004, 64, 40, 96, 2, 2, 2, 24), bad},
      {"header 36", grid(20004, 16, 36, 96, 2, 2, 2, 24), bad},
      {"magic", grid(20005, 16, 40, 96, 2, 2, 2, 24), bad},
      {"count + 4", grid(20004, 16, 40, 100, 2, 2, 2, 25),
       "Not enough data .. can not deserialize pointer as kefGridTransform \ndata_size=100 volsize=96\n"},
      {"zero axis", grid(20004, 16, 40, 0, 2, 0, 2, 0), "Bad grid dimensions 2*0*2"},
      {"negative axes", grid(20004, 16, 40, 48, -2, -2, 1, 12), "Bad grid dimensions -2*-2*1"},
      {"32-bit wrap", grid(20004, 16, 40, 0, 65536, 65536, 1, 0),
       "Not enough data .. can not deserialize pointer as kefGridTransform \ndata_size=0 volsize=51539607552\n"},
      {"truncated data", grid(20004, 16, 40, 96, 2, 2, 2, 20), "Block runs past the 136 bytes"},
      {"head only", first(grid(20004, 16, 40, 96, 2, 2, 2, 0), 30), "Block runs past the 30 bytes"},
  };
  // Some cases agree in everything but one point. -2 * -2 * 1 is 4 points and 48 bytes, so only
  // the signs are wrong. 65536 * 65536 is 2^32, which is 0 in 32 bits and would fit the declared 0
  // bytes. The truncated block has 56 + 20 * 4 = 136 bytes where its head declares 152.
  for (auto& c : cases) {
    kefGridTransformation g("g");
    const Lattice l = {{1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
    g.initializeGrid(l.dims, l.spacing, l.origin, 0);
    g.getData()[0] = 5;
    RegisteredBlock rb(c.block);
    int r = -1;
    auto o = kefTest::capture([&] { r = g.deSerialize(rb.get()); });
    EXPECT_EQ(r, 0) << c.what;
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << c.what;
    EXPECT_EQ(g.getNumberOfControlPoints(), 1) << c.what;
    EXPECT_EQ(g.getData()[0], 5.0f) << c.what;
    EXPECT_EQ(g.getBSplineMode(), 0) << c.what;
  }
}
