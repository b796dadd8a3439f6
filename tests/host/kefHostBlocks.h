// Serialized blocks as a host writes and reads them, for every host-level
// test: built from the scenario tables' block descriptions (js/quorvex.mjs
// and tests/js/hostScenarios.test.mjs build the very same bytes from the
// same descriptions), or directly in buffers from allocate_js_array, with
// the capture of what a call printed and of the registry listing.
#ifndef KEF_HOST_BLOCKS_H
#define KEF_HOST_BLOCKS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/kefHostJson.h"
#include "interface/quorvex.h"

namespace kefHost {

struct VoxelType {
  const char* name;  // also a name the library's "datatype" accepts
  int code;
  int size;
};

// In the order in which the library instantiates its per-type families.
inline const std::vector<VoxelType>& voxelTypes() {
  static const std::vector<VoxelType> types = {
      {"double", 64, 8}, {"float", 16, 4}, {"int32", 8, 4},  {"uint32", 768, 4},
      {"int16", 4, 2},   {"uint16", 512, 2}, {"int8", 256, 1}, {"uint8", 2, 1}};
  return types;
}

inline const VoxelType* voxelTypeByName(const std::string& name) {
  for (const auto& t : voxelTypes())
    if (name == t.name) return &t;
  return nullptr;
}
inline const VoxelType* voxelTypeByCode(int code) {
  for (const auto& t : voxelTypes())
    if (code == t.code) return &t;
  return nullptr;
}
inline const VoxelType& voxelType(const std::string& name) {
  const VoxelType* t = voxelTypeByName(name);
  if (t == nullptr) throw std::runtime_error("unknown voxel type \"" + name + "\"");
  return *t;
}

// Stores v as one element of the type: floats round to nearest, integers
// truncate toward zero and wrap, as JavaScript's typed arrays do.
inline void storeElement(unsigned char* at, int code, double v) {
  auto wrapped = [v]() { return static_cast<int64_t>(v); };
  switch (code) {
    case 64: { double x = v; std::memcpy(at, &x, 8); break; }
    case 16: { float x = static_cast<float>(v); std::memcpy(at, &x, 4); break; }
    case 8: { int32_t x = static_cast<int32_t>(static_cast<uint32_t>(wrapped())); std::memcpy(at, &x, 4); break; }
    case 768: { uint32_t x = static_cast<uint32_t>(wrapped()); std::memcpy(at, &x, 4); break; }
    case 4: { int16_t x = static_cast<int16_t>(static_cast<uint16_t>(wrapped())); std::memcpy(at, &x, 2); break; }
    case 512: { uint16_t x = static_cast<uint16_t>(wrapped()); std::memcpy(at, &x, 2); break; }
    case 256: { int8_t x = static_cast<int8_t>(static_cast<uint8_t>(wrapped())); std::memcpy(at, &x, 1); break; }
    case 2: { uint8_t x = static_cast<uint8_t>(wrapped()); std::memcpy(at, &x, 1); break; }
    default: throw std::runtime_error("unknown type code " + std::to_string(code));
  }
}

inline double loadElement(const unsigned char* at, int code) {
  switch (code) {
    case 64: { double x; std::memcpy(&x, at, 8); return x; }
    case 16: { float x; std::memcpy(&x, at, 4); return x; }
    case 8: { int32_t x; std::memcpy(&x, at, 4); return x; }
    case 768: { uint32_t x; std::memcpy(&x, at, 4); return x; }
    case 4: { int16_t x; std::memcpy(&x, at, 2); return x; }
    case 512: { uint16_t x; std::memcpy(&x, at, 2); return x; }
    case 256: { int8_t x; std::memcpy(&x, at, 1); return x; }
    case 2: { uint8_t x; std::memcpy(&x, at, 1); return x; }
    default: throw std::runtime_error("unknown type code " + std::to_string(code));
  }
}

inline void putInt(std::vector<unsigned char>& b, int32_t v) {
  unsigned char c[4];
  std::memcpy(c, &v, 4);
  b.insert(b.end(), c, c + 4);
}
inline void putFloat(std::vector<unsigned char>& b, float v) {
  unsigned char c[4];
  std::memcpy(c, &v, 4);
  b.insert(b.end(), c, c + 4);
}
inline int32_t readInt(const unsigned char* p, int64_t offset) {
  int32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
inline float readFloat(const unsigned char* p, int64_t offset) {
  float v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
inline void writeInt(unsigned char* p, int64_t offset, int32_t v) { std::memcpy(p + offset, &v, 4); }
inline void writeFloat(unsigned char* p, int64_t offset, float v) { std::memcpy(p + offset, &v, 4); }

struct HostBlock {
  std::vector<unsigned char> bytes;
  int64_t allocate = 0;  // bytes to ask allocate_js_array for
};

// Elements listed in "values", repeated to fill `count` (zeros when none).
inline void putElements(std::vector<unsigned char>& b, const Json& desc, const VoxelType& t, int64_t count) {
  std::vector<double> values;
  if (const Json* v = desc.find("values")) values = v->numbers();
  const size_t at = b.size();
  b.resize(at + static_cast<size_t>(count) * t.size);
  for (int64_t i = 0; i < count; i++)
    storeElement(&b[at + static_cast<size_t>(i) * t.size], t.code,
                 values.empty() ? 0.0 : values[static_cast<size_t>(i) % values.size()]);
}

inline std::vector<double> fiveOf(const Json& desc, const char* key, double otherwise) {
  std::vector<double> v(5, otherwise);
  if (const Json* j = desc.find(key))
    for (size_t i = 0; i < j->items.size() && i < 5; i++) v[i] = j->items[i].number;
  return v;
}

inline HostBlock buildBlock(const Json& desc) {
  HostBlock block;
  std::vector<unsigned char>& b = block.bytes;
  if (desc.has("image")) {
    const VoxelType& t = voxelType(desc.str("image"));
    std::vector<double> dims = fiveOf(desc, "dims", 1), spacing = fiveOf(desc, "spacing", 1);
    // The voxel count in double: a frameless table image may name x, y and
    // z whose product no integer holds (the count is then 0 anyway).
    double product = 1;
    for (double d : dims) product *= d;
    const int64_t count = static_cast<int64_t>(product);
    putInt(b, 20003), putInt(b, t.code), putInt(b, 40), putInt(b, static_cast<int32_t>(count * t.size));
    for (double d : dims) putInt(b, static_cast<int32_t>(d));
    for (double s : spacing) putFloat(b, static_cast<float>(s));
    putElements(b, desc, t, count);
  } else if (desc.has("matrix")) {
    const VoxelType& t = voxelType(desc.str("matrix"));
    const int32_t rows = static_cast<int32_t>(desc.num("rows")), cols = static_cast<int32_t>(desc.num("cols"));
    const int64_t count = static_cast<int64_t>(rows) * cols;
    putInt(b, 20002), putInt(b, t.code), putInt(b, 8), putInt(b, static_cast<int32_t>(count * t.size));
    putInt(b, rows), putInt(b, cols);
    putElements(b, desc, t, count);
  } else if (desc.has("vector")) {
    const VoxelType& t = voxelType(desc.str("vector"));
    const int64_t count = static_cast<int64_t>(desc.num("length"));
    putInt(b, 20001), putInt(b, t.code), putInt(b, 0), putInt(b, static_cast<int32_t>(count * t.size));
    putElements(b, desc, t, count);
  } else if (desc.has("raw")) {
    for (const Json& part : desc.at("raw").items) {
      if (const Json* v = part.find("int32"))
        for (double x : v->numbers()) putInt(b, static_cast<int32_t>(x));
      if (const Json* v = part.find("float32"))
        for (double x : v->numbers()) putFloat(b, static_cast<float>(x));
      if (const Json* v = part.find("uint8"))
        for (double x : v->numbers()) b.push_back(static_cast<unsigned char>(x));
    }
  } else {
    throw std::runtime_error("a block desc needs \"image\", \"matrix\", \"vector\" or \"raw\"");
  }
  if (const Json* d = desc.find("dataBytes")) {
    if (b.size() < 16) throw std::runtime_error("\"dataBytes\" on a block without a header");
    int32_t v = static_cast<int32_t>(d->number);
    std::memcpy(&b[12], &v, 4);
  }
  if (const Json* patches = desc.find("patch")) {
    for (const Json& p : patches->items) {
      size_t at = static_cast<size_t>(p.num("at"));
      for (double x : p.at("int32").numbers()) {
        if (at + 4 > b.size()) throw std::runtime_error("patch beyond the block");
        int32_t v = static_cast<int32_t>(x);
        std::memcpy(&b[at], &v, 4);
        at += 4;
      }
    }
  }
  block.allocate = desc.has("allocate") ? static_cast<int64_t>(desc.num("allocate")) : static_cast<int64_t>(b.size());
  return block;
}

// Byte size of a serialized block from its header, resolving the large-size
// mark (D = minus the element size) from the geometry; -1 when unreadable.
inline int64_t blockBytes(const unsigned char* p) {
  const int32_t magic = readInt(p, 0), code = readInt(p, 4), h = readInt(p, 8), d = readInt(p, 12);
  if (h < 0) return -1;
  if (d >= 0) return 16 + static_cast<int64_t>(h) + d;
  const VoxelType* t = voxelTypeByCode(code);
  if (t == nullptr || d != -t->size) return -1;
  int64_t count = -1;
  if (magic == 20002 && h >= 8) count = static_cast<int64_t>(readInt(p, 16)) * readInt(p, 20);
  if (magic == 20003 && h >= 20) {
    count = 1;
    for (int i = 0; i < 5; i++) count *= readInt(p, 16 + 4 * i);
  }
  return count < 0 ? -1 : 16 + static_cast<int64_t>(h) + count * t->size;
}

// ---- Blocks written directly, for the host tests of one export family ----

struct Image {
  int dims[5] = {1, 1, 1, 1, 1};
  float spacing[5] = {1, 1, 1, 1, 1};
  int typeCode = 16;
  std::vector<double> values;
  int64_t count() const {
    for (int d : dims)
      if (d <= 0) return 0;
    int64_t n = 1;
    for (int d : dims) n *= d;
    return n;
  }
};

// A registered block holding the image, as a host writes it; voxels beyond
// `values` are 0.
inline unsigned char* imageBlock(const Image& im) {
  const VoxelType* t = voxelTypeByCode(im.typeCode);
  if (t == nullptr) throw std::runtime_error("unknown type code " + std::to_string(im.typeCode));
  const int64_t n = im.count();
  unsigned char* b = allocate_js_array(static_cast<int>(56 + t->size * n));
  writeInt(b, 0, 20003);
  writeInt(b, 4, im.typeCode);
  writeInt(b, 8, 40);
  writeInt(b, 12, static_cast<int32_t>(t->size * n));
  for (int i = 0; i < 5; i++) writeInt(b, 16 + 4 * i, im.dims[i]);
  for (int i = 0; i < 5; i++) writeFloat(b, 36 + 4 * i, im.spacing[i]);
  for (int64_t i = 0; i < n; i++)
    storeElement(b + 56 + i * t->size, im.typeCode, i < static_cast<int64_t>(im.values.size()) ? im.values[i] : 0);
  return b;
}

inline Image readImage(const unsigned char* b) {
  Image im;
  EXPECT_EQ(readInt(b, 0), 20003);
  im.typeCode = readInt(b, 4);
  for (int i = 0; i < 5; i++) im.dims[i] = readInt(b, 16 + 4 * i);
  for (int i = 0; i < 5; i++) im.spacing[i] = readFloat(b, 36 + 4 * i);
  const VoxelType* t = voxelTypeByCode(im.typeCode);
  if (t == nullptr) {
    ADD_FAILURE() << "unknown type code " << im.typeCode;
    return im;
  }
  const int64_t n = im.count();
  EXPECT_EQ(readInt(b, 12), t->size * n);
  for (int64_t i = 0; i < n; i++) im.values.push_back(loadElement(b + 56 + i * t->size, im.typeCode));
  return im;
}

// A 4x4 float matrix block (row-major), the affine transformation format.
inline unsigned char* matrixBlock(const std::vector<float>& m16) {
  unsigned char* b = allocate_js_array(88);
  const int32_t head[6] = {20002, 16, 8, 64, 4, 4};
  std::memcpy(b, head, sizeof head);
  std::memcpy(b + 24, m16.data(), 64);
  return b;
}

inline std::vector<float> identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

inline int64_t blockSize(const unsigned char* b) { return 16 + readInt(b, 8) + readInt(b, 12); }

// What one call printed on standard output and standard error.
struct Printed {
  std::string out, err;
};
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

}  // namespace kefHost

#endif
