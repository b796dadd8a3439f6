// Fuzz driver of the four diffusion-tensor exports. An 11-byte head (the
// export, the debug flag, a mask of the blocks passed as null pointers, and
// four little-endian 16-bit block sizes), the four blocks in the export's
// own order (series, baseline, mask, directions; tensors or eigen system,
// mask, magnitude), then the JSON text as the rest.
#ifndef KEF_FUZZ_TENSOR_EXPORTS_DRIVER_H
#define KEF_FUZZ_TENSOR_EXPORTS_DRIVER_H

#include <algorithm>
#include <string>

#include "fuzz/kefFuzzJSONDriver.h"
#include "fuzz/kefFuzzSupport.h"
#include "interface/quorvex.h"

namespace kefFuzz {

constexpr int kTensorExports = 4;
constexpr int kTensorHead = 11;

inline std::string tensorExportInput(int which, const std::string (&blocks)[4], unsigned nullMask,
                                     const std::string& json, int debug) {
  std::string head(kTensorHead, '\0');
  head[0] = static_cast<char>(which);
  head[1] = static_cast<char>(debug);
  head[2] = static_cast<char>(nullMask);
  for (int i = 0; i < 4; i++) {
    head[3 + 2 * i] = static_cast<char>(blocks[i].size() & 0xff);
    head[4 + 2 * i] = static_cast<char>(blocks[i].size() >> 8);
  }
  return head + blocks[0] + blocks[1] + blocks[2] + blocks[3] + json;
}

// Every export reads its inputs voxel by voxel and writes at most twelve
// volumes; the blocks are at most 64 KiB, so the work is bounded by the
// data a block can hold.
inline Outcome tensorExports(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < kTensorHead) return out;
  const int which = bytes[0] % kTensorExports;
  const int debug = bytes[1] % 2;
  const unsigned nullMask = bytes[2];
  size_t sizes[4], rest = size - kTensorHead;
  const uint8_t* at[4];
  const uint8_t* p = bytes + kTensorHead;
  for (int i = 0; i < 4; i++) {
    sizes[i] = std::min<size_t>(bytes[3 + 2 * i] | bytes[4 + 2 * i] << 8, rest);
    at[i] = p;
    p += sizes[i];
    rest -= sizes[i];
  }
  const Balance before;
  try {
    HostBlock b0(at[0], sizes[0]), b1(at[1], sizes[1]), b2(at[2], sizes[2]), b3(at[3], sizes[3]);
    unsigned char* blocks[4] = {b0.get(), b1.get(), b2.get(), b3.get()};
    for (int i = 0; i < 4; i++)
      if (nullMask & (1u << i)) blocks[i] = nullptr;
    std::unique_ptr<char[]> json = cString(p, rest);
    const char* text = (nullMask & 0x10) ? nullptr : json.get();
    switch (which) {
      case 0:
        checkImageResult(computeDTITensorFitWASM(blocks[0], blocks[1], blocks[2], blocks[3], text, debug), -1, out);
        break;
      case 1:
#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
        checkImageResult(computeTensorEigenSystemWASM(blocks[0], blocks[1], debug), -1, out);
#endif
        break;
      case 2:
        checkImageResult(computeDTITensorInvariantsWASM(blocks[0], blocks[1], text, debug), -1, out);
        break;
      default:
        checkImageResult(computeDTIColorMapImageWASM(blocks[0], blocks[1], blocks[2], text, debug), -1, out);
        break;
    }
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "tensor export");
  return out;
}

}  // namespace kefFuzz

#endif
