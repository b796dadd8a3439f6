// What a host does with blocks, written against the exported C interface
// only: build image and matrix blocks in buffers from allocate_js_array,
// read result blocks back, capture what the library prints.
#ifndef KEF_HOST_BLOCKS_H
#define KEF_HOST_BLOCKS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interface/quorvex.h"

namespace host {

// The value is copied out byte by byte, so offset needs no alignment; the bytes are taken in the
// machine's own order.
inline int32_t readInt(const unsigned char* b, int offset) {
  int32_t v;
  std::memcpy(&v, b + offset, 4);
  return v;
}
inline float readFloat(const unsigned char* b, int offset) {
  float v;
  std::memcpy(&v, b + offset, 4);
  return v;
}
inline void writeInt(unsigned char* b, int offset, int32_t v) { std::memcpy(b + offset, &v, 4); }
inline void writeFloat(unsigned char* b, int offset, float v) { std::memcpy(b + offset, &v, 4); }

// Bytes per voxel for the eight type codes. Any other code gives 0, so imageBlock then allocates
// just the 56-byte head.
inline int elementSize(int code) {
  switch (code) {
    case 2: case 256: return 1;
    case 4: case 512: return 2;
    case 8: case 16: case 768: return 4;
    case 64: return 8;
    default: return 0;
  }
}

// Stores v as element i of a buffer of the given type code.
inline void storeElement(unsigned char* data, int code, int64_t i, double v) {
  // The casts cut fractions toward zero (2.7 becomes 2 for code 4). For integer codes v must fit
  // the type, since C++ leaves an out-of-range conversion from double undefined.
  switch (code) {
    case 2: { uint8_t x = static_cast<uint8_t>(v); std::memcpy(data + i, &x, 1); break; }
    case 256: { int8_t x = static_cast<int8_t>(v); std::memcpy(data + i, &x, 1); break; }
    case 4: { int16_t x = static_cast<int16_t>(v); std::memcpy(data + 2 * i, &x, 2); break; }
    case 512: { uint16_t x = static_cast<uint16_t>(v); std::memcpy(data + 2 * i, &x, 2); break; }
    case 8: { int32_t x = static_cast<int32_t>(v); std::memcpy(data + 4 * i, &x, 4); break; }
    case 768: { uint32_t x = static_cast<uint32_t>(v); std::memcpy(data + 4 * i, &x, 4); break; }
    case 16: { float x = static_cast<float>(v); std::memcpy(data + 4 * i, &x, 4); break; }
    case 64: std::memcpy(data + 8 * i, &v, 8); break;
  }
}

// Reverses storeElement. A double holds every value of the eight types exactly, so nothing is
// lost; an unknown code yields 0.
inline double loadElement(const unsigned char* data, int code, int64_t i) {
  switch (code) {
    case 2: { uint8_t x; std::memcpy(&x, data + i, 1); return x; }
    case 256: { int8_t x; std::memcpy(&x, data + i, 1); return x; }
    case 4: { int16_t x; std::memcpy(&x, data + 2 * i, 2); return x; }
    case 512: { uint16_t x; std::memcpy(&x, data + 2 * i, 2); return x; }
    case 8: { int32_t x; std::memcpy(&x, data + 4 * i, 4); return x; }
    case 768: { uint32_t x; std::memcpy(&x, data + 4 * i, 4); return x; }
    case 16: { float x; std::memcpy(&x, data + 4 * i, 4); return x; }
    case 64: { double x; std::memcpy(&x, data + 8 * i, 8); return x; }
  }
  return 0;
}

// An image in host memory. values may be shorter or longer than count(): imageBlock fills the gap
// with zeros and ignores the surplus.
struct Image {
  int dims[5] = {1, 1, 1, 1, 1};
  float spacing[5] = {1, 1, 1, 1, 1};
  int typeCode = 16;
  std::vector<double> values;
  int64_t count() const {
    // Checked before multiplying, because two negative dimensions would otherwise give a positive
    // count: -2 * -3 = 6.
    for (int d : dims)
      if (d <= 0) return 0;
    int64_t n = 1;
    for (int d : dims) n *= d;
    return n;
  }
};

// A registered block holding the image, as a host writes it.
inline unsigned char* imageBlock(const Image& im) {
  const int es = elementSize(im.typeCode);
  const int64_t n = im.count();
  // For a 6x5x4 float image this is 56 + 4 * 120 = 536 bytes. The caller must release the block
  // with jsdel_array.
  unsigned char* b = allocate_js_array(static_cast<int>(56 + es * n));
  writeInt(b, 0, 20003);
  writeInt(b, 4, im.typeCode);
  // The 40 bytes are five dimensions at 16..35 and five spacings at 36..55, four bytes each;
  // voxels follow at 56.
  writeInt(b, 8, 40);
  writeInt(b, 12, static_cast<int32_t>(es * n));
  for (int i = 0; i < 5; i++) writeInt(b, 16 + 4 * i, im.dims[i]);
  for (int i = 0; i < 5; i++) writeFloat(b, 36 + 4 * i, im.spacing[i]);
  for (int64_t i = 0; i < n; i++) storeElement(b + 56, im.typeCode, i, i < (int64_t)im.values.size() ? im.values[i] : 0);
  return b;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a mismatch
// the reading goes on.
inline Image readImage(const unsigned char* b) {
  Image im;
  EXPECT_EQ(readInt(b, 0), 20003);
  im.typeCode = readInt(b, 4);
  for (int i = 0; i < 5; i++) im.dims[i] = readInt(b, 16 + 4 * i);
  for (int i = 0; i < 5; i++) im.spacing[i] = readFloat(b, 36 + 4 * i);
  const int64_t n = im.count();
  EXPECT_EQ(readInt(b, 12), elementSize(im.typeCode) * n);
  for (int64_t i = 0; i < n; i++) im.values.push_back(loadElement(b + 56, im.typeCode, i));
  return im;
}

// A 4x4 float matrix block (row-major), the affine transformation format.
inline unsigned char* matrixBlock(const std::vector<float>& m16) {
  // 88 = 16 bytes of head, 8 for the two dimensions, 64 for sixteen floats. m16 must hold at least
  // 16 entries.
  unsigned char* b = allocate_js_array(88);
  const int32_t head[6] = {20002, 16, 8, 64, 4, 4};
  std::memcpy(b, head, sizeof head);
  std::memcpy(b + 24, m16.data(), 64);
  return b;
}

inline std::vector<float> identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Fits images and matrices alike, as both keep their two lengths at 8 and 12. b must not be null.
inline int64_t blockSize(const unsigned char* b) { return 16 + readInt(b, 8) + readInt(b, 12); }

// What one call printed on standard output and standard error.
struct Printed {
  std::string out, err;
};
// Googletest allows one capture per stream at a time, so f must not call registryListing or
// printedBy itself.
template <class F>
Printed printedBy(F&& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  Printed p;
  p.out = testing::internal::GetCapturedStdout();
  p.err = testing::internal::GetCapturedStderr();
  return p;
}

// The registry listing, to compare before and after a call.
inline std::string registryListing() {
  testing::internal::CaptureStdout();
  print_memory();
  return testing::internal::GetCapturedStdout();
}

}  // namespace host

#endif
