// Numbers in texts are written and read in the classic ("C") locale,
// whatever locale the host process has set: a host in a comma-decimal
// locale must get "0.25", not "0,25", and must have "0.25" read as a
// quarter. Every text writer imbues its stream with classicStream(), and
// every reader converts with toDouble / toFloat in place of strtod / strtof.
#ifndef KEF_CLASSIC_NUMBERS_H
#define KEF_CLASSIC_NUMBERS_H

#include <sstream>

namespace kefClassicNumbers {

// strtod and strtof as they read in the C locale: the decimal point is '.'
// and nothing else, whatever LC_NUMERIC holds. end (when not null) receives
// the end of the number read, or text itself when none starts there.
double toDouble(const char* text, char** end);
float toFloat(const char* text, char** end);

// A string stream whose numbers are written in the classic locale.
std::ostringstream classicStream();

}  // namespace kefClassicNumbers

#endif
