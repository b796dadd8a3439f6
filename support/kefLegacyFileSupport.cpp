#include "support/kefLegacyFileSupport.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "core/kefClassicNumbers.h"
#include "support/kefEigenUtil.h"

namespace {

const char* const kMatrixHeader = "#molvrMatrix File";

// A piece as the standard string-to-float conversion reads it: leading
// white space skipped, the longest numeric prefix taken, the rest ignored.
// False when no number starts the piece or it overflows the float range.
bool pieceToFloat(const std::string& piece, float& value) {
  const char* start = piece.c_str();
  char* end = nullptr;
  errno = 0;
  const float v = kefClassicNumbers::toFloat(start, &end);
  if (end == start) return false;
  if (errno == ERANGE && std::isinf(v)) return false;
  value = v;
  return true;
}

// Matches `pattern` at the start of line the way formatted input does: a
// blank in the pattern skips any white space (also none), other characters
// must match, and the line must then hold a decimal int32.
bool scanPrefixedInt(const std::string& line, const char* pattern, int& value) {
  size_t i = 0;
  const size_t n = line.size();
  auto skipSpace = [&] {
    while (i < n && std::isspace(static_cast<unsigned char>(line[i]))) i++;
  };
  for (const char* p = pattern; *p != '\0'; p++) {
    if (*p == ' ') {
      skipSpace();
    } else {
      if (i >= n || line[i] != *p) return false;
      i++;
    }
  }
  skipSpace();
  bool negative = false;
  if (i < n && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  if (i >= n || !std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  int64_t v = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(line[i]))) {
    v = v * 10 + (line[i++] - '0');
    if (v > int64_t(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  value = static_cast<int>(v);
  return true;
}

// Reads rows x cols values from the row lines starting at `first`. Nothing
// beyond the lines and pieces that exist is read: a missing line or value
// refuses the text before the matrix is touched. A malformed value fails
// with the matrix holding what was read up to there.
int readRows(const std::vector<std::string>& lines, size_t first, int rows, int cols,
             Eigen::MatrixXf& matrix) {
  if (rows < 0 || cols < 0) return 0;
  // Rows without columns are written as empty lines, which splitting drops.
  if (cols == 0) {
    matrix.setZero(rows, cols);
    return 1;
  }
  if (lines.size() < first || static_cast<size_t>(rows) > lines.size() - first) return 0;
  std::vector<std::vector<std::string>> pieces(static_cast<size_t>(rows));
  for (int i = 0; i < rows; i++) {
    pieces[i] = kefLegacyFileSupport::splitString(lines[first + i], " ");
    if (pieces[i].size() < static_cast<size_t>(cols)) return 0;
  }
  matrix.setZero(rows, cols);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) {
      float v;
      if (!pieceToFloat(pieces[i][j], v)) return 0;
      matrix(i, j) = v;
    }
  return 1;
}

}  // namespace

std::vector<std::string> kefLegacyFileSupport::splitString(const std::string& text,
                                                           const std::string& delimiter) {
  std::vector<std::string> pieces;
  if (delimiter.empty()) {
    if (!text.empty()) pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  size_t p = 0;
  do {
    p = text.find(delimiter, start);
    if (p == std::string::npos) p = text.size();
    if (p > start) pieces.push_back(text.substr(start, p - start));
    start = p + delimiter.size();
  } while (p < text.size() && start < text.size());
  return pieces;
}

std::unique_ptr<kefSimpleVector<signed char>> kefLegacyFileSupport::storeStringInSimpleVector(
    const std::string& text) {
  const size_t length = std::strlen(text.c_str());
  auto vector = std::make_unique<kefSimpleVector<signed char>>("simplevector");
  vector->allocate(static_cast<int64_t>(length) + 1);
  std::memset(vector->getData(), 0, length + 1);
  std::memcpy(vector->getData(), text.c_str(), length);
  return vector;
}

int kefLegacyFileSupport::parseMatrixTextFile(const char* text, Eigen::MatrixXf& matrix,
                                              int debug) {
  if (text == nullptr) return 0;
  const std::vector<std::string> lines = splitString(text, "\n");
  if (debug)
    std::cout << "Number of lines=" << lines.size() << " first line=["
              << (lines.empty() ? std::string() : lines[0]) << "]" << std::endl;

  if (!lines.empty() && lines[0] == kMatrixHeader) {
    int rows = 0, cols = 0;
    if (lines.size() < 5 || !scanPrefixedInt(lines[3], "# rows: ", rows) ||
        !scanPrefixedInt(lines[4], "# columns: ", cols))
      return 0;
    if (debug) std::cout << "Matrix Size=" << rows << "*" << cols << "\n";
    return readRows(lines, 5, rows, cols, matrix);
  }
  if (lines.size() == 4 || lines.size() == 5) {
    if (debug) std::cout << "Trying to read legacy 4x4 matrix file" << std::endl;
    return readRows(lines, 0, 4, 4, matrix);
  }
  return 0;
}

std::string kefLegacyFileSupport::writeMatrixTextFile(const Eigen::MatrixXf& matrix,
                                                      const std::string& name, int legacy,
                                                      int debug) {
  int dims[2];
  kefEigenUtil::getMatrixDimensions(matrix, dims);
  std::ostringstream out = kefClassicNumbers::classicStream();
  out.precision(5);
  if (legacy == 1 && dims[0] == 4 && dims[1] == 4) {
    if (debug) std::cout << "Outputing legacy 4x4 matrix file" << std::endl;
  } else {
    out << kMatrixHeader << "\n"
        << "# name: " << name << "\n"
        << "# type: matrix \n"
        << "# rows: " << dims[0] << "\n"
        << "# columns: " << dims[1] << "\n";
  }
  for (int i = 0; i < dims[0]; i++) {
    for (int j = 0; j < dims[1]; j++) out << matrix(i, j) << " ";
    out << "\n";
  }
  return out.str();
}
