/*
 * Splits text into lines and reads numbers from them one after another. A Scanner keeps a pointer
 * into the line's own characters and moves it past each number it reads, so the line must outlive
 * the scanner. The convenience forms each run a fresh scanner from the start of the line.
 */
#include "core/kefTextNumbers.h"

#include "core/kefClassicNumbers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kefTextNumbers {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    // Steps over the newline, and past the end after the last piece, which ends the loop: "a\n\nb"
    // gives "a" and "b".
    start = end + 1;
  }
  return lines;
}

bool Scanner::nextInt64(long long& value) {
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  text = end;
  value = v;
  return true;
}

bool Scanner::nextInt(int& value) {
  const char* start = text;
  long long v = 0;
  if (!nextInt64(v)) return false;
  // The wide read has already moved past the number, so the position is put back and a failed read
  // consumes nothing.
  if (v < INT_MIN || v > INT_MAX) {
    text = start;
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

bool Scanner::nextFloat(float& value) {
  char* end = nullptr;
  // Out-of-range values saturate (to infinity or towards zero) as the
  // formatted input does; only a missing number is a failure.
  float v = kefClassicNumbers::toFloat(text, &end);
  if (end == text) return false;
  text = end;
  value = v;
  return true;
}

// On failure, the values read before the bad one have already been stored.
bool readFloats(const std::string& line, int count, float* values) {
  Scanner s(line);
  for (int i = 0; i < count; i++)
    if (!s.nextFloat(values[i])) return false;
  return true;
}

bool readInts(const std::string& line, int count, int* values) {
  Scanner s(line);
  for (int i = 0; i < count; i++)
    if (!s.nextInt(values[i])) return false;
  return true;
}

bool leadingInt(const std::string& line, int& value) {
  Scanner s(line);
  return s.nextInt(value);
}

}  // namespace kefTextNumbers
