// The eight element types, their NIfTI-1 codes, and the one dispatch from a
// runtime type code to a template instantiation that every caller uses; all
// generated from the table in kefVoxelTypes.h.
#ifndef KEF_DATA_TYPES_H
#define KEF_DATA_TYPES_H

#include <cstdint>
#include <string>
#include <type_traits>

#include "core/kefVoxelTypes.h"

namespace kefDataTypes {

#define KEF_TYPE_CONSTANT_(context, T, constant, code, name, alias) constexpr int constant = code;
KEF_VOXEL_TYPE_TABLE(KEF_TYPE_CONSTANT_, )
#undef KEF_TYPE_CONSTANT_

// The eight codes in the system's order.
#define KEF_TYPE_CODE_ENTRY_(context, T, constant, code, name, alias) code,
constexpr int allCodes[8] = {KEF_VOXEL_TYPE_TABLE(KEF_TYPE_CODE_ENTRY_, )};
#undef KEF_TYPE_CODE_ENTRY_

// Both names of a type select it; "int8" and "char" select signed 8-bit
// data (code 256). Any other name gives default_code.
int getTypeCodeFromName(const std::string& name, int default_code);

template <class T> struct TypeTag { using type = T; };

template <class T> constexpr int codeOf() {
#define KEF_TYPE_CODE_OF_(context, U, constant, code, name, alias) \
  if constexpr (std::is_same_v<T, U>) return code;            \
  else
  KEF_VOXEL_TYPE_TABLE(KEF_TYPE_CODE_OF_, )
#undef KEF_TYPE_CODE_OF_
  static_assert(!std::is_same_v<T, T>, "not one of the eight voxel types");
}

// Element size of a type code, 0 for a code that is none of the eight.
int sizeOfCode(int code);
bool isKnownCode(int code);

// Calls f(TypeTag<T>{}) for the element type of `code` and returns its result;
// returns `otherwise` for a code that is none of the eight.
template <class R, class F>
R dispatch(int code, R otherwise, F&& f) {
  switch (code) {
#define KEF_TYPE_CASE_(context, T, constant, code, name, alias) \
  case code: return f(TypeTag<T>{});
    KEF_VOXEL_TYPE_TABLE(KEF_TYPE_CASE_, )
#undef KEF_TYPE_CASE_
    default: return otherwise;
  }
}

}  // namespace kefDataTypes

#endif
