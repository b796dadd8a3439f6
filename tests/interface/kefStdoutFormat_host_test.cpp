// The registration preparation's debug print leaves standard output in fixed
// notation with three decimals, as its lines require, and the library's
// later debug lines show it. A process-wide state: this file runs alone.
#include <gtest/gtest.h>

#include <string>

#include "host/kefHostBlocks.h"

namespace {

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

  const kefHost::Printed prepared =
      kefHost::printedBy([&] { jsdel_array(prepareImageForRegistrationWASM(image, "{}", 1)); });
  EXPECT_NE(prepared.out.find(" spa=(1.000,1.000,1.000)"), std::string::npos) << prepared.out;
  const std::string after = resampleDebugLines(image);
  EXPECT_NE(after.find("Parsed parameters interp=1 backg=0.000\n\tspacing = [1.500 1.500 1.500 ]\n"),
            std::string::npos)
      << after;
  jsdel_array(image);
}

}  // namespace
