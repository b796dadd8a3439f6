// Fuzz driver of the voxel-edit and intensity-scaling exports (crop, flip,
// blank, shift-and-scale, median normalization). The input is laid out as
// for the image exports: a 4-byte head (the operation, the image bytes as a
// little-endian 16-bit count, the debug flag), the image block, then the
// JSON text as the rest (not passed to median normalization, which takes
// none).
#ifndef KEF_FUZZ_VOXEL_EDIT_DRIVER_H
#define KEF_FUZZ_VOXEL_EDIT_DRIVER_H

#include <algorithm>
#include <climits>
#include <string>

#include "fuzz/kefFuzzImageExportsDriver.h"

namespace kefFuzz {

constexpr int kVoxelEditExports = 5;

inline unsigned char* voxelEditCall(int which, unsigned char* image, const char* json, int debug) {
  switch (which % kVoxelEditExports) {
    case 0: return cropImageWASM(image, json, debug);
    case 1: return flipImageWASM(image, json, debug);
    case 2: return blankImageWASM(image, json, debug);
    case 3: return shiftScaleImageWASM(image, json, debug);
    default: return medianNormalizeImageWASM(image, debug);
  }
}

// The crop's output voxels from the box and steps of the text, clamped as
// the export clamps them; -1 when the text or the block header cannot be
// read, or an extent passes what an image header holds (the export refuses
// that).
inline int64_t cropOutputVoxels(const unsigned char* image, size_t imageBytes, const char* json) {
  if (imageBytes < 56) return -1;
  kefJSONParameterList p("crop_size");
  if (!p.parseJSONString(json)) return -1;
  const char* first[4] = {"i0", "j0", "k0", "t0"};
  const char* last[4] = {"i1", "j1", "k1", "t1"};
  const char* step[4] = {"di", "dj", "dk", "dt"};
  int64_t counts[5];
  for (int a = 0; a < 4; a++) {
    const int64_t d = kefBlock::readInt(image, 16 + 4 * a);
    const int64_t s = std::max<int64_t>(1, std::min<int64_t>(p.getIntValue(step[a], 1, 0), std::max<int64_t>(d, 1)));
    const int64_t lo = std::max<int64_t>(p.getIntValue(first[a], 0, 0), a < 3 ? -100 : 0);
    const int64_t hi = std::min<int64_t>(p.getIntValue(last[a], 100, 0), a < 3 ? d + 100 : d);
    counts[a] = std::max<int64_t>(0, (hi - lo) / s + 1);
    if (counts[a] > INT_MAX) return -1;
  }
  counts[4] = kefBlock::readInt(image, 32);
  return kefBlock::checkedProduct(counts, 5);
}

constexpr int64_t kVoxelEditWork = int64_t(1) << 22;

inline Outcome voxelEdits(const uint8_t* bytes, size_t size) {
  Outcome out;
  ImageExportHead head;
  if (!readImageExportHead(bytes, size, kVoxelEditExports, head)) return out;
  const int which = head.which;
  const size_t imageBytes = head.imageBytes;
  const Balance before;
  try {
    HostBlock image(bytes + 4, imageBytes);
    std::unique_ptr<char[]> json = cString(bytes + 4 + imageBytes, size - 4 - imageBytes);
    // The other four keep the input's voxel count, which the block's size
    // bounds; a crop may pad a tiny image to millions of voxels.
    int64_t voxels = -1;
    if (imageBytes >= 56) {
      int64_t dims[5];
      for (int i = 0; i < 5; i++) dims[i] = kefBlock::readInt(image.get(), 16 + 4 * i);
      voxels = which == 0 ? cropOutputVoxels(image.get(), imageBytes, json.get()) : kefBlock::checkedProduct(dims, 5);
      if (which == 0 && voxels > kVoxelEditWork) return out;
    }
    unsigned char* result = voxelEditCall(which, image.get(), json.get(), head.debug);
    checkImageResult(result, voxels, out);
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "voxel-edit export");
  return out;
}

}  // namespace kefFuzz

#endif
