// Fuzz driver of the threshold, cluster, morphology, seed-connectivity,
// bias-field and ROI exports. A 6-byte head (the operation, the image bytes
// and the region bytes as little-endian 16-bit counts, the debug flag), the
// image block, the region block (read by the ROI export only; its count is
// 0 for the others), then the JSON text as the rest.
#ifndef KEF_FUZZ_MASK_EXPORTS_DRIVER_H
#define KEF_FUZZ_MASK_EXPORTS_DRIVER_H

#include <algorithm>
#include <string>

#include "fuzz/kefFuzzfMRIExportsDriver.h"
#include "fuzz/kefFuzzImageExportsDriver.h"

namespace kefFuzz {

constexpr int kMaskExports = 6;
constexpr size_t kMaskHead = 6;

inline std::string maskExportInput(int which, const std::string& image, const std::string& regions,
                                   const std::string& json, int debug) {
  std::string head(kMaskHead, '\0');
  head[0] = static_cast<char>(which);
  head[1] = static_cast<char>(image.size() & 0xff);
  head[2] = static_cast<char>(image.size() >> 8);
  head[3] = static_cast<char>(regions.size() & 0xff);
  head[4] = static_cast<char>(regions.size() >> 8);
  head[5] = static_cast<char>(debug);
  return head + image + regions + json;
}

// Voxels the result must hold: every element of the input for thresholding
// and the cluster filter, one volume for the cluster numbers, the masks and
// the seed region; -1 (not checked) for the bias field, whose result has
// one volume or all.
inline int64_t maskResultVoxels(int which, const unsigned char* image, size_t imageBytes, const char* json) {
  if (imageBytes < 56) return -1;
  int64_t dims[5];
  for (int i = 0; i < 5; i++) dims[i] = kefBlock::readInt(image, 16 + 4 * i);
  switch (which) {
    case 0: return kefBlock::checkedProduct(dims, 5);
    case 1: {
      kefJSONParameterList p("cluster_mode");
      if (!p.parseJSONString(json)) return -1;
      return kefBlock::checkedProduct(dims, p.getBooleanValue("outputclusterno", 0) ? 3 : 5);
    }
    case 2:
    case 3: return kefBlock::checkedProduct(dims, 3);
    default: return -1;
  }
}

inline Outcome maskExports(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < kMaskHead) return out;
  const int which = bytes[0] % kMaskExports;
  const size_t imageBytes = std::min<size_t>(bytes[1] | bytes[2] << 8, size - kMaskHead);
  const size_t regionBytes = std::min<size_t>(bytes[3] | bytes[4] << 8, size - kMaskHead - imageBytes);
  const int debug = bytes[5] == 0xff ? -1 : bytes[5] % 3;
  const Balance before;
  try {
    HostBlock image(bytes + kMaskHead, imageBytes);
    HostBlock regions(bytes + kMaskHead + imageBytes, regionBytes);
    const size_t textAt = kMaskHead + imageBytes + regionBytes;
    std::unique_ptr<char[]> json = cString(bytes + textAt, size - textAt);
    const int64_t voxels = maskResultVoxels(which, image.get(), imageBytes, json.get());
    unsigned char* result = nullptr;
    switch (which) {
      case 0: result = thresholdImageWASM(image.get(), json.get(), debug); break;
      case 1: result = clusterThresholdImageWASM(image.get(), json.get(), debug); break;
      case 2: result = morphologyOperationWASM(image.get(), json.get(), debug); break;
      case 3: result = seedConnectivityWASM(image.get(), json.get(), debug); break;
      case 4: result = sliceBiasFieldCorrectImageWASM(image.get(), json.get(), debug); break;
      default: result = computeROIWASM(image.get(), regions.get(), json.get(), debug); break;
    }
    if (which == 5)
      checkMatrixResult(result, out);
    else
      checkImageResult(result, voxels, out);
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "mask export");
  return out;
}

}  // namespace kefFuzz

#endif
