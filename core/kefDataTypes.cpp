/*
 * Finds an element type by name or code, with the name tests generated from the shared voxel type
 * table.
 */
#include "core/kefDataTypes.h"

namespace kefDataTypes {

int getTypeCodeFromName(const std::string& text, int default_code) {
#define KEF_TYPE_NAME_(context, T, constant, code, name, alias) \
  if (text == name || text == alias) return code;
  KEF_VOXEL_TYPE_TABLE(KEF_TYPE_NAME_, )
#undef KEF_TYPE_NAME_
  return default_code;
}

int sizeOfCode(int code) {
  return dispatch(code, 0, [](auto tag) { return static_cast<int>(sizeof(typename decltype(tag)::type)); });
}

// Size 0 can mean unknown because no C++ type has it.
bool isKnownCode(int code) { return sizeOfCode(code) != 0; }

}  // namespace kefDataTypes
