// Byte-level access to the serialized block format: a 16-byte header of four
// little-endian int32 (magic, data-type code, specific-header size H, data
// byte count D), then H header bytes and D data bytes. Reads go through
// memcpy because a block may sit at any address the host chose.
#ifndef KEF_BLOCK_H
#define KEF_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kefBlock {

constexpr int VECTOR_MAGIC = 20001;
constexpr int MATRIX_MAGIC = 20002;
constexpr int IMAGE_MAGIC = 20003;
constexpr int GRID_MAGIC = 20004;
constexpr int COMBO_MAGIC = 20005;
constexpr int COLLECTION_MAGIC = 20006;
constexpr int64_t HEADER_BYTES = 16;

inline int32_t readInt(const unsigned char* p, int64_t offset) {
  int32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
inline void writeInt(unsigned char* p, int64_t offset, int32_t v) { std::memcpy(p + offset, &v, 4); }
inline float readFloat(const unsigned char* p, int64_t offset) {
  float v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
inline void writeFloat(unsigned char* p, int64_t offset, float v) { std::memcpy(p + offset, &v, 4); }

// Whether typed loads of `alignment`-byte elements may start `offset` bytes
// after p (worked out on the address, so no pointer is formed beyond the
// block). Nothing in the block format aligns a block, or a block nested in
// another, so every reader that loads elements in place asks first.
inline bool isAligned(const void* p, int64_t offset, size_t alignment) {
  return (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(offset)) % alignment == 0;
}

struct Header {
  int32_t magic = 0;
  int32_t typeCode = 0;
  int32_t headerSize = 0;
  int32_t dataBytes = 0;
};

inline Header readHeader(const unsigned char* block) {
  return Header{readInt(block, 0), readInt(block, 4), readInt(block, 8), readInt(block, 12)};
}
inline void writeHeader(unsigned char* block, const Header& h) {
  writeInt(block, 0, h.magic);
  writeInt(block, 4, h.typeCode);
  writeInt(block, 8, h.headerSize);
  writeInt(block, 12, h.dataBytes);
}

// The D a writer stores: the byte count, or minus the element size (the
// large-size mark) for data beyond 2147483646 bytes or in large-memory mode.
int32_t storedDataBytes(int64_t dataBytes, int elementSize);

// Product of counts, or -1 when any is negative or the product passes 2^62
// (so a lying header can never wrap a size computation).
int64_t checkedProduct(const int64_t* counts, int n);

}  // namespace kefBlock

#endif
