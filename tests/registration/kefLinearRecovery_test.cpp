// Linear registration recovers known maps of a textured phantom: rigid,
// scaled and affine in 3-D with every metric, a pair of two "modalities",
// and the plane modes. Mean landmark errors are printed for the record.
#include <gtest/gtest.h>

#include <iostream>

#include "registration/kefLinearImageRegistration.h"
#include "registration/kefRegistrationPhantoms.h"

using namespace kefRegistrationPhantoms;

namespace {

// Checks that linear registration recovers a known motion from pairs of phantom images. Each case
// couples a pair description with a mode, a metric and an error limit. The test builds the pairs
// in one batch, then registers them one by one, and the landmark error of the resulting matrix is
// what gets judged. Pairs and cases are matched only by index, so both lists must keep the same
// order.
struct Case {
  PairSpec pair;
  int mode;
  int metric;
  double goal;  // mm
};

double registerAndMeasure(const Pair& pair, int mode, int metric) {
  kefLinearImageRegistration registration("linear registration");
  registration.setReferenceImage(pair.reference);
  registration.setTargetImage(pair.target);
  kefLinearRegistrationParameters settings;
  settings.mode = mode;
  settings.metric = metric;
  settings.debug = 0;
  // A non-fatal check, since a fatal gtest assertion cannot be used in a function that returns a
  // value. After a failed run the matrix is still read and measured.
  EXPECT_EQ(registration.run(settings), 1) << registration.getFailure();
  float m[4][4];
  registration.getInternalTransformation()->getMatrix(m);
  return meanLandmarkError(pair, m);
}

Motion rigid() {
  Motion m;
  m.az = 8;
  m.ax = 5;
  m.tx = 4;
  m.ty = -3;
  m.tz = 2;
  return m;
}

}  // namespace

TEST(LinearRecovery, KnownMapsOfAPhantom) {
  QV_REQUIRE_PYTHON();
  Motion oneScale = rigid();
  oneScale.sx = oneScale.sy = oneScale.sz = 1.04;
  Motion threeScales = rigid();
  threeScales.sx = 0.95;
  threeScales.sy = 1.05;
  threeScales.sz = 1.02;
  Motion affine = threeScales;
  // Built on threeScales, so this case combines the rigid motion, three unequal scales and the
  // shear.
  affine.shearXY = 0.04;
  Motion plane;
  plane.az = 6;
  plane.tx = 3;
  plane.ty = -2;
  Motion planeScaled = plane;
  // Only the in-plane scales change, as these pairs have a single slice; sz keeps its default.
  planeScaled.sx = planeScaled.sy = 1.04;
  Motion planeAffine = plane;
  planeAffine.sx = 0.96;
  planeAffine.sy = 1.04;
  const std::array<int, 3> slice{{128, 128, 1}};
  const std::vector<Case> cases = {
      {{"rigid", {{128, 128, 96}}, {{1, 1, 1}}, rigid(), false}, 0, 3, 0.3},
      {{"rigid", {{128, 128, 96}}, {{1, 1, 1}}, rigid(), false}, 0, 0, 0.3},
      {{"rigid", {{128, 128, 96}}, {{1, 1, 1}}, rigid(), false}, 0, 1, 0.3},
      {{"rigid", {{128, 128, 96}}, {{1, 1, 1}}, rigid(), false}, 0, 2, 0.3},
      {{"onescale", {{128, 128, 96}}, {{1, 1, 1}}, oneScale, false}, 1, 3, 0.5},
      {{"threescales", {{128, 128, 96}}, {{1, 1, 1}}, threeScales, false}, 2, 3, 0.5},
      {{"affine", {{128, 128, 96}}, {{1, 1, 1}}, affine, false}, 3, 3, 0.5},
      {{"twomodal", {{128, 128, 96}}, {{1, 1, 1}}, rigid(), true}, 0, 3, 0.3},
      {{"twomodal", {{128, 128, 96}}, {{1, 1, 1}}, rigid(), true}, 0, 2, 0.3},
      {{"plane", slice, {{1, 1, 1}}, plane, false}, 4, 3, 0.3},
      {{"planescaled", slice, {{1, 1, 1}}, planeScaled, false}, 5, 3, 0.5},
      {{"planeaffine", slice, {{1, 1, 1}}, planeAffine, false}, 6, 3, 0.5},
  };
  std::vector<PairSpec> specs;
  for (const Case& c : cases) specs.push_back(c.pair);
  const std::vector<Pair> pairs = makePairs(specs);
  // Fatal, because the loop below indexes pairs with the positions of cases.
  ASSERT_EQ(pairs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const double error = registerAndMeasure(pairs[i], cases[i].mode, cases[i].metric);
    std::cout << "recovery " << cases[i].pair.name << " mode=" << cases[i].mode << " metric=" << cases[i].metric
              << " mean landmark error=" << error << " mm" << std::endl;
    // Non-fatal, so one case over its limit does not hide the results of those after it.
    EXPECT_LT(error, cases[i].goal) << cases[i].pair.name << " mode " << cases[i].mode << " metric "
                                    << cases[i].metric;
  }
}
