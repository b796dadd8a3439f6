#include "core/kefClassicNumbers.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <string>

namespace {

// Characters that can stand in a number the C library reads: digits, signs,
// the point, exponents, hexadecimal digits and prefixes, "inf", "nan" and
// "nan(...)". The locale's own decimal point is none of them.
bool numberCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' || c == '(' ||
         c == ')' || c == '_';
}

// The platform's conversion, made to read '.' as the decimal point: the
// number is copied with each '.' replaced by the locale's decimal point
// (the C library then reads exactly what it reads in the C locale, bit for
// bit), and the end found in the copy is mapped back onto the text.
template <class R, class Convert>
R classic(const char* text, char** end, Convert convert) {
  const char* point = std::localeconv()->decimal_point;
  if (point == nullptr || std::strcmp(point, ".") == 0) return convert(text, end);
  const char* start = text;
  while (std::isspace(static_cast<unsigned char>(*start))) start++;
  const size_t pointLength = std::strlen(point);
  std::string copy;
  const char* p = start;
  for (; numberCharacter(*p); p++) {
    if (*p == '.')
      copy += point;
    else
      copy += *p;
  }
  char* copyEnd = nullptr;
  const R value = convert(copy.c_str(), &copyEnd);
  const size_t used = static_cast<size_t>(copyEnd - copy.c_str());
  if (end != nullptr) {
    if (used == 0) {
      *end = const_cast<char*>(text);
    } else {
      size_t walked = 0;
      const char* q = start;
      while (walked < used) walked += (*q++ == '.') ? pointLength : 1;
      *end = const_cast<char*>(q);
    }
  }
  return value;
}

}  // namespace

double kefClassicNumbers::toDouble(const char* text, char** end) {
  return classic<double>(text, end, [](const char* s, char** e) { return std::strtod(s, e); });
}

float kefClassicNumbers::toFloat(const char* text, char** end) {
  return classic<float>(text, end, [](const char* s, char** e) { return std::strtof(s, e); });
}

std::ostringstream kefClassicNumbers::classicStream() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  return out;
}
