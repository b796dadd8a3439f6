// Reading numbers out of the lines of the legacy text formats, the way the
// formatted-input patterns ("%f %f %f", "%d ...") read them, but telling
// whether a line really supplied every number asked for. Self-contained so
// that the grid and combo readers need nothing from the file-format layer.
#ifndef KEF_TEXT_NUMBERS_H
#define KEF_TEXT_NUMBERS_H

#include <string>
#include <vector>

namespace kefTextNumbers {

// The text split at "\n", empty pieces dropped.
std::vector<std::string> splitLines(const std::string& text);

// Reads numbers one after another from a line: each read skips leading
// white space, converts what follows, and fails (leaving the value alone)
// when no number starts there or an integer leaves the 32-bit range. Text
// after the last number read is ignored.
class Scanner {
 public:
  explicit Scanner(const std::string& line) : text(line.c_str()) {}
  bool nextInt(int& value);
  bool nextFloat(float& value);
  bool nextInt64(long long& value);

 private:
  const char* text;
};

// Convenience forms: all `count` values or false.
bool readFloats(const std::string& line, int count, float* values);
bool readInts(const std::string& line, int count, int* values);
// The decimal integer at the start of a line (optional blanks and sign,
// digits up to the first non-digit); false when there is none or it leaves
// the 32-bit range.
bool leadingInt(const std::string& line, int& value);

}  // namespace kefTextNumbers

#endif
