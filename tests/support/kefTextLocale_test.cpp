// The library writes and reads numbers in the classic locale whatever the
// host process has set: a host in a comma-decimal locale gets grid, combo
// and matrix texts byte-identical to those of the C locale, reads them back
// to the same values, and its JSON numbers mean what they say.
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <memory>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefComboTransformation.h"
#include "core/kefGridTransformation.h"
#include "support/kefJSONParameterList.h"
#include "support/kefLegacyFileSupport.h"

namespace {

using L = kefLegacyFileSupport;

// Numbers as a comma-decimal host writes them: "1.234,5".
struct CommaNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

std::unique_ptr<kefComboTransformation> combo() {
  auto c = std::make_unique<kefComboTransformation>("combo");
  const float m[4][4] = {{0.98f, -0.17f, 0.02f, 1234.5f}, {0.17f, 0.97f, -0.1f, -12.3456f},
                         {0.0f, 0.1f, 1.05f, 0.25f}, {0, 0, 0, 1}};
  c->setInitialTransformation(m);
  auto grid = std::make_shared<kefGridTransformation>("grid");
  const int dims[3] = {3, 2, 2};
  const float spacing[3] = {12.5f, 1000.25f, 7.25f}, origin[3] = {-20.5f, 0.125f, 3.0f};
  grid->initializeGrid(dims, spacing, origin, 1);
  for (int64_t k = 0; k < grid->getNumberOfDOF(); k++) grid->getData()[k] = 0.75f * static_cast<float>(k) - 2.5f;
  c->addTransformation(grid);
  return c;
}

Eigen::MatrixXf matrix() {
  Eigen::MatrixXf m(2, 3);
  m << 0.25f, -1.5f, 1234.5f, 3.0f, 1e-3f, -98765.4f;
  return m;
}

// Everything the library writes as text, and what it reads back from it.
struct Written {
  std::string comboText, matrixText, listPrint;
  Eigen::MatrixXf matrixRead;
  std::vector<float> comboMapped, jsonNumbers;
};

Written writeAndRead() {
  Written w;
  auto c = combo();
  w.comboText = L::writeLegacyGridTransformationFile(c.get(), 0);
  w.matrixText = L::writeMatrixTextFile(matrix(), "m", 0, 0);
  EXPECT_EQ(L::parseMatrixTextFile(w.matrixText.c_str(), w.matrixRead, 0), 1);
  kefComboTransformation back("back");
  EXPECT_EQ(L::parseLegacyGridTransformationFile(w.comboText.c_str(), &back, 0), 1);
  for (float x : {0.5f, 10.25f, 27.0f}) {
    const float p[3] = {x, x / 2, x / 3};
    float q[3];
    back.transformPoint(p, q);
    w.comboMapped.insert(w.comboMapped.end(), q, q + 3);
  }
  kefJSONParameterList plist("jsonplist");
  EXPECT_EQ(plist.parseJSONString(R"({"a": 0.25, "b": [1.5e3, -2.75], "c": "12,5"})"), 1);
  w.jsonNumbers = {plist.getFloatValue("a", 0, 0), plist.getFloatValue("b", 0, 0), plist.getFloatValue("b", 0, 1),
                   plist.getFloatValue("c", -1, 0)};
  plist.setFloatValue("d", 1234.5f);
  w.listPrint = kefTest::capture([&] { plist.print("", "     "); }).out;
  return w;
}

void expectSame(const Written& a, const Written& b) {
  EXPECT_EQ(a.comboText, b.comboText);
  EXPECT_EQ(a.matrixText, b.matrixText);
  EXPECT_EQ(a.listPrint, b.listPrint);
  EXPECT_EQ(a.matrixRead, b.matrixRead);
  EXPECT_EQ(a.comboMapped, b.comboMapped);
  EXPECT_EQ(a.jsonNumbers, b.jsonNumbers);
}

// Sets a locale for the test's duration and puts the classic one back.
class HostLocale : public ::testing::Test {
 protected:
  void TearDown() override {
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
  }
};

TEST_F(HostLocale, CLocaleTextsHoldPointDecimals) {
  const Written c = writeAndRead();
  EXPECT_NE(c.matrixText.find("0.25 -1.5 1234.5 \n"), std::string::npos) << c.matrixText;
  EXPECT_NE(c.comboText.find("0.98 -0.17 0.02 1234.5 \n"), std::string::npos) << c.comboText;
  EXPECT_EQ(c.jsonNumbers, (std::vector<float>{0.25f, 1500.0f, -2.75f, 12.0f}));
  EXPECT_NE(c.listPrint.find("\"d\"=[ \"1234.5\"  ]"), std::string::npos) << c.listPrint;
}

TEST_F(HostLocale, CommaNumpunctInTheGlobalLocale) {
  const Written reference = writeAndRead();
  std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  expectSame(writeAndRead(), reference);
}

// A host process that sets its whole locale to German: C++ streams and the
// C library's number conversions both use the comma there.
TEST_F(HostLocale, GermanHostProcess) {
  const Written reference = writeAndRead();
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  try {
    std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "the C++ library has no de_DE.UTF-8 locale here";
  }
  // Some C libraries (WebAssembly's) accept the name but keep the point.
  if (std::string(std::localeconv()->decimal_point) != ",") GTEST_SKIP() << "de_DE.UTF-8 keeps the decimal point here";
  expectSame(writeAndRead(), reference);
}

}  // namespace
