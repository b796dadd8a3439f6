// Median normalization against numpy: np.partition at the ranks M//4, M//2
// and 3M//4 of the first volume's M numbers (not np.median, which averages).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImagingTestUtil.h"
#include "imaging/kefNumpyJobs.h"

using kefImagingTest::Dims;
using kefImagingTest::makeImage;
using kefImagingTest::randomValues;
using KA = kefImageAlgorithms;

namespace {

// Reference implementation. quartiles ranks the first volume as float32 without its NaNs: for ten
// numbers the ranks are 2, 5 and 7, so the values 1 to 10 give 3, 6 and 8. mednorm raises an IQR
// below 0.001 to 0.001; a NaN IQR fails that comparison and stays NaN. Doubles are subtracted and
// divided in float64 and rounded once at the end, the other types work in float32 throughout. The
// comparison is bit for bit, so this precision is part of what is tested.
const char* kPrelude = R"(
nan = float('nan')
def quartiles(a):
    w = a[0, 0].ravel().astype(np.float32)
    w = w[~np.isnan(w)]
    m = len(w)
    if m == 0:
        return m, np.float32(np.nan), np.float32(np.nan), np.float32(np.nan)
    s = np.partition(w, [m // 4, m // 2, 3 * m // 4])
    return m, s[m // 4], s[m // 2], s[3 * m // 4]

def mednorm(a):
    m, q1, med, q3 = quartiles(a)
    iqr = np.float32(q3 - q1)
    if float(iqr) < 0.001:
        iqr = np.float32(0.001)
    if a.dtype == np.float64:
        return ((a - np.float64(med)) / np.float64(iqr)).astype(np.float32)
    return (a.astype(np.float32) - med) / iqr
)";

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();


// The values are written as doubles and converted to the voxel type of `code` by makeImage, first
// volume first.
struct Case {
  const char* name;
  int code;
  Dims dims;
  std::vector<double> values;
};

// The size is taken before the loop because push_back grows v; testing v.size() instead would
// never end.
std::vector<double> plusTen(std::vector<double> v) {
  const size_t n = v.size();
  for (size_t i = 0; i < n; i++) v.push_back(v[i] + 10);
  return v;
}

}  // namespace

// Every voxel type in, float out; frames and components all take the first
// volume's statistics.
TEST(MedianNormalize, EveryVoxelTypeAgainstNumpy) {
  QV_REQUIRE_PYTHON();
  kefNumpyJobs::Batch numpy(kPrelude);
  // Results are kept in the order of allCodes, the order in which jobs are queued, so index k
  // means the same type in both lists.
  std::vector<std::unique_ptr<kefSimpleImage<float>>> mine;
  for (int code : kefDataTypes::allCodes) {
    kefDataTypes::dispatch(code, 0, [&](auto tag) {
      using T = typename decltype(tag)::type;
      // Integer types get whole numbers from 1 to 99, which fit even the signed 8-bit type. The
      // 240 values fill 5 * 4 * 3 * 2 * 2 voxels exactly.
      const bool fractional = std::is_floating_point_v<T>;
      auto image = makeImage<T>({5, 4, 3, 2, 2}, randomValues(240, 1, 100, !fractional, code), {1, 2, 3, 4, 5});
      // add writes the voxels to a file at once, so the image may be destroyed when the lambda
      // returns.
      numpy.add(*image, "mednorm(a)", kefDataTypes::FLOAT);
      mine.push_back(KA::medianNormalizeImage(image.get(), 0));
      return 0;
    });
  }
  const auto expected = numpy.run();
  for (size_t k = 0; k < mine.size(); k++) {
    EXPECT_TRUE(kefNumpyJobs::sameImage(*mine[k], expected[k])) << kefNumpyJobs::dtypeOf(kefDataTypes::allCodes[k]);
    EXPECT_EQ(mine[k]->getName(), "normalized_image");
    EXPECT_EQ(mine[k]->getDataType(), kefDataTypes::FLOAT);
    // Component spacing is the last of the input's 1, 2, 3, 4, 5, so the output has to carry over
    // all five entries, not just the spatial ones.
    EXPECT_EQ(mine[k]->getSpacing()[4], 5.0f);
  }
}

TEST(MedianNormalize, EdgeCasesAgainstNumpy) {
  QV_REQUIRE_PYTHON();
  // Positions matter: the checks after the loop address cases 5 and 6 by index, so new cases
  // belong at the end. In the constant volume the median is 7 and the IQR is raised to 0.001, so
  // the 8 in the second frame comes out near 1000.
  const std::vector<Case> cases = {
      {"volume 1, 2, 3, 4", kefDataTypes::FLOAT, {4, 1, 1, 1, 1}, {1, 2, 3, 4}},
      {"ten voxels: ranks 2, 5, 7", kefDataTypes::FLOAT, {10, 1, 1, 1, 1}, {9, 3, 7, 1, 8, 2, 10, 4, 6, 5}},
      {"constant volume: IQR 0.001", kefDataTypes::SHORT, {3, 2, 1, 2, 1}, {7, 7, 7, 7, 7, 7, 7, 8, 9, 6, 7, 10}},
      {"second frame is the first plus 10", kefDataTypes::FLOAT, {4, 3, 1, 2, 1},
       plusTen(randomValues(12, -5, 5, false))},
      {"double values closer than float resolution", kefDataTypes::DOUBLE, {6, 1, 1, 1, 1},
       {1 + 1e-9, 1 + 3e-9, 1 - 2e-9, 1, 1 + 5e-10, 1 + 4e-9}},
      {"NaN voxels take no part", kefDataTypes::FLOAT, {4, 2, 1, 1, 1}, {kNaN, 3, 1, kNaN, 4, 2, 8, 5}},
      {"first volume without numbers", kefDataTypes::DOUBLE, {3, 1, 1, 2, 1}, {kNaN, kNaN, kNaN, 1, 2, 3}},
      {"single voxel volume", kefDataTypes::INT, {1, 1, 1, 3, 1}, {5, 6, 4}},
      {"uint above 2^24 ranks as float", kefDataTypes::UINT, {4, 1, 1, 1, 1}, {16777217, 16777219, 4294967295, 0}},
      {"infinities are numbers", kefDataTypes::FLOAT, {5, 1, 1, 1, 1}, {kInf, -kInf, 1, 2, 3}},
      {"ranks among close distinct values", kefDataTypes::FLOAT, {8, 1, 1, 1, 1},
       {100.3, 100.1, 100.05, 100.2, 100.0, 100.15, 100.25, 100.35}},
      {"negative and tiny values", kefDataTypes::FLOAT, {9, 1, 1, 1, 1},
       {-0.0, 3, -2.5, -1e-30, -7, 1e-30, -0.5, 4, -9}},
      {"a larger volume over many magnitudes", kefDataTypes::FLOAT, {40, 30, 20, 1, 1},
       randomValues(24000, -1e4, 1e4, false, 11)},
      {"a larger volume of few distinct values", kefDataTypes::UCHAR, {40, 30, 20, 2, 1},
       randomValues(48000, 0, 4, true, 12)},
  };
  kefNumpyJobs::Batch numpy(kPrelude);
  std::vector<std::unique_ptr<kefSimpleImage<float>>> mine;
  for (const Case& c : cases)
    kefDataTypes::dispatch(c.code, 0, [&](auto tag) {
      using T = typename decltype(tag)::type;
      auto image = makeImage<T>(c.dims, c.values);
      numpy.add(*image, "mednorm(a)", kefDataTypes::FLOAT);
      mine.push_back(KA::medianNormalizeImage(image.get(), 0));
      return 0;
    });
  // One Python process evaluates the whole batch, so this has to follow the last add.
  const auto expected = numpy.run();
  for (size_t k = 0; k < cases.size(); k++)
    EXPECT_TRUE(kefNumpyJobs::sameImage(*mine[k], expected[k])) << cases[k].name;
  // The two cases whose outcome the arithmetic alone does not show.
  EXPECT_TRUE(std::isnan(mine[5]->getData()[0]) && std::isnan(mine[5]->getData()[3]));
  // With no numbers in the first volume the median is NaN, which also turns the valid 1, 2, 3 of
  // the second frame into NaN.
  for (int i = 0; i < 6; i++) EXPECT_TRUE(std::isnan(mine[6]->getData()[i])) << i;
}

TEST(MedianNormalize, DebugLines) {
  QV_REQUIRE_PYTHON();
  struct Printed {
    std::vector<double> values;
    std::string sizeLine;
  };
  // The second entry has eight values, two of them NaN. The size line counts the six left, giving
  // ranks 6/4 = 1, 6/2 = 3 and 18/4 = 4. Sorted they are 1, 2, 3.5, 4, 5, 8.25, so the quartiles
  // are 2, 4 and 5.
  const std::vector<Printed> cases = {
      {{9, 3, 7, 1, 8, 2, 10, 4, 6, 5}, "Image Size = 10 indices=2:5:7\n"},
      {{kNaN, 3.5, 1, kNaN, 4, 2, 8.25, 5}, "Image Size = 6 indices=1:3:4\n"},
  };
  for (const Printed& c : cases) {
    auto image = makeImage<float>({static_cast<int>(c.values.size()), 1, 1, 1, 1}, c.values);
    // Only the values line comes from Python, whose %g formatting matches that of C; the size line
    // is spelled out in the case.
    const std::string values = kefTest::runPython(std::string("import numpy as np\n") + kPrelude +
                                                  "a = np.array(" + kefTest::pyList(c.values) +
                                                  ", dtype=np.float32).reshape(1, 1, 1, 1, -1)\n"
                                                  "m, q1, med, q3 = quartiles(a)\n"
                                                  "print('Image Values = %g:%g:%g' % (q1, med, q3))\n");
    const kefTest::Output printed = kefTest::capture([&] { KA::medianNormalizeImage(image.get(), 1); });
    EXPECT_EQ(printed.out, c.sizeLine + values);
    EXPECT_EQ(printed.err, "");
    // The same call with the debug flag at 0 must stay silent.
    EXPECT_EQ(kefTest::capture([&] { KA::medianNormalizeImage(image.get(), 0); }).out, "");
  }
}

TEST(MedianNormalize, ImageWithoutVoxels) {
  // The zero sits in the slices, the frames and the components in turn. Even with debug on nothing
  // is printed, and the empty result keeps the input's dimensions.
  for (const Dims& d : std::vector<Dims>{{4, 4, 0, 1, 1}, {4, 4, 4, 0, 1}, {3, 2, 1, 1, 0}}) {
    auto image = makeImage<unsigned short>(d, {});
    std::unique_ptr<kefSimpleImage<float>> out;
    const kefTest::Output printed = kefTest::capture([&] { out = KA::medianNormalizeImage(image.get(), 1); });
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(out->getLength(), 0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(out->getDimensions()[i], d[i]);
  }
}
