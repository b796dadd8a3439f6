// A host process that runs in a comma-decimal locale gets the very result
// blocks a C-locale host gets: the library reads the JSON numbers as the
// JSON text writes them ("0.5" is a half), whatever LC_NUMERIC says.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/kefHostBlocks.h"

namespace {

using Export = unsigned char* (*)(unsigned char*, const char*, int);

// Every text holds fractions: a parser that expected a decimal comma would stop at the point, read
// 0.5 as 0 and change the result.
struct Case {
  const char* name;
  Export call;
  const char* json;
};

const Case kCases[] = {
    {"resample", resampleImageWASM, R"({"spacing": [0.5, 1.25, 0.75], "backgroundValue": 2.5})"},
    {"smooth", gaussianSmoothImageWASM, R"({"sigmas": [0.75, 1.5, 0.5], "radiusfactor": 2.5})"},
    {"normalize", normalizeImageWASM, R"({"perlow": 0.05, "perhigh": 0.95})"},
};

std::vector<unsigned char> resultOf(const Case& c) {
  kefHost::Image im;
  im.dims[0] = 6, im.dims[1] = 5, im.dims[2] = 4;
  im.spacing[0] = 1.5f;
  // Quarter steps from 0 to 25, which a float holds exactly.
  for (int i = 0; i < 120; i++) im.values.push_back(0.25 * ((i * 37) % 101));
  unsigned char* in = kefHost::imageBlock(im);
  unsigned char* out = c.call(in, c.json, 0);
  std::vector<unsigned char> bytes;
  // Copied before the block is freed; a null result leaves the vector empty.
  if (out != nullptr) bytes.assign(out, out + kefHost::blockSize(out));
  jsdel_array(out);
  jsdel_array(in);
  return bytes;
}

TEST(HostLocale, GermanHostGetsTheCLocaleResults) {
  std::vector<std::vector<unsigned char>> reference;
  // The references must be made before the locale changes. The check for emptiness keeps two
  // failed calls from passing as equal.
  for (const Case& c : kCases) {
    reference.push_back(resultOf(c));
    ASSERT_FALSE(reference.back().empty()) << c.name;
  }
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  try {
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
    // setlocale has already succeeded by now, so the C locale is put back before skipping, or
    // later tests would inherit the German one.
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "the C++ library has no de_DE.UTF-8 locale here";
  }
  if (std::string(std::localeconv()->decimal_point) != ",") {
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "de_DE.UTF-8 keeps the decimal point here";
  }
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++)
    EXPECT_EQ(resultOf(kCases[i]), reference[i]) << kCases[i].name;
  // Reached even after a mismatch, because the loop uses EXPECT and not ASSERT.
  std::locale::global(std::locale::classic());
  std::setlocale(LC_ALL, "C");
}

}  // namespace
