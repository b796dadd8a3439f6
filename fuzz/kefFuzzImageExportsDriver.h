// Fuzz driver of the exported single-image operations (smoothing, gradient,
// resampling, frame and slice extraction, normalization, preparation for
// registration). A 4-byte head (the operation, the image bytes as a
// little-endian 16-bit count, the debug flag), the image block, then the
// JSON text as the rest.
#ifndef KEF_FUZZ_IMAGE_EXPORTS_DRIVER_H
#define KEF_FUZZ_IMAGE_EXPORTS_DRIVER_H

#include <algorithm>
#include <cmath>
#include <string>

#include "fuzz/kefFuzzResliceDriver.h"

namespace kefFuzz {

using ImageExport = unsigned char* (*)(unsigned char*, const char*, int);
constexpr int kImageExports = 7;
inline ImageExport imageExport(int which) {
  static const ImageExport all[kImageExports] = {
      gaussianSmoothImageWASM, gradientImageWASM,  resampleImageWASM,
      extractImageFrameWASM,   extractImageSliceWASM, normalizeImageWASM,
      prepareImageForRegistrationWASM};
  return all[which % kImageExports];
}

inline std::string imageExportInput(int which, const std::string& image, const std::string& json,
                                    int debug) {
  std::string head(4, '\0');
  head[0] = static_cast<char>(which);
  head[1] = static_cast<char>(image.size() & 0xff);
  head[2] = static_cast<char>(image.size() >> 8);
  head[3] = static_cast<char>(debug);
  return head + image + json;
}

// Voxels of a grid of the input's extent at a new isotropic or per-axis
// voxel size, frames and components included.
inline double gridVoxels(const unsigned char* image, const float* newSpacing) {
  double n = 1;
  for (int i = 0; i < 5; i++) {
    const double d = kefBlock::readInt(image, 16 + 4 * i);
    if (i < 3) {
      const double extent = (d - 1) * kefBlock::readFloat(image, 36 + 4 * i);
      n *= std::fabs(extent / newSpacing[i]) + 1;
    } else {
      n *= std::fabs(d);
    }
  }
  return n;
}

// False for settings whose work is legitimately huge (a kernel of
// thousands of voxels, an output of millions): not faults, but not
// something a bounded run can wait for.
inline bool imageExportWorkBounded(int which, const unsigned char* image, size_t imageBytes,
                                   const char* json) {
  if (imageBytes < 56) return true;
  kefJSONParameterList p("work_check");
  if (!p.parseJSONString(json)) return true;
  const int op = which % kImageExports;
  auto finiteAbove = [](double v, double limit) { return std::isfinite(v) && std::fabs(v) > limit; };
  if (op == 0 || op == 1) {
    const bool inmm = p.getBooleanValue("inmm", 0);
    const float factor = p.getFloatValue("radiusfactor", 1.5f, 0);
    for (int i = 0; i < 3; i++) {
      const float sigma = p.getNumComponents("sigmas") == 3
                              ? p.getFloatValue("sigmas", 1.0f, i)
                              : p.getFloatValue(op == 0 ? "sigma" : "sigmas", 1.0f, 0);
      const double voxels = inmm ? sigma / kefBlock::readFloat(image, 36 + 4 * i) : sigma;
      if (finiteAbove(voxels * factor, 64)) return false;
    }
  } else if (op == 2) {
    float s[3];
    for (int i = 0; i < 3; i++)
      s[i] = p.getNumComponents("spacing") == 3 ? p.getFloatValue("spacing", 1.0f, i)
                                                : p.getFloatValue("spacing", 1.0f, 0);
    if (finiteAbove(gridVoxels(image, s), 1 << 20)) return false;
  } else if (op == 6) {
    float smallest = kefBlock::readFloat(image, 36);
    for (int i = 1; i < 3; i++) smallest = std::fmin(smallest, kefBlock::readFloat(image, 36 + 4 * i));
    const float voxel = smallest * p.getFloatValue("resolution", 1.5f, 0);
    const float s[3] = {voxel, voxel, voxel};
    if (finiteAbove(gridVoxels(image, s), 1 << 20)) return false;
    if (finiteAbove(p.getFloatValue("sigma", -1.0f, 0) / voxel, 64)) return false;
    if (p.getIntValue("numbins", 64, 0) > (1 << 16) || std::abs(p.getIntValue("intscale", 1, 0)) > 64)
      return false;
  }
  return true;
}

// The head of every single-image export driver's input: the operation (of
// `exports`), the image bytes, the debug flag.
struct ImageExportHead {
  int which = 0;
  size_t imageBytes = 0;
  int debug = 0;
};

inline bool readImageExportHead(const uint8_t* bytes, size_t size, int exports, ImageExportHead& head) {
  if (size < 4) return false;
  head.which = bytes[0] % exports;
  head.imageBytes = std::min<size_t>(bytes[1] | bytes[2] << 8, size - 4);
  head.debug = bytes[3] == 0xff ? -1 : bytes[3] % 3;
  return true;
}

inline Outcome imageExports(const uint8_t* bytes, size_t size) {
  Outcome out;
  ImageExportHead head;
  if (!readImageExportHead(bytes, size, kImageExports, head)) return out;
  const int which = head.which, debug = head.debug;
  const size_t imageBytes = head.imageBytes;
  const Balance before;
  try {
    HostBlock image(bytes + 4, imageBytes);
    std::unique_ptr<char[]> json = cString(bytes + 4 + imageBytes, size - 4 - imageBytes);
    if (!imageExportWorkBounded(which, image.get(), imageBytes, json.get())) return out;
    unsigned char* result = imageExport(which)(image.get(), json.get(), debug);
    checkImageResult(result, -1, out);
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "image export");
  return out;
}

}  // namespace kefFuzz

#endif
