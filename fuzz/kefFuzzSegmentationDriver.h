// Fuzz driver of the segmentation family: segmentImageWASM (any voxel type)
// and regularizeObjectmapWASM (converted to short). A 4-byte head (the
// export, the block's bytes as a little-endian 16-bit count, the debug
// flag), the block, then the JSON text as the rest.
#ifndef KEF_FUZZ_SEGMENTATION_DRIVER_H
#define KEF_FUZZ_SEGMENTATION_DRIVER_H

#include <algorithm>
#include <cmath>
#include <string>

#include "fuzz/kefFuzzJSONDriver.h"
#include "fuzz/kefFuzzProjectionDriver.h"

namespace kefFuzz {

inline std::string segmentationInput(int which, const std::string& block, const std::string& json, int debug) {
  std::string head(4, '\0');
  head[0] = static_cast<char>(which);
  head[1] = static_cast<char>(block.size() & 0xff);
  head[2] = static_cast<char>(block.size() >> 8);
  head[3] = static_cast<char>(debug);
  return head + block + json;
}

constexpr double kSegmentationWork = double(1 << 22);

// False for settings whose work is legitimately huge: millions of voxels, or
// millions of relabelling passes (each also prints its lines, so a tiny
// image with two billion iterations is as long as a large one).
inline bool segmentationWorkBounded(int which, const unsigned char* block, size_t bytes, const char* json) {
  kefJSONParameterList p("work_check");
  if (!p.parseJSONString(json)) return true;
  const HeaderGeometry g = headerGeometry(block, bytes);
  if (!g.present) return true;
  const double volume = g.dims[0] * g.dims[1] * g.dims[2];
  const double all = volume * g.dims[3] * g.dims[4];
  if (all > kSegmentationWork) return false;
  const double pass = volume + 64;
  if (which == 0) {
    if (!(p.getFloatValue("smoothness", 0.0f, 0) > 0.0f)) return true;
    const double master = std::max(0, p.getIntValue("mrfiterations", 8, 0));
    const double internal = std::max(1, p.getIntValue("internaliterations", 4, 0));
    return master * (internal * 20 + 1) * pass <= kSegmentationWork;
  }
  const double master = std::max(0, p.getIntValue("iterations", 8, 0));
  const double internal = std::max(1, p.getIntValue("internaliterations", 4, 0));
  return master * internal * 8 * pass <= kSegmentationWork;
}

inline Outcome segmentations(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 4) return out;
  const int which = bytes[0] % 2;
  size_t rest = size - 4;
  const size_t blockBytes = std::min<size_t>(bytes[1] | bytes[2] << 8, rest);
  rest -= blockBytes;
  const int debug = bytes[3] == 0xff ? -1 : bytes[3] % 3;
  const uint8_t* data = bytes + 4;
  const Balance before;
  try {
    HostBlock block(data, blockBytes);
    std::unique_ptr<char[]> json = cString(data + blockBytes, rest);
    if (!segmentationWorkBounded(which, block.get(), blockBytes, json.get())) return out;
    unsigned char* result = which == 0 ? segmentImageWASM(block.get(), json.get(), debug)
                                       : regularizeObjectmapWASM(block.get(), json.get(), debug);
    checkImageResult(result, -1, out);
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "segmentation export");
  return out;
}

}  // namespace kefFuzz

#endif
