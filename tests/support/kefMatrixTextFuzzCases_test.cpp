// Matrix texts the fuzz target found faults with.
#include <gtest/gtest.h>

#include <string>

#include "common/kefTestUtil.h"
#include "fuzz/kefFuzzMatrixFormatsDriver.h"

// A matrix of rows but no columns is written with one empty line per row;
// the empty lines are dropped when the text is split, so the reader found
// fewer row lines than rows and refused the library's own text.
TEST(MatrixTextFuzzCases, RowsWithoutColumnsReadBack) {
  const std::string text = "#molvrMatrix File\n# name: a\n# type: matrix \n# rows: 2\n# columns: 0\n";
  Eigen::MatrixXf m;
  ASSERT_EQ(kefLegacyFileSupport::parseMatrixTextFile(text.c_str(), m, 0), 1);
  EXPECT_EQ(m.rows(), 2);
  EXPECT_EQ(m.cols(), 0);
  const std::string written = kefLegacyFileSupport::writeMatrixTextFile(m, "a", 0, 0);
  Eigen::MatrixXf back;
  ASSERT_EQ(kefLegacyFileSupport::parseMatrixTextFile(written.c_str(), back, 0), 1);
  EXPECT_EQ(back.rows(), 2);

  const std::string input = std::string(1, '\0') + text;
  kefFuzz::Outcome outcome;
  kefTest::capture([&] {
    outcome = kefFuzz::matrixText(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  });
  EXPECT_TRUE(outcome.ok) << outcome.fault;
}
