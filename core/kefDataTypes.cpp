#include "core/kefDataTypes.h"

namespace kefDataTypes {

int getTypeCodeFromName(const std::string& name, int default_code) {
  if (name == "uint8" || name == "uchar") return UCHAR;
  if (name == "int16" || name == "short") return SHORT;
  if (name == "int32" || name == "int") return INT;
  if (name == "float") return FLOAT;
  if (name == "double") return DOUBLE;
  if (name == "ushort" || name == "uint16") return USHORT;
  if (name == "uint32" || name == "uint") return UINT;
  if (name == "int8" || name == "char") return SCHAR;
  return default_code;
}

int sizeOfCode(int code) {
  switch (code) {
    case UCHAR: case SCHAR: return 1;
    case SHORT: case USHORT: return 2;
    case INT: case UINT: case FLOAT: return 4;
    case DOUBLE: return 8;
    default: return 0;
  }
}

bool isKnownCode(int code) { return sizeOfCode(code) != 0; }

}  // namespace kefDataTypes
