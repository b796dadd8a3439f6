// Fuzz driver of the exported individualized parcellation. The input has
// the reslice target's layout: a 5-byte head (the fMRI block's and the
// group block's byte counts as two little-endian 16-bit numbers, then the
// debug flag), the two blocks, and the JSON text as the rest.
#ifndef KEF_FUZZ_PARCELLATION_DRIVER_H
#define KEF_FUZZ_PARCELLATION_DRIVER_H

#include <string>

#include "core/kefBlock.h"
#include "fuzz/kefFuzzResliceDriver.h"
#include "interface/quorvex.h"

namespace kefFuzz {

inline std::string parcellationInput(const std::string& fmri, const std::string& group,
                                     const std::string& json, int debug) {
  return resliceInput(fmri, group, json, debug);
}

// The work grows with the square of a parcel's size and with voxels times
// parcels; a volume of at most this many voxels keeps a run short.
constexpr int64_t kParcellationVoxels = 1024;

inline bool parcellationWorkBounded(const unsigned char* fmri, size_t fmriBytes) {
  if (fmriBytes < 56) return true;
  int64_t counts[3];
  for (int i = 0; i < 3; i++) counts[i] = kefBlock::readInt(fmri, 16 + 4 * i);
  const int64_t voxels = kefBlock::checkedProduct(counts, 3);
  return voxels >= 0 && voxels <= kParcellationVoxels;
}

inline Outcome parcellation(const uint8_t* bytes, size_t size) {
  Outcome out;
  ResliceParts p;
  if (!splitResliceInput(bytes, size, p)) return out;
  const Balance before;
  try {
    HostBlock fmri(p.image, p.imageBytes);
    HostBlock group(p.transformation, p.transformationBytes);
    std::unique_ptr<char[]> json = cString(p.json, p.jsonBytes);
    if (!parcellationWorkBounded(fmri.get(), p.imageBytes)) return out;
    unsigned char* result = individualizedParcellationWASM(fmri.get(), group.get(), json.get(), p.debug);
    checkImageResult(result, -1, out);
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "individualizedParcellationWASM");
  return out;
}

}  // namespace kefFuzz

#endif
