// Fixtures shared by the transformation tests: registered blocks built from
// bytes, and readers for the fields of a block.
#ifndef KEF_TRANSFORM_TEST_BLOCKS_H
#define KEF_TRANSFORM_TEST_BLOCKS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kefBlock.h"
#include "core/kefMemoryManagement.h"

namespace kefTest {

// A block the registry knows, of exactly the given bytes, as a host hands it
// over; released when the fixture goes.
class RegisteredBlock {
 public:
  explicit RegisteredBlock(const std::vector<unsigned char>& bytes) {
    p = kefMemoryManagement::allocate_memory(static_cast<int64_t>(bytes.size()), "test", "test",
                                             nullptr);
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  }
  ~RegisteredBlock() { kefMemoryManagement::release_memory(p, "test"); }
  RegisteredBlock(const RegisteredBlock&) = delete;
  RegisteredBlock& operator=(const RegisteredBlock&) = delete;
  unsigned char* get() { return p; }

 private:
  unsigned char* p = nullptr;
};

// The bytes of a block after `offset` filler bytes in one registered buffer
// that ends with the block: a host packing blocks into one allocation hands
// over addresses the allocator would not have chosen.
class PlacedBlock {
 public:
  PlacedBlock(const std::vector<unsigned char>& block, size_t offset)
      : buffer(withFiller(block, offset)), at(buffer.get() + offset) {}
  unsigned char* get() { return at; }

 private:
  static std::vector<unsigned char> withFiller(const std::vector<unsigned char>& block, size_t offset) {
    std::vector<unsigned char> bytes(offset, 0xee);
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
  }
  RegisteredBlock buffer;
  unsigned char* at;
};

// Builds a block field by field, little-endian.
struct Bytes {
  std::vector<unsigned char> b;
  Bytes& i32(int32_t v) {
    unsigned char t[4];
    std::memcpy(t, &v, 4);
    b.insert(b.end(), t, t + 4);
    return *this;
  }
  Bytes& f32(float v) {
    unsigned char t[4];
    std::memcpy(t, &v, 4);
    b.insert(b.end(), t, t + 4);
    return *this;
  }
  Bytes& raw(const std::vector<unsigned char>& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
  Bytes& raw(const unsigned char* p, int64_t n) {
    b.insert(b.end(), p, p + n);
    return *this;
  }
};

// The serialized form of an object, copied out of its registered block.
template <class Object>
std::vector<unsigned char> serialized(Object& o) {
  unsigned char* block = o.serialize();
  std::vector<unsigned char> bytes(block, block + o.getRawSize());
  kefMemoryManagement::release_memory(block, "test");
  return bytes;
}

inline int32_t intAt(const std::vector<unsigned char>& b, size_t offset) {
  return kefBlock::readInt(b.data(), static_cast<int64_t>(offset));
}
inline float floatAt(const std::vector<unsigned char>& b, size_t offset) {
  return kefBlock::readFloat(b.data(), static_cast<int64_t>(offset));
}

}  // namespace kefTest

#endif
