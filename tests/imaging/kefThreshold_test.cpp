/*
 * Checks band thresholding of images for each pairing of eight voxel types, against a reference
 * computed by numpy and against a table of worked edge cases. Both parameterised suites go through
 * one helper that turns run-time type codes into template types, stores the voxels, runs the
 * threshold and hands back the result widened to double with the captured console text. The numpy
 * suite passes on the voxels as stored, so rounding on the way into the input type cannot count as
 * a disagreement. A last test calls the threshold directly and checks the name, geometry,
 * ownership and raw header of the result.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefConvert.h"
#include "core/kefDataTypes.h"
#include "imaging/kefThreshold.h"

namespace {

// With these defaults a voxel outside [0, 1000] becomes 0 and one inside keeps its value: 1000
// stays 1000 and 1001 gives 0.
struct Settings {
  float low = 0.0f;
  float high = 1000.0f;
  int replace[2] = {1, 0};         // out, in
  float values[2] = {0.0f, 1.0f};  // out, in; converted to the output type
};

// Double holds each value of the eight tested types exactly, so the tests can compare these
// vectors for equality without a tolerance.
struct ThresholdRun {
  std::vector<double> input;   // input voxels as stored, widened to double
  std::vector<double> result;  // output voxels, widened to double
  kefTest::Output printed;
};

// Thresholds one row of voxels (each converted from double to the input
// type) for a type pair chosen at run time.
ThresholdRun threshold(int inCode, int outCode, const std::vector<double>& voxels, const Settings& s) {
  ThresholdRun run;
  // The nested dispatches turn the two run-time codes into the types T and U, so one body serves
  // each pair. Results leave through run, which both lambdas capture by reference.
  kefDataTypes::dispatch(inCode, 0, [&](auto inTag) {
    using T = typename decltype(inTag)::type;
    return kefDataTypes::dispatch(outCode, 0, [&](auto outTag) {
      using U = typename decltype(outTag)::type;
      kefSimpleImage<T> image("inp_image");
      const int dims[5] = {static_cast<int>(voxels.size()), 1, 1, 1, 1};
      const float spacing[5] = {1, 1, 1, 1, 1};
      image.allocate(dims, spacing);
      for (size_t i = 0; i < voxels.size(); i++) {
        image.getData()[i] = kefConvert::value<T>(voxels[i]);
        // Read back after the conversion: a requested 0.1 stored as float is recorded as
        // 0.10000000149011612, which is what the band test really sees.
        run.input.push_back(static_cast<double>(image.getData()[i]));
      }
      const float thresholds[2] = {s.low, s.high};
      // The replacement values reach the threshold already in the output type, so 7.9 for an
      // unsigned char image goes in as 7.
      const U values[2] = {kefConvert::value<U>(s.values[0]), kefConvert::value<U>(s.values[1])};
      std::unique_ptr<kefSimpleImage<U>> out;
      // Only the threshold call runs under capture, and the image is assigned to a pointer
      // declared outside, so it outlives the capture.
      run.printed = kefTest::capture(
          [&] { out = kefThreshold::thresholdImage(&image, thresholds, s.replace, values); });
      // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
      // in a lambda that returns int.
      EXPECT_EQ(out->getDimensions()[0], dims[0]);
      for (int64_t i = 0; i < out->getLength(); i++)
        run.result.push_back(static_cast<double>(out->getData()[i]));
      return 1;
    });
  });
  return run;
}

// Crossed with itself at the end of the file, this gives 64 pairs, same-type pairs included.
const int kCodes[] = {kefDataTypes::DOUBLE, kefDataTypes::FLOAT,  kefDataTypes::INT,
                      kefDataTypes::UINT,   kefDataTypes::SHORT,  kefDataTypes::USHORT,
                      kefDataTypes::SCHAR,  kefDataTypes::UCHAR};

// The names serve both as numpy dtypes in the script and as parts of the test names. UCHAR is
// covered by the default branch, so a new code needs its own case or it would be taken for uint8.
const char* numpyName(int code) {
  switch (code) {
    case kefDataTypes::DOUBLE: return "float64";
    case kefDataTypes::FLOAT: return "float32";
    case kefDataTypes::INT: return "int32";
    case kefDataTypes::UINT: return "uint32";
    case kefDataTypes::SHORT: return "int16";
    case kefDataTypes::USHORT: return "uint16";
    case kefDataTypes::SCHAR: return "int8";
    default: return "uint8";
  }
}

// Float and double count as signed here, since the question is whether a negative voxel can be
// stored.
bool isSigned(int code) {
  return code != kefDataTypes::UINT && code != kefDataTypes::USHORT && code != kefDataTypes::UCHAR;
}

// The reference: numpy's mask with float32 thresholds, numpy's astype for
// every conversion, and the report built from the same arrays. The report
// goes back as hex because 8-bit voxels print as raw bytes.
const char* kReference = R"(
import numpy as np
T, U = np.dtype(@IN@), np.dtype(@OUT@)
v = np.array(@VOXELS@, dtype=np.float64).astype(T)
lo, hi = np.float32(@LOW@), np.float32(@HIGH@)
if T == np.float32:
    mask = (v >= lo) & (v <= hi)
else:
    w = v.astype(np.float64)
    mask = (w >= np.float64(lo)) & (w <= np.float64(hi))
kept = v.astype(U)
outv = np.array([np.float32(@OUTVALUE@)]).astype(U)[0]
inv = np.array([np.float32(@INVALUE@)]).astype(U)[0]
for rout, rin in @SWITCHES@:
    r = np.where(mask, inv if rin else kept, outv if rout else kept).astype(U)
    print(*[repr(float(x)) for x in r])

def fmt(dt, x):
    if dt.itemsize == 1:
        return chr(int(x) & 0xFF)
    if dt.kind == 'f':
        return '%g' % float(x)
    return '%d' % int(x)

def diff(rr, vv):
    if np.float64 in (T, U):
        return abs(float(rr) - float(vv))
    if np.float32 in (T, U):
        return float(abs(np.float32(rr) - np.float32(vv)))
    if np.uint32 in (T, U):
        return float((int(rr) - int(vv)) % 2**32)
    return float(abs(int(rr) - int(vv)))

text, total = '', 0.0
for i in range(len(v)):
    if i < 10:
        text += 'Values (WASM) %d:%s vs %s\n' % (i, fmt(T, v[i]), fmt(U, kept[i]))
    total += diff(kept[i], v[i])
text += 'Difference post threshold=%g\n' % total
print(text.encode('latin-1').hex())
)";

// The search resumes after the inserted text, so a value that contains its own key is not expanded
// again and the loop ends.
std::string replaceAll(std::string text, const std::string& key, const std::string& value) {
  for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size()))
    text.replace(p, key.size(), value);
  return text;
}

// Two digits make one byte, so "41f9" gives 0x41 and 0xF9. Zero bytes are kept, because the string
// carries its own length.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

class ThresholdAllPairs : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ThresholdAllPairs, AgreesWithNumpyMask) {
  QV_REQUIRE_PYTHON();
  const int inCode = std::get<0>(GetParam());
  const int outCode = std::get<1>(GetParam());

  // Band [0.1f, 100]: the low edge is the float nearest 0.1, which a double
  // 0.1 lies below and a float 0.1 equals; 100 is in, the next float above
  // it is out. Values are chosen so that every kept one fits both types.
  std::vector<double> voxels = {0.1, 100.0, 0.0,   1.0,  2.7, 9.75, 10.0, 50.0, 77.7, 99.99,
                                100.00000762939453, 100.5, 101.0, 126.9, 127.0};
  // Negative voxels join only when both types can hold them; otherwise a kept -2.7 would not fit
  // an unsigned type, and the outcome of the conversion would be in question.
  if (isSigned(inCode) && isSigned(outCode)) voxels.insert(voxels.end(), {-2.7, -1.0, -0.5});
  Settings s;
  s.low = 0.1f;
  s.high = 100.0f;
  s.values[0] = 7.9f;
  s.values[1] = 3.5f;
  // The order must match the @SWITCHES@ list given to the script, and the pair with both switches
  // off must stay last, because the report is checked on the last run only.
  const int switches[4][2] = {{1, 0}, {0, 1}, {1, 1}, {0, 0}};

  ThresholdRun runs[4];
  for (int k = 0; k < 4; k++) {
    s.replace[0] = switches[k][0];
    s.replace[1] = switches[k][1];
    runs[k] = threshold(inCode, outCode, voxels, s);
  }

  std::string script = kReference;
  script = replaceAll(script, "@IN@", std::string("'") + numpyName(inCode) + "'");
  script = replaceAll(script, "@OUT@", std::string("'") + numpyName(outCode) + "'");
  // The four runs store the same voxels, so the input of the first stands for all.
  script = replaceAll(script, "@VOXELS@", kefTest::pyList(runs[0].input));
  script = replaceAll(script, "@LOW@", "0.1");
  script = replaceAll(script, "@HIGH@", "100.0");
  script = replaceAll(script, "@OUTVALUE@", "7.9");
  script = replaceAll(script, "@INVALUE@", "3.5");
  script = replaceAll(script, "@SWITCHES@", "[(1, 0), (0, 1), (1, 1), (0, 0)]");
  // The script prints four lines of voxels, one for each switch pair, and then the report as a
  // line of hex; the reads below follow that order.
  std::istringstream reference(kefTest::runPython(script));

  for (int k = 0; k < 4; k++) {
    std::string line;
    std::getline(reference, line);
    const std::vector<double> expected = kefTest::numbers(line);
    ASSERT_EQ(runs[k].result.size(), expected.size()) << "switches " << k;
    for (size_t i = 0; i < expected.size(); i++)
      EXPECT_EQ(runs[k].result[i], expected[i])
          << "voxel " << runs[k].input[i] << " with out/in switches " << switches[k][0] << "/"
          << switches[k][1];
    EXPECT_EQ(runs[k].printed.err, "");
    if (k < 3) EXPECT_EQ(runs[k].printed.out, "") << "report printed with a switch set";
  }
  // At least 15 voxels go in, so this comparison also covers the limit of ten value lines, while
  // the total still runs over all voxels.
  std::string hex;
  std::getline(reference, hex);
  EXPECT_EQ(runs[3].printed.out, fromHex(hex));
}

using namespace std::string_literals;
constexpr int D = kefDataTypes::DOUBLE, F = kefDataTypes::FLOAT, I = kefDataTypes::INT,
              UI = kefDataTypes::UINT, S = kefDataTypes::SHORT, US = kefDataTypes::USHORT,
              SC = kefDataTypes::SCHAR, UC = kefDataTypes::UCHAR;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Switches and values come in the order out, in. Left at their defaults, the values give a mask:
// band(0, 1000, 1, 1) turns -1 into 0 and 500 into 1.
Settings band(float low, float high, int replaceOut, int replaceIn, float outValue = 0.0f,
              float inValue = 1.0f) {
  Settings s;
  s.low = low;
  s.high = high;
  s.replace[0] = replaceOut;
  s.replace[1] = replaceIn;
  s.values[0] = outValue;
  s.values[1] = inValue;
  return s;
}

// The table rows fill these fields by position, so a reordering here has to be carried into each
// row.
struct EdgeCase {
  const char* name;
  int in, out;
  std::vector<double> voxels;
  Settings settings;
  std::vector<double> expected;
  std::string report;  // standard output, empty when no report is due
};

// The totals follow from the type pair. Kept as 0 and 255, INT_MIN and INT_MAX differ by
// 2147483648 and 2147483392, together 4294967040, printed as 4.29497e+09. With an unsigned int the
// difference wraps: 44 - 300 = -256 gives the same 4294967040. The row with \0 in its report needs
// the s suffix, or the string would end at that byte.
const EdgeCase kEdgeCases[] = {
    {"defaults keep 0 to 1000", US, US, {0, 1000, 1001}, Settings{}, {0, 1000, 0}, ""},
    {"float just above 1000 is out", F, F, {1000, 1000.00006103515625}, Settings{}, {1000, 0}, ""},
    {"double 0.1 lies below the float threshold", D, D, {0.1, 0.3}, band(0.1f, 0.3f, 1, 0),
     {0, 0.3}, ""},
    {"float 0.1 equals the float threshold", F, D, {0.1}, band(0.1f, 1, 1, 0),
     {0.10000000149011612}, ""},
    {"uint band test is exact above 2^24", UI, UI, {16777216, 16777217},
     band(0, 16777216.0f, 1, 0), {16777216, 0}, ""},
    {"int 2^24+1 into float adds nothing to the report", I, F, {16777217}, band(0, 1, 0, 0),
     {16777216}, "Values (WASM) 0:16777217 vs 1.67772e+07\nDifference post threshold=0\n"},
    {"float into int truncates toward zero", F, I, {2.7, -2.7}, band(0, 1, 0, 0), {2, -2},
     "Values (WASM) 0:2.7 vs 2\nValues (WASM) 1:-2.7 vs -2\nDifference post threshold=1.4\n"},
    {"outvalue 7.9 into uchar gives 7", F, UC, {-5, 5}, band(0, 1000, 1, 0, 7.9f), {7, 5}, ""},
    {"invalue -3.5 into short gives -3", S, S, {4, 2000}, band(0, 1000, 0, 1, 0, -3.5f),
     {-3, 2000}, ""},
    {"signed char into int stays exact, printed as bytes", SC, I, {65, -7}, band(0, 1, 0, 0),
     {65, -7}, "Values (WASM) 0:A vs 65\nValues (WASM) 1:\xF9 vs -7\nDifference post threshold=0\n"},
    {"low above high puts every voxel out", I, I, {4, 5, 6}, band(5, 4, 1, 0, 9), {9, 9, 9}, ""},
    {"NaN float voxel is out", F, F, {kNaN, 1}, band(0, 1000, 1, 0, 2), {2, 1}, ""},
    {"NaN double voxel is out", D, S, {kNaN, 1}, band(0, 1000, 1, 0, 2), {2, 1}, ""},
    {"NaN threshold puts every voxel out", D, D, {1}, band(NAN, 1000, 1, 0), {0}, ""},
    {"replacein with the defaults gives a mask", S, UC, {-1, 0, 1000, 1001, 500},
     band(0, 1000, 1, 1), {0, 1, 1, 0, 1}, ""},
    {"three voxels give three report lines", UC, UC, {65, 66, 67}, band(0, 1, 0, 0), {65, 66, 67},
     "Values (WASM) 0:A vs A\nValues (WASM) 1:B vs B\nValues (WASM) 2:C vs C\n"
     "Difference post threshold=0\n"},
    {"extreme int differences do not overflow", I, UC, {INT_MIN, INT_MAX}, band(0, 1, 0, 0),
     {0, 255},
     "Values (WASM) 0:-2147483648 vs \0\nValues (WASM) 1:2147483647 vs \xFF\n"
     "Difference post threshold=4.29497e+09\n"s},
    {"extreme int into short", I, S, {INT_MIN}, band(0, 1, 0, 0), {0},
     "Values (WASM) 0:-2147483648 vs 0\nDifference post threshold=2.14748e+09\n"},
    {"unsigned differences are taken as they wrap", UI, UC, {300}, band(0, 1, 0, 0), {44},
     "Values (WASM) 0:300 vs ,\nDifference post threshold=4.29497e+09\n"},
};

// googletest finds this overload by argument type and prints the name of a row in place of its raw
// bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class ThresholdEdges : public ::testing::TestWithParam<EdgeCase> {};

// Voxels are compared exactly, so a row may use NaN as input but not as an expected value: NaN
// does not equal itself.
TEST_P(ThresholdEdges, BandReplacementAndReport) {
  const EdgeCase& c = GetParam();
  ThresholdRun run = threshold(c.in, c.out, c.voxels, c.settings);
  EXPECT_EQ(run.result, c.expected);
  EXPECT_EQ(run.printed.out, c.report);
  EXPECT_EQ(run.printed.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ThresholdEdges, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so "low
                           // above high" becomes "low_above_high". Rows differing in punctuation
                           // alone would clash. The cast matters because isalnum is undefined for
                           // negative char values.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The 2 x 3 x 4 x 2 x 1 image holds 0 to 47, each voxel equal to its index, so the band [10, 20]
// can be checked by index.
TEST(Threshold, ResultKeepsGeometryAndOwnsItsBlock) {
  kefSimpleImage<short> image("inp_image");
  const int dims[5] = {2, 3, 4, 2, 1};
  const float spacing[5] = {0.5f, 1.5f, 2.5f, 3.0f, 1.0f};
  image.allocate(dims, spacing);
  for (int64_t i = 0; i < image.getLength(); i++) image.getData()[i] = static_cast<short>(i);
  const float thresholds[2] = {10, 20};
  const int replace[2] = {1, 1};
  const float values[2] = {-1, 1};
  auto result = kefThreshold::thresholdImage(&image, thresholds, replace, values);
  EXPECT_EQ(result->getName(), "threshold_result");
  EXPECT_EQ(result->ownsData(), 1);
  EXPECT_EQ(result->getLength(), 48);
  for (int k = 0; k < 5; k++) {
    EXPECT_EQ(result->getDimensions()[k], dims[k]);
    EXPECT_EQ(result->getSpacing()[k], spacing[k]);
    // The raw block holds five int dimensions from byte 16 and five float spacings from byte 36,
    // which is 16 + 5 * 4.
    EXPECT_EQ(kefBlock::readInt(result->getRawData(), 16 + 4 * k), dims[k]);
    EXPECT_EQ(kefBlock::readFloat(result->getRawData(), 36 + 4 * k), spacing[k]);
  }
  // The input is short, yet the result is float: the output type follows the replacement values.
  EXPECT_EQ(kefBlock::readInt(result->getRawData(), 4), kefDataTypes::FLOAT);
  for (int64_t i = 0; i < 48; i++) EXPECT_EQ(result->getData()[i], i >= 10 && i <= 20 ? 1 : -1);
}

// Gives names such as float32_to_uint8, unique because each pair occurs once.
std::string pairName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  return std::string(numpyName(std::get<0>(info.param))) + "_to_" + numpyName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Pairs, ThresholdAllPairs,
                         ::testing::Combine(::testing::ValuesIn(kCodes), ::testing::ValuesIn(kCodes)),
                         pairName);

}  // namespace
