// Fuzz driver of the four diffusion-tensor exports. An 11-byte head (the
// export, the debug flag, a mask of the blocks passed as null pointers, and
// four little-endian 16-bit block sizes), the four blocks in the export's
// own order (series, baseline, mask, directions; tensors or eigen system,
// mask, magnitude), then the JSON text as the rest.
#ifndef KEF_FUZZ_TENSOR_EXPORTS_DRIVER_H
#define KEF_FUZZ_TENSOR_EXPORTS_DRIVER_H

#include <algorithm>
#include <string>

#include "fuzz/kefFuzzHeadedInput.h"
#include "fuzz/kefFuzzJSONDriver.h"
#include "fuzz/kefFuzzSupport.h"
#include "interface/quorvex.h"

namespace kefFuzz {

constexpr int kTensorExports = 4;
constexpr int kTensorHead = HeadedInput<4>::kHead;

inline std::string tensorExportInput(int which, const std::string (&blocks)[4], unsigned nullMask,
                                     const std::string& json, int debug) {
  return HeadedInput<4>::make(which, blocks, nullMask, json, debug);
}

// Every export reads its inputs voxel by voxel and writes at most twelve
// volumes; the blocks are at most 64 KiB, so the work is bounded by the
// data a block can hold.
inline Outcome tensorExports(const uint8_t* bytes, size_t size) {
  Outcome out;
  HeadedInput<4> in;
  if (!in.split(bytes, size)) return out;
  const int which = in.which % kTensorExports;
  const int debug = in.debug % 2;
  const unsigned nullMask = in.nullMask;
  const size_t* sizes = in.sizes;
  const uint8_t* const* at = in.at;
  const Balance before;
  try {
    HostBlock b0(at[0], sizes[0]), b1(at[1], sizes[1]), b2(at[2], sizes[2]), b3(at[3], sizes[3]);
    unsigned char* blocks[4] = {b0.get(), b1.get(), b2.get(), b3.get()};
    for (int i = 0; i < 4; i++)
      if (nullMask & (1u << i)) blocks[i] = nullptr;
    std::unique_ptr<char[]> json = cString(in.text, in.textSize);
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
