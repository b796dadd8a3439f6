// Conversion of a serialized block of one element type into a new block of
// another: header copied, elements converted one by one.
#ifndef KEF_SIMPLE_DATA_UTIL_H
#define KEF_SIMPLE_DATA_UTIL_H

#include <cstdint>
#include <string>

#include "core/kefBlock.h"
#include "core/kefConvert.h"
#include "core/kefDataTypes.h"
#include "core/kefMemoryManagement.h"

class kefObject;

class kefSimpleDataUtil {
 public:
  // Returns the block itself when it already holds Out, null for an unknown
  // type code (or an allocation failure), else a new registered block.
  template <class Out>
  static unsigned char* cast_raw_data(unsigned char* block, int64_t& length, const std::string& name,
                                      kefObject* owner) {
    int code = kefBlock::readInt(block, 4);
    if (code == kefDataTypes::codeOf<Out>()) return block;
    return kefDataTypes::dispatch(code, static_cast<unsigned char*>(nullptr), [&](auto tag) {
      using In = typename decltype(tag)::type;
      return internal_cast_raw_data(block, length, name, owner, static_cast<Out*>(nullptr),
                                    static_cast<In*>(nullptr));
    });
  }

  template <class Out, class In>
  static unsigned char* internal_cast_raw_data(unsigned char* block, int64_t& length,
                                               const std::string& name, kefObject* owner, Out*,
                                               In*) {
    const int64_t H = kefBlock::readInt(block, 8);
    int64_t inBytes = length;
    if (inBytes <= 0) {
      inBytes = kefBlock::readInt(block, 12);
      // A large-size mark cannot be resolved here; the caller always passes
      // a resolved count, so refuse rather than read from a negative one.
      if (inBytes < 0 || H < 0) return nullptr;
    }
    const int64_t n = inBytes / static_cast<int64_t>(sizeof(In));
    const int64_t outBytes = n * static_cast<int64_t>(sizeof(Out));
    unsigned char* out =
        kefMemoryManagement::allocate_memory(16 + H + outBytes, name, "casting", owner);
    if (out == nullptr) return nullptr;
    kefMemoryManagement::copy_memory(out, block, 16 + H);
    kefBlock::writeInt(out, 4, kefDataTypes::codeOf<Out>());
    kefBlock::writeInt(out, 12, kefBlock::storedDataBytes(outBytes, sizeof(Out)));
    const unsigned char* src = block + 16 + H;
    unsigned char* dst = out + 16 + H;
    for (int64_t i = 0; i < n; i++) {
      In v;
      std::memcpy(&v, src + i * sizeof(In), sizeof(In));
      Out w = kefConvert::value<Out>(v);
      std::memcpy(dst + i * sizeof(Out), &w, sizeof(Out));
    }
    length = outBytes;
    return out;
  }
};

#endif
