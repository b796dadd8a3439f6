// Fuzz driver of the projection family: projectImageWASM (image and an
// optional mask), backProjectImageWASM (volume and 2-D image) and
// addGridToImageWASM. A 6-byte head (the export, the first and the second
// block's bytes as two little-endian 16-bit counts, the debug flag), the two
// blocks, then the JSON text as the rest. An empty second block is a null
// mask for the projection.
#ifndef KEF_FUZZ_PROJECTION_DRIVER_H
#define KEF_FUZZ_PROJECTION_DRIVER_H

#include <algorithm>
#include <cmath>
#include <string>

#include "fuzz/kefFuzzJSONDriver.h"

namespace kefFuzz {

constexpr int kProjectionExports = 3;

inline std::string projectionInput(int which, const std::string& first, const std::string& second,
                                   const std::string& json, int debug) {
  std::string head(6, '\0');
  head[0] = static_cast<char>(which);
  head[1] = static_cast<char>(first.size() & 0xff);
  head[2] = static_cast<char>(first.size() >> 8);
  head[3] = static_cast<char>(second.size() & 0xff);
  head[4] = static_cast<char>(second.size() >> 8);
  head[5] = static_cast<char>(debug);
  return head + first + second + json;
}

// The five dimensions and spacings of an image block's header, when the
// bytes hold them.
struct HeaderGeometry {
  bool present = false;
  double dims[5] = {0, 0, 0, 0, 0};
  double spacing[5] = {1, 1, 1, 1, 1};
};
inline HeaderGeometry headerGeometry(const unsigned char* block, size_t bytes) {
  HeaderGeometry g;
  if (block == nullptr || bytes < 56) return g;
  g.present = true;
  for (int i = 0; i < 5; i++) {
    g.dims[i] = std::fabs(static_cast<double>(kefBlock::readInt(block, 16 + 4 * i)));
    g.spacing[i] = kefBlock::readFloat(block, 36 + 4 * i);
  }
  return g;
}

// Kernel radius the projection would use for a sigma in x voxels on axis a:
// above 64 voxels the work is legitimately huge, not a fault.
inline bool kernelBounded(float sigma, const HeaderGeometry& g) {
  for (int a = 0; a < 3; a++) {
    const double perAxis = static_cast<double>(sigma) * g.spacing[0] / g.spacing[a];
    if (std::isfinite(perAxis) && std::fabs(perAxis) * 2.0 > 64) return false;
  }
  return true;
}

constexpr double kProjectionWork = double(1 << 22);

// False for settings whose work is legitimately huge (kernels of hundreds
// of voxels, outputs of millions of voxels).
inline bool projectionWorkBounded(int which, const unsigned char* first, size_t firstBytes,
                                  const unsigned char* second, size_t secondBytes, const char* json) {
  kefJSONParameterList p("work_check");
  if (!p.parseJSONString(json)) return true;
  const HeaderGeometry g = headerGeometry(first, firstBytes);
  if (!g.present) return true;
  const double volumes = g.dims[3] * g.dims[4];
  if (which == 0) {
    float sigma = p.getFloatValue("sigma", 1.0f, 0);
    if (static_cast<double>(sigma) < 0.01) sigma = 0.01f;
    if (sigma > 5.0f) sigma = 0.0f;
    if (!kernelBounded(sigma, g) || !kernelBounded(p.getFloatValue("gradsigma", 1.0f, 0), g)) return false;
    // The largest view any axis gives, and the mask's first volume.
    const double plane = std::max({g.dims[0] * g.dims[1], g.dims[0] * g.dims[2], g.dims[1] * g.dims[2]});
    return plane * volumes <= kProjectionWork;
  }
  if (which == 1) {
    const HeaderGeometry picture = headerGeometry(second, secondBytes);
    return !picture.present ||
           g.dims[0] * g.dims[1] * g.dims[2] * picture.dims[3] * picture.dims[4] <= kProjectionWork;
  }
  return g.dims[0] * g.dims[1] * g.dims[2] <= kProjectionWork;
}

inline Outcome projections(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 6) return out;
  const int which = bytes[0] % kProjectionExports;
  size_t rest = size - 6;
  const size_t firstBytes = std::min<size_t>(bytes[1] | bytes[2] << 8, rest);
  rest -= firstBytes;
  const size_t secondBytes = std::min<size_t>(bytes[3] | bytes[4] << 8, rest);
  rest -= secondBytes;
  const int debug = bytes[5] == 0xff ? -1 : bytes[5] % 3;
  const uint8_t* firstData = bytes + 6;
  const uint8_t* secondData = firstData + firstBytes;
  const Balance before;
  try {
    HostBlock first(firstData, firstBytes);
    HostBlock second(secondData, secondBytes);
    std::unique_ptr<char[]> json = cString(secondData + secondBytes, rest);
    if (!projectionWorkBounded(which, first.get(), firstBytes, second.get(), secondBytes, json.get()))
      return out;
    unsigned char* secondBlock = secondBytes > 0 ? second.get() : nullptr;
    unsigned char* result = nullptr;
    if (which == 0)
      result = projectImageWASM(first.get(), secondBlock, json.get(), debug);
    else if (which == 1)
      result = backProjectImageWASM(first.get(), secondBlock, json.get(), debug);
    else
      result = addGridToImageWASM(first.get(), json.get(), debug);
    checkImageResult(result, -1, out);
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "projection export");
  return out;
}

}  // namespace kefFuzz

#endif
