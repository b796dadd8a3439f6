// The threshold export's body for one type pair: its six settings, its
// debug lines and its result, called with a parsed list as the frame does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cctype>

#include "common/kefTestUtil.h"
#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"
#include "interface/kefExportFrame.h"
#include "interface/kefThresholdTemplate.h"
#include "support/kefJSONParameterList.h"

namespace {

struct Call {
  // The result block, which the test has to release. It stays null when the link assertion or the
  // export fails.
  unsigned char* block = nullptr;
  kefTest::Output printed;
};

// Thresholds a one-row image of type T into type U with the given JSON.
template <class T, class U>
Call callThreshold(const std::vector<double>& voxels, const char* json, int debug) {
  kefSimpleImage<T> image("host_image");
  const int dims[5] = {static_cast<int>(voxels.size()), 1, 1, 1, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  image.allocate(dims, spacing);
  for (size_t i = 0; i < voxels.size(); i++) image.getData()[i] = static_cast<T>(voxels[i]);
  // A copy of the whole raw block, taken before the call, so that the comparison at the end
  // notices a change to any byte of it.
  const std::vector<unsigned char> before(image.getRawData(), image.getRawData() + image.getRawSize());

  kefJSONParameterList parameters("jsonplist");
  EXPECT_EQ(parameters.parseJSONString(json), 1);
  unsigned char* block = image.getRawData();
  Call call;
  call.printed = kefTest::capture([&] {
    kefSimpleImage<T> input("inp_image");
    // ASSERT_EQ returns from the lambda and not from callThreshold. A failed link therefore leaves
    // call.block null, and each test stops at its own ASSERT_NE on the block.
    ASSERT_EQ(input.linkIntoPointer(block, 0), 1);
    call.block = thresholdImageTemplate<T, U>(&input, &parameters, debug);
  });
  const std::vector<unsigned char> after(image.getRawData(), image.getRawData() + image.getRawSize());
  EXPECT_EQ(before, after) << "the input block was changed";
  return call;
}

// Reads a result block as type U, which has to be the export's output type. The voxels are widened
// to double, which holds every float, short and byte exactly, so the tests can compare with ==.
// The block is not freed, and it must be read before release.
template <class U>
std::vector<double> voxelsOf(unsigned char* block) {
  kefSimpleImage<U> result("result");
  EXPECT_EQ(result.linkIntoPointer(block, 0), 1);
  std::vector<double> v;
  for (int64_t i = 0; i < result.getLength(); i++) v.push_back(static_cast<double>(result.getData()[i]));
  return v;
}

void release(unsigned char* block) { kefMemoryManagement::release_memory(block, "test"); }

struct SettingsCase {
  const char* name;
  const char* json;
  int debug;
  // The expected voxels for the row named above the table. By default the range 0 to 1000 includes
  // both ends and values outside become 0, so -1 and 1000.5 turn into 0 while 1000 stays. With
  // "replacein" alone, 0, 0.5 and 1000 become 1 and the outer two stay.
  std::vector<double> expected;
  // The whole of standard output, compared exactly. When neither side is replaced the voxels come
  // back unchanged, and the comparison lines appear even at debug 0.
  std::string out;
};

// float voxels -1, 0, 0.5, 1000, 1000.5 into float.
const SettingsCase kSettings[] = {
    {"defaults", "{}", 0, {0, 0, 0.5, 1000, 0}, ""},
    {"defaults with debug", "{}", 1, {0, 0, 0.5, 1000, 0},
     "Beginning actual Image Thresholding\nThresholding between : 0:1000\n"
     "Replace in =0 replace out=1\nReplacing out values with 0\nThresholding Done\n"},
    {"replaceout 1 reads as false", "{\"replaceout\": 1}", 0, {-1, 0, 0.5, 1000, 1000.5},
     "Values (WASM) 0:-1 vs -1\nValues (WASM) 1:0 vs 0\nValues (WASM) 2:0.5 vs 0.5\n"
     "Values (WASM) 3:1000 vs 1000\nValues (WASM) 4:1000.5 vs 1000.5\n"
     "Difference post threshold=0\n"},
    {"replaceout as the text false", "{\"replaceout\": \"false\", \"low\": 0.5}", 0,
     {-1, 0, 0.5, 1000, 1000.5},
     "Values (WASM) 0:-1 vs -1\nValues (WASM) 1:0 vs 0\nValues (WASM) 2:0.5 vs 0.5\n"
     "Values (WASM) 3:1000 vs 1000\nValues (WASM) 4:1000.5 vs 1000.5\n"
     "Difference post threshold=0\n"},
    {"replacein alone keeps the others", "{\"replacein\": true, \"replaceout\": false}", 0,
     {-1, 1, 1, 1, 1000.5}, ""},
    {"every setting given", "{\"low\": 0.25, \"high\": [600, 5], \"replacein\": \"true\", "
     "\"outvalue\": -7.5, \"invalue\": 2.5}", 1, {-7.5, -7.5, 2.5, -7.5, -7.5},
     "Beginning actual Image Thresholding\nThresholding between : 0.25:600\n"
     "Replace in =1 replace out=1\nReplacing in values with 2.5\nReplacing out values with -7.5\n"
     "Thresholding Done\n"},
};

// GoogleTest finds this function by its name and argument type. Without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class ThresholdSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ThresholdSettings, ReadsSixSettings) {
  const SettingsCase& c = GetParam();
  Call call = callThreshold<float, float>({-1, 0, 0.5, 1000, 1000.5}, c.json, c.debug);
  ASSERT_NE(call.block, nullptr);
  EXPECT_EQ(voxelsOf<float>(call.block), c.expected);
  EXPECT_EQ(call.printed.out, c.out);
  EXPECT_EQ(call.printed.err, "");
  release(call.block);
}

INSTANTIATE_TEST_SUITE_P(Table, ThresholdSettings, ::testing::ValuesIn(kSettings),
                         [](const auto& info) {
                           // GoogleTest accepts letters, digits and underscores in a parameter
                           // name, so "defaults with debug" becomes "defaults_with_debug". The
                           // cast to unsigned char is needed because isalnum is undefined for
                           // negative char values.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(ThresholdParameters, ByteOutputPrintsReplacementsAsCharacters) {
  // 5 lies inside 0 to 1000 and becomes 66. 2000 lies outside and becomes 65, since 65.9 loses its
  // fraction in a byte. The replacements are printed in the output type as well, hence the letters
  // B and A.
  Call call = callThreshold<short, unsigned char>(
      {5, 2000}, "{\"replacein\": true, \"outvalue\": 65.9, \"invalue\": 66}", 1);
  ASSERT_NE(call.block, nullptr);
  EXPECT_EQ(voxelsOf<unsigned char>(call.block), (std::vector<double>{66, 65}));
  EXPECT_EQ(call.printed.out,
            "Beginning actual Image Thresholding\nThresholding between : 0:1000\n"
            "Replace in =1 replace out=1\nReplacing in values with B\n"
            "Replacing out values with A\nThresholding Done\n");
  release(call.block);
}

TEST(ThresholdParameters, ResultIsRegisteredWithoutOwner) {
  Call call = callThreshold<unsigned short, double>({1, 2, 3}, "{}", 0);
  ASSERT_NE(call.block, nullptr);
  // A 16-byte header, 40 bytes for five dimensions and five spacings, and three doubles of 8 bytes
  // make 80. The size and the type code both follow the output type, not the unsigned short input.
  EXPECT_EQ(kefMemoryManagement::registeredSize(call.block), 16 + 40 + 3 * 8);
  EXPECT_EQ(kefBlock::readInt(call.block, 4), kefDataTypes::DOUBLE);
  const std::string map = kefTest::capture([] { kefMemoryManagement::print_map(); }).out;
  const size_t line = map.find("threshold_result:raw (");
  ASSERT_NE(line, std::string::npos) << map;
  // The search is cut down to the result's own line, so that another block without an owner cannot
  // satisfy it.
  EXPECT_NE(map.substr(line, map.find('\n', line) - line).find("[ no owner ]"), std::string::npos)
      << map;
  release(call.block);
}

// Through the two-level form, as the threshold export will run it: a matrix
// block is refused by the link before the body runs.
TEST(ThresholdParameters, NonImageBlockGivesNull) {
  kefSimpleMatrix<float> matrix("matrix");
  matrix.allocate(2, 2);
  unsigned char* block = nullptr;
  const kefTest::Output printed = kefTest::capture([&] {
    // The message gives the wanted code 20003 first and the code found, 20002, second. The exact
    // match also shows that the frame adds no line of its own after a failed link.
    block = kefExportFrame::twoLevel({"thresholdImageWASM", "{}", 0}, KEF_PER_TYPE_PAIR(thresholdImageTemplate),
                                     matrix.getRawData());
  });
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(printed.err, "Invalid magic code 20003vs 20002\n");
  EXPECT_EQ(printed.out, "");
}

}  // namespace
