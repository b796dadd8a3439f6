// The exports whose lines need it leave standard output in fixed notation
// with three decimals, and the library's later debug lines show it; the
// others leave it alone. A process-wide state: CTest runs each case in a
// process of its own (a case that finds the format already changed, as in a
// run of the whole program, skips).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "host/kefHostBlocks.h"

namespace {

// Probes the process-wide format. A resampling at debug level 1 prints its spacing, and the
// captured text shows whether 1.5 comes out as "1.5" or as "1.500". The result block is checked
// and freed here, so a caller gets plain text and owns nothing. The probe has to leave the format
// as it found it, since the tests run it before and after the export they examine.
std::string resampleDebugLines(unsigned char* image) {
  unsigned char* out = nullptr;
  const kefHost::Printed p = kefHost::printedBy([&] { out = resampleImageWASM(image, R"({"spacing": 1.5})", 1); });
  EXPECT_NE(out, nullptr);
  jsdel_array(out);
  return p.out;
}

TEST(StdoutFormat, PreparationAtDebugLevelLeavesFixedThreeDecimals) {
  kefHost::Image im;
  im.dims[0] = im.dims[1] = im.dims[2] = 4;
  for (int i = 0; i < 64; i++) im.values.push_back(i);
  unsigned char* image = kefHost::imageBlock(im);

  EXPECT_NE(resampleDebugLines(image).find("\tspacing = [1.5 1.5 1.5 ]\n"), std::string::npos);
  EXPECT_NE(kefHost::printedBy([&] { jsdel_array(prepareImageForRegistrationWASM(image, "{}", 0)); }).out, "");
  EXPECT_NE(resampleDebugLines(image).find("\tspacing = [1.5 1.5 1.5 ]\n"), std::string::npos)
      << "debug 0 prints no image summary and leaves the format alone";

  // Level 1 prints the image summary, and its "1.000" spacing shows that the fixed format is
  // already on inside the export. The probe that follows shows that it outlasts the call.
  const kefHost::Printed prepared =
      kefHost::printedBy([&] { jsdel_array(prepareImageForRegistrationWASM(image, "{}", 1)); });
  EXPECT_NE(prepared.out.find(" spa=(1.000,1.000,1.000)"), std::string::npos) << prepared.out;
  const std::string after = resampleDebugLines(image);
  EXPECT_NE(after.find("Parsed parameters interp=1 backg=0.000\n\tspacing = [1.500 1.500 1.500 ]\n"),
            std::string::npos)
      << after;
  jsdel_array(image);
}

// A smooth body on an n^3 grid of 1 mm, moved by dx mm along x.
kefHost::Image body(int n, double dx) {
  kefHost::Image im;
  for (int a = 0; a < 3; a++) im.dims[a] = n;
  // The centre lies between voxels when n is even: n = 16 gives 7.5. Subtracting dx from x below
  // moves the peak the other way, to 8.5 for dx = 1.
  const double c = 0.5 * (n - 1);
  for (int z = 0; z < n; z++)
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) {
        const double px = x - dx - c, py = y - c, pz = z - c;
        // Rounding keeps the voxels whole numbers. With n = 16 and dx = 0 the voxel (7, 7, 7) is
        // 0.5 off centre on each axis, so the exponent is -0.625 / 20 and 193.85 is stored as 194.
        im.values.push_back(std::round(200.0 * std::exp(-(px * px + 0.7 * py * py + 0.8 * pz * pz) / 20.0)));
      }
  return im;
}

struct FormatCase {
  const char* name;
  // Calls one export on the reference and target blocks and frees its result.
  void (*call)(unsigned char* reference, unsigned char* target);
  bool leavesFixed;
};

// Neither text contains the other, because "1.5 " and "1.500 " differ before the space, so a find
// for one cannot match the other's output.
const char* kUnchanged = "\tspacing = [1.5 1.5 1.5 ]\n";
const char* kFixed = "\tspacing = [1.500 1.500 1.500 ]\n";

class StdoutFormatAfter : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StdoutFormatAfter, Export) {
  unsigned char* reference = kefHost::imageBlock(body(16, 0));
  unsigned char* target = kefHost::imageBlock(body(16, 1));
  // The format cannot be judged once an earlier case has changed it. Both blocks are freed before
  // the skip, because GTEST_SKIP returns from the test at once.
  if (resampleDebugLines(reference).find(kUnchanged) == std::string::npos) {
    jsdel_array(reference);
    jsdel_array(target);
    GTEST_SKIP() << "an earlier case of this process changed the format";
  }
  kefHost::printedBy([&] { GetParam().call(reference, target); });
  const std::string after = resampleDebugLines(reference);
  EXPECT_NE(after.find(GetParam().leavesFixed ? kFixed : kUnchanged), std::string::npos) << after;
  jsdel_array(reference);
  jsdel_array(target);
}

void preparation0(unsigned char* r, unsigned char*) { jsdel_array(prepareImageForRegistrationWASM(r, "{}", 0)); }
void preparation1(unsigned char* r, unsigned char*) { jsdel_array(prepareImageForRegistrationWASM(r, "{}", 1)); }
void linear(unsigned char* r, unsigned char* t) {
  jsdel_array(runLinearRegistrationWASM(r, t, nullptr, R"({"levels": 1, "iterations": 2})", 0));
}
// The last argument is 0 here as in the case above. The two differ in the "debug" key alone, and
// the table expects that key to decide whether the format changes.
void linearQuiet(unsigned char* r, unsigned char* t) {
  jsdel_array(runLinearRegistrationWASM(r, t, nullptr, R"({"levels": 1, "iterations": 2, "debug": false})", 0));
}
// Unlike the linear export, this one is expected to leave the fixed format behind even with
// "debug" false.
void nonLinearQuiet(unsigned char* r, unsigned char* t) {
  const char* json = R"({"levels": 1, "iterations": 2, "cps": 10, "debug": false})";
  jsdel_array(runNonLinearRegistrationWASM(r, t, nullptr, json, 0));
}
void segmentation(unsigned char* r, unsigned char*) { jsdel_array(segmentImageWASM(r, "{}", 0)); }
void smoothing(unsigned char* r, unsigned char*) { jsdel_array(gaussianSmoothImageWASM(r, "{}", 0)); }

INSTANTIATE_TEST_SUITE_P(Exports, StdoutFormatAfter,
                         ::testing::Values(FormatCase{"preparationDebug0", preparation0, false},
                                           FormatCase{"preparationDebug1", preparation1, true},
                                           FormatCase{"linearRegistration", linear, true},
                                           FormatCase{"linearRegistrationDebugFalse", linearQuiet, false},
                                           FormatCase{"nonLinearRegistrationDebugFalse", nonLinearQuiet, true},
                                           FormatCase{"segmentation", segmentation, true},
                                           FormatCase{"smoothing", smoothing, false}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
