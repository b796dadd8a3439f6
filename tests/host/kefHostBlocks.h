// Serialized blocks as a host writes and reads them, from the scenario
// tables' block descriptions. js/quorvex.mjs and tests/js/hostScenarios.test.mjs
// build the very same bytes from the same descriptions.
#ifndef KEF_HOST_BLOCKS_H
#define KEF_HOST_BLOCKS_H

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/kefHostJson.h"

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
inline int32_t getInt(const unsigned char* p, int64_t offset) {
  int32_t v;
  std::memcpy(&v, p + offset, 4);
  return v;
}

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
    int64_t count = 1;
    for (double d : dims) count *= static_cast<int64_t>(d);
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
  const int32_t magic = getInt(p, 0), code = getInt(p, 4), h = getInt(p, 8), d = getInt(p, 12);
  if (h < 0) return -1;
  if (d >= 0) return 16 + static_cast<int64_t>(h) + d;
  const VoxelType* t = voxelTypeByCode(code);
  if (t == nullptr || d != -t->size) return -1;
  int64_t count = -1;
  if (magic == 20002 && h >= 8) count = static_cast<int64_t>(getInt(p, 16)) * getInt(p, 20);
  if (magic == 20003 && h >= 20) {
    count = 1;
    for (int i = 0; i < 5; i++) count *= getInt(p, 16 + 4 * i);
  }
  return count < 0 ? -1 : 16 + static_cast<int64_t>(h) + count * t->size;
}

}  // namespace kefHost

#endif
