// The eight element types, their NIfTI-1 codes, and the one dispatch from a
// runtime type code to a template instantiation that every caller uses.
#ifndef KEF_DATA_TYPES_H
#define KEF_DATA_TYPES_H

#include <cstdint>
#include <string>
#include <type_traits>

namespace kefDataTypes {

constexpr int UCHAR = 2;
constexpr int SHORT = 4;
constexpr int INT = 8;
constexpr int FLOAT = 16;
constexpr int DOUBLE = 64;
constexpr int SCHAR = 256;
constexpr int USHORT = 512;
constexpr int UINT = 768;

// "int8" and "char" select signed 8-bit data (code 256), which otherwise
// has no name.
int getTypeCodeFromName(const std::string& name, int default_code);

template <class T> constexpr int codeOf();
template <> constexpr int codeOf<unsigned char>() { return UCHAR; }
template <> constexpr int codeOf<short>() { return SHORT; }
template <> constexpr int codeOf<int>() { return INT; }
template <> constexpr int codeOf<float>() { return FLOAT; }
template <> constexpr int codeOf<double>() { return DOUBLE; }
template <> constexpr int codeOf<signed char>() { return SCHAR; }
template <> constexpr int codeOf<unsigned short>() { return USHORT; }
template <> constexpr int codeOf<unsigned int>() { return UINT; }

// Element size of a type code, 0 for a code that is none of the eight.
int sizeOfCode(int code);
bool isKnownCode(int code);

template <class T> struct TypeTag { using type = T; };

// Calls f(TypeTag<T>{}) for the element type of `code` and returns its result;
// returns `otherwise` for a code that is none of the eight.
template <class R, class F>
R dispatch(int code, R otherwise, F&& f) {
  switch (code) {
    case DOUBLE: return f(TypeTag<double>{});
    case FLOAT: return f(TypeTag<float>{});
    case INT: return f(TypeTag<int>{});
    case UINT: return f(TypeTag<unsigned int>{});
    case SHORT: return f(TypeTag<short>{});
    case USHORT: return f(TypeTag<unsigned short>{});
    case SCHAR: return f(TypeTag<signed char>{});
    case UCHAR: return f(TypeTag<unsigned char>{});
    default: return otherwise;
  }
}

}  // namespace kefDataTypes

#endif
