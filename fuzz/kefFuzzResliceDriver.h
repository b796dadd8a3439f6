// Fuzz driver of the exported reslice call. The input is split into three
// parts: a 5-byte head (image bytes and transformation bytes as two
// little-endian 16-bit counts, then the debug flag), the image block, the
// transformation block, and the JSON text as the rest.
#ifndef KEF_FUZZ_RESLICE_DRIVER_H
#define KEF_FUZZ_RESLICE_DRIVER_H

#include <algorithm>
#include <new>
#include <string>

#include "core/kefBlock.h"
#include "core/kefDataTypes.h"
#include "fuzz/kefFuzzJSONDriver.h"
#include "interface/quorvex.h"

namespace kefFuzz {

struct ResliceParts {
  size_t imageBytes = 0;
  size_t transformationBytes = 0;
  int debug = 0;
  const uint8_t* image = nullptr;
  const uint8_t* transformation = nullptr;
  const uint8_t* json = nullptr;
  size_t jsonBytes = 0;
};

inline bool splitResliceInput(const uint8_t* bytes, size_t size, ResliceParts& p) {
  if (size < 5) return false;
  size_t rest = size - 5;
  p.imageBytes = std::min<size_t>(bytes[0] | bytes[1] << 8, rest);
  rest -= p.imageBytes;
  p.transformationBytes = std::min<size_t>(bytes[2] | bytes[3] << 8, rest);
  rest -= p.transformationBytes;
  p.debug = bytes[4] == 0xff ? -1 : bytes[4] % 3;
  p.image = bytes + 5;
  p.transformation = p.image + p.imageBytes;
  p.json = p.transformation + p.transformationBytes;
  p.jsonBytes = rest;
  return true;
}

inline std::string resliceInput(const std::string& image, const std::string& transformation,
                                const std::string& json, int debug) {
  std::string head(5, '\0');
  head[0] = static_cast<char>(image.size() & 0xff);
  head[1] = static_cast<char>(image.size() >> 8);
  head[2] = static_cast<char>(transformation.size() & 0xff);
  head[3] = static_cast<char>(transformation.size() >> 8);
  head[4] = static_cast<char>(debug);
  return head + image + transformation + json;
}

// Output voxels the call would fill, as the export works them out; -1 when
// it cannot get that far. The work is bounded so a legitimate request for a
// huge output is not taken for a hang.
inline int64_t resliceOutputVoxels(const unsigned char* image, size_t imageBytes, const char* json) {
  if (imageBytes < 56) return -1;
  kefJSONParameterList list("size_check");
  if (!list.parseJSONString(json)) return -1;
  int64_t counts[5];
  for (int i = 0; i < 5; i++) {
    counts[i] = list.getIntValue("dimensions", -1, i);
    if (counts[i] < 0) counts[i] = kefBlock::readInt(image, 16 + 4 * i);
  }
  return kefBlock::checkedProduct(counts, 5);
}

constexpr int64_t kResliceWork = int64_t(1) << 22;

inline Outcome reslice(const uint8_t* bytes, size_t size) {
  Outcome out;
  ResliceParts p;
  if (!splitResliceInput(bytes, size, p)) return out;
  const Balance before;
  try {
    HostBlock image(p.image, p.imageBytes);
    HostBlock transformation(p.transformation, p.transformationBytes);
    std::unique_ptr<char[]> json = cString(p.json, p.jsonBytes);
    const int64_t voxels = resliceOutputVoxels(image.get(), p.imageBytes, json.get());
    const int64_t items = 1 + static_cast<int64_t>(p.transformationBytes) / 56;
    if (voxels > kResliceWork / items) return out;
    unsigned char* result = resliceImageWASM(image.get(), transformation.get(), json.get(), p.debug);
    checkImageResult(result, voxels, out);
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "resliceImageWASM");
  return out;
}

}  // namespace kefFuzz

#endif
