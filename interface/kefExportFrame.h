// The frame every exported data operation runs: parse the JSON text, choose
// the voxel type, run the per-type body, and turn every failure (including
// an exception) into a null result with one line on standard error. Objects
// of a call are owned by scope, so every path leaves the registry as it was
// plus the result block.
#ifndef KEF_EXPORT_FRAME_H
#define KEF_EXPORT_FRAME_H

#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "core/kefBlock.h"
#include "core/kefDataObject.h"
#include "core/kefDataTypes.h"
#include "core/kefExport.h"
#include "core/kefMemoryManagement.h"
#include "core/kefSimpleData.h"
#include "support/kefJSONParameterList.h"

namespace kefExportFrame {

// Calls f() and converts anything it throws into a null result: no C++
// exception may cross the C interface.
template <class F>
unsigned char* guarded(const char* operation, F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    std::cerr << operation << ": not enough memory for the result" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << operation << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << operation << ": unexpected failure" << std::endl;
  }
  return nullptr;
}

// Steps shared by every variant: a null text or a text that is not one JSON
// object gives null; the list is printed when asked for.
template <class F>
unsigned char* withParameters(const char* operation, const char* json, bool printList, F&& f) {
  return guarded(operation, [&]() -> unsigned char* {
    if (json == nullptr) {
      std::cerr << operation << ": null JSON text" << std::endl;
      return nullptr;
    }
    auto plist = std::make_unique<kefJSONParameterList>("jsonplist");
    if (!plist->parseJSONString(json)) return nullptr;
    if (printList) plist->print("", "     ");
    return f(plist.get());
  });
}

// The frame reads the main block's type code before any object links to
// it, so a block too short for its header is refused here.
inline bool blockPresent(const char* operation, const unsigned char* block) {
  if (block == nullptr) {
    std::cerr << operation << ": null input block" << std::endl;
    return false;
  }
  const int64_t available = kefMemoryManagement::bytesAvailableAt(block);
  if (available >= 0 && available < kefBlock::HEADER_BYTES) {
    std::cerr << "Invalid block: " << available << " bytes cannot hold the block header" << std::endl;
    return false;
  }
  return true;
}

inline int blockTypeCode(const unsigned char* block) { return kefBlock::readInt(block, 4); }

// By-name variant: "datatype" names T, the main block's own code is the
// fallback. body(TypeTag<T>, plist) returns the result block.
template <class Body>
unsigned char* byName(const char* operation, const unsigned char* mainBlock, const char* json,
                      int debug, Body&& body) {
  return withParameters(operation, json, debug != 0, [&](kefJSONParameterList* plist) -> unsigned char* {
    if (!blockPresent(operation, mainBlock)) return nullptr;
    const int code = kefDataTypes::getTypeCodeFromName(plist->getValue("datatype", ""),
                                                       blockTypeCode(mainBlock));
    return kefDataTypes::dispatch(code, static_cast<unsigned char*>(nullptr),
                                  [&](auto tag) { return body(tag, plist); });
  });
}

// By-block variant: T is the main block's own code; "datatype" is not read.
template <class Body>
unsigned char* byBlock(const char* operation, const unsigned char* mainBlock, const char* json,
                       int debug, bool alwaysPrintList, Body&& body) {
  return withParameters(operation, json, debug != 0 || alwaysPrintList,
                        [&](kefJSONParameterList* plist) -> unsigned char* {
                          if (!blockPresent(operation, mainBlock)) return nullptr;
                          return kefDataTypes::dispatch(blockTypeCode(mainBlock),
                                                        static_cast<unsigned char*>(nullptr),
                                                        [&](auto tag) { return body(tag, plist); });
                        });
}

// Two-level variant: T is the main block's code, "datatype" names the
// output type U (falling back to T). body(TypeTag<T>, TypeTag<U>, plist).
template <class Body>
unsigned char* twoLevel(const char* operation, const unsigned char* mainBlock, const char* json,
                        int debug, Body&& body) {
  return withParameters(operation, json, debug != 0, [&](kefJSONParameterList* plist) -> unsigned char* {
    if (!blockPresent(operation, mainBlock)) return nullptr;
    const int inCode = blockTypeCode(mainBlock);
    const int outCode = kefDataTypes::getTypeCodeFromName(plist->getValue("datatype", ""), inCode);
    return kefDataTypes::dispatch(inCode, static_cast<unsigned char*>(nullptr), [&](auto inTag) {
      return kefDataTypes::dispatch(outCode, static_cast<unsigned char*>(nullptr),
                                    [&](auto outTag) { return body(inTag, outTag, plist); });
    });
  });
}

// Fixed-type variant: the body links the main block as its own fixed type.
template <class Body>
unsigned char* fixedType(const char* operation, const unsigned char* mainBlock, const char* json,
                         int debug, Body&& body) {
  return withParameters(operation, json, debug != 0, [&](kefJSONParameterList* plist) -> unsigned char* {
    if (!blockPresent(operation, mainBlock)) return nullptr;
    return body(plist);
  });
}

// Links a block into a new object of type Obj named `name`; empty on refusal.
template <class Obj>
std::unique_ptr<Obj> link(unsigned char* block, const std::string& name, int copy = 0) {
  auto object = std::make_unique<Obj>(name);
  if (block == nullptr || !object->linkIntoPointer(block, copy)) return nullptr;
  return object;
}

// The result leaves the call registered without an owner.
template <class Obj>
unsigned char* detach(std::unique_ptr<Obj>& result) {
  if (!result) return nullptr;
  unsigned char* block = result->detachRawData();
  result.reset();
  return block;
}

// Objects without a block of their own (transformations) leave as a copy.
inline unsigned char* serializeResult(kefDataObject* result) {
  if (result == nullptr) return nullptr;
  unsigned char* block = result->serialize();
  if (block == nullptr) throw kefAllocationError();
  return block;
}

}  // namespace kefExportFrame

#endif
