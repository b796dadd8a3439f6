// Shift-and-scale over the 64 type pairs against numpy, and its conversion
// rule for values an integer type cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <iomanip>
#include <sstream>
#include <limits>
#include <string>
#include <vector>

#include "core/kefConvert.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImagingTestUtil.h"
#include "imaging/kefNumpyJobs.h"
#include "imaging/kefThreshold.h"

using kefImagingTest::makeImage;
using kefImagingTest::valuesOf;
using KA = kefImageAlgorithms;

namespace {


// Admits a candidate only when the input type can hold it, so the cast that fills the image is
// defined: unsigned char takes 255 but refuses 3.9 and -128. Floating types take everything, and
// float may then round it.
template <class T>
bool holds(double v) {
  if constexpr (std::is_integral_v<T>)
    return v == std::trunc(v) && v >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
           v <= static_cast<double>(std::numeric_limits<T>::max());
  else
    return true;
}

// A result whose truncation U holds: what numpy's astype defines.
template <class U>
bool inRange(double r) {
  // The bounds are open and one wider than the type because truncation goes toward zero: for
  // unsigned char 255.9 becomes 255 and -0.5 becomes 0, while 256 and -1 are refused.
  if constexpr (std::is_integral_v<U>)
    return r > static_cast<double>(std::numeric_limits<U>::lowest()) - 1.0 &&
           r < static_cast<double>(std::numeric_limits<U>::max()) + 1.0;
  else
    return true;
}

// Nine significant digits give the float back exactly.
std::string floatText(float v) {
  std::ostringstream s;
  s << std::setprecision(9) << v;
  return s.str();
}

struct Setting {
  float shift, scale;
};

// Fractions, type limits and values just past them share one list, since holds and inRange pick
// out what suits each pair. 16777217 is 2^24 + 1, which float has to round.
const double kCandidates[] = {0,     1,     2,     3.9,   -2.7,       7.99,        -0.5,       41,
                              84.6,  100,   126,   -128,  200,        255,         1000,       32767,
                              65535, 70000, -40000, 16777217, 2147483647, 4294967295, 123456789.25, 1e-3,
                              -1e-3, -1.75};

// One input type a case, into each of the eight output types: the 64
// pairs with one run of numpy per input type.
class ShiftScaleAllPairs : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(ShiftScaleAllPairs, AgreesWithNumpy) {
  QV_REQUIRE_PYTHON();
  const Setting settings[] = {{0.0f, 1.0f}, {0.1f, 0.7f}, {-3.25f, -2.0f}, {1e-7f, 3.0f}};
  // Jobs are queued first and run together at the end. The k-th check belongs to the k-th job, so
  // each add needs exactly one push_back in the same order.
  kefNumpyJobs::Batch numpy;
  // Each check compares one result with its numpy job, once the batch ran.
  std::vector<std::function<void(const kefNumpyJobs::Result&)>> checks;
  kefDataTypes::dispatch(GetParam(), 0, [&](auto inTag) {
    using T = typename decltype(inTag)::type;
    for (int outCode : kefDataTypes::allCodes)
      kefDataTypes::dispatch(outCode, 0, [&](auto outTag) {
        using U = typename decltype(outTag)::type;
        for (const Setting& s : settings) {
          std::vector<double> values;
          for (double v : kCandidates) {
            if (!holds<T>(v)) continue;
            // The range test starts from the value as the image holds it, after any rounding to
            // float. With shift -3.25 and scale -2 into unsigned char, 1 gives 4.5 and stays, 41
            // gives -75.5 and is dropped.
            const double stored = static_cast<double>(static_cast<T>(v));
            if (inRange<U>((stored + s.shift) * static_cast<double>(s.scale))) values.push_back(v);
          }
          // The list is never empty, because 0 stays in range under all four settings.
          auto image = makeImage<T>({static_cast<int>(values.size()), 1, 1, 1, 1}, values);
          // The input is widened to float64 while shift and scale stay float32, so numpy works
          // with the same 0.1f and not with the double 0.1.
          numpy.add(*image,
                    "(a.astype(np.float64) + np.float32('" + floatText(s.shift) + "')) * np.float32('" +
                        floatText(s.scale) + "')",
                    outCode);
          // The check outlives this iteration, and std::function needs a copyable callable, so the
          // result is held by shared_ptr and captured by value.
          std::shared_ptr<kefSimpleImage<U>> mine = KA::shiftScaleImage<T, U>(image.get(), s.shift, s.scale);
          checks.push_back([mine, s, outCode](const kefNumpyJobs::Result& expected) {
            EXPECT_TRUE(kefNumpyJobs::sameImage(*mine, expected))
                << "into " << kefNumpyJobs::dtypeOf(outCode) << ", shift " << s.shift << " scale " << s.scale;
          });
        }
        return 0;
      });
    return 0;
  });
  const auto expected = numpy.run();
  // Stops here on a mismatch, before the loop could index past the end of the results.
  ASSERT_EQ(expected.size(), checks.size());
  for (size_t k = 0; k < checks.size(); k++) checks[k](expected[k]);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ShiftScaleAllPairs, ::testing::ValuesIn(kefDataTypes::allCodes),
                         [](const auto& info) { return std::string("from_") + kefNumpyJobs::dtypeOf(info.param); });

TEST(ShiftScale, Examples) {
  // (250 + 10) * 2 = 520 exceeds the input type, so the sum must not be formed or stored in
  // unsigned char.
  auto bytes = makeImage<unsigned char>({2, 1, 1, 1, 1}, {5, 250});
  EXPECT_EQ(valuesOf(*KA::shiftScaleImage<unsigned char, unsigned short>(bytes.get(), 10, 2)),
            (std::vector<double>{30, 520}));

  // Truncation goes toward zero, not down: -2.7 gives -2 and -0.5 gives 0.
  auto floats = makeImage<float>({4, 1, 1, 1, 1}, {-2.7, 3.9, 7.99, -0.5});
  EXPECT_EQ(valuesOf(*KA::shiftScaleImage<float, int>(floats.get(), 0, 1)), (std::vector<double>{-2, 3, 7, 0}));
  EXPECT_EQ(valuesOf(*KA::shiftScaleImage<float, short>(floats.get(), 0, 0)), (std::vector<double>{0, 0, 0, 0}));

  auto zero = makeImage<short>({1, 1, 1, 1, 1}, {0});
  // The expected number is 0.1f widened to double, which shows that the shift stays in single
  // precision.
  EXPECT_EQ((KA::shiftScaleImage<short, double>(zero.get(), 0.1f, 1)->getData()[0]), 0.10000000149011612);
}

TEST(ShiftScale, ResultKeepsGeometryName) {
  auto image = makeImage<int>({3, 2, 2, 2, 3}, kefImagingTest::randomValues(72, -50, 50, true), {1, 2, 3, 4, 5});
  auto out = KA::shiftScaleImage<int, float>(image.get(), 1, 2);
  EXPECT_EQ(out->getName(), "threshold_result");
  EXPECT_EQ(out->getDataType(), kefDataTypes::FLOAT);
  EXPECT_EQ(out->ownsData(), 1);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(out->getDimensions()[i], image->getDimensions()[i]);
    EXPECT_EQ(out->getSpacing()[i], image->getSpacing()[i]);
  }
  // Index 71 is the last of the 3 * 2 * 2 * 2 * 3 = 72 voxels. The values are small whole numbers,
  // exact in float, so plain equality holds.
  EXPECT_EQ(out->getData()[71], (image->getData()[71] + 1) * 2.0f);

  // A single zero dimension empties the image, yet the call still returns one that keeps the other
  // dimensions.
  auto empty = makeImage<double>({4, 4, 0, 2, 1}, {});
  auto none = KA::shiftScaleImage<double, unsigned char>(empty.get(), 1, 2);
  EXPECT_EQ(none->getLength(), 0);
  EXPECT_EQ(none->getDimensions()[0], 4);
  EXPECT_EQ(none->getDimensions()[2], 0);
}

// Beyond an integer type, and for NaN, the store is the one every
// conversion of the library makes: the same as thresholding's.
TEST(ShiftScale, OutOfRangeAndNaNFollowTheConversionRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The first four values fit some of the integer types below and not others; the rest fit none.
  const std::vector<double> values = {300, -1, -129.5, 70000, 5e9, -5e9, 1e30, nan, inf, -inf};
  auto image = makeImage<double>({static_cast<int>(values.size()), 1, 1, 1, 1}, values);
  // The comparison needs thresholding to act as a plain conversion when both flags are 0, so the
  // band and the replacement values play no part.
  const float band[2] = {0, 1};
  const int keep[2] = {0, 0};
  // The pointer only carries the output type and is never dereferenced, which is why the calls can
  // pass null.
  auto check = [&](auto* outTag) {
    using U = std::remove_pointer_t<decltype(outTag)>;
    const U unused[2] = {0, 0};
    // Shift 0 and scale 1 leave even NaN and the infinities as they are, so only the final store
    // is compared.
    auto scaled = KA::shiftScaleImage<double, U>(image.get(), 0, 1);
    std::unique_ptr<kefSimpleImage<U>> converted;
    kefTest::capture([&] { converted = kefThreshold::thresholdImage<double, U>(image.get(), band, keep, unused); });
    EXPECT_EQ(valuesOf(*scaled), valuesOf(*converted)) << kefNumpyJobs::dtypeOf(kefDataTypes::codeOf<U>());
  };
  check(static_cast<unsigned char*>(nullptr));
  check(static_cast<signed char*>(nullptr));
  check(static_cast<short*>(nullptr));
  check(static_cast<unsigned short*>(nullptr));
  check(static_cast<int*>(nullptr));
  check(static_cast<unsigned int*>(nullptr));
}
