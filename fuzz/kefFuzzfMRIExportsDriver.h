// Fuzz driver of the eight fMRI exports. A 9-byte head (the export, the
// debug flag, a mask of the blocks passed as null pointers, and three
// little-endian 16-bit block sizes), the three blocks (image, matrix, mask,
// regressors, seeds or weights, in the export's own order), then the JSON
// text as the rest. Exports without a text ignore it.
#ifndef KEF_FUZZ_FMRI_EXPORTS_DRIVER_H
#define KEF_FUZZ_FMRI_EXPORTS_DRIVER_H

#include <algorithm>
#include <string>

#include "fuzz/kefFuzzHeadedInput.h"
#include "fuzz/kefFuzzJSONDriver.h"
#include "interface/quorvex.h"

namespace kefFuzz {

constexpr int kfMRIExports = 8;
constexpr int kfMRIHead = HeadedInput<3>::kHead;

// Blocks each export takes, in argument order.
inline int fMRIBlockCount(int which) {
  static const int counts[kfMRIExports] = {3, 1, 1, 2, 3, 2, 3, 3};
  return counts[which % kfMRIExports];
}

inline std::string fMRIExportInput(int which, const std::string (&blocks)[3], unsigned nullMask,
                                   const std::string& json, int debug) {
  return HeadedInput<3>::make(which, blocks, nullMask, json, debug);
}

// The shape a block claims: rows and columns of a matrix, a vector as one
// column, voxels and frames of an image; 0 x 0 for anything else.
struct Shape {
  double rows = 0, cols = 0;
  bool image = false;
};
inline Shape shapeOf(const unsigned char* block, size_t size) {
  Shape s;
  if (block == nullptr || size < 16) return s;
  const int magic = kefBlock::readInt(block, 0);
  if (magic == kefBlock::MATRIX_MAGIC && size >= 24) {
    s.rows = std::max(0, kefBlock::readInt(block, 16));
    s.cols = std::max(0, kefBlock::readInt(block, 20));
  } else if (magic == kefBlock::VECTOR_MAGIC) {
    s.rows = std::max(0, kefBlock::readInt(block, 12)) / 4.0;
    s.cols = 1;
  } else if (magic == kefBlock::IMAGE_MAGIC && size >= 36) {
    s.image = true;
    s.cols = 1;
    for (int i = 0; i < 3; i++) s.cols *= std::max(0, kefBlock::readInt(block, 16 + 4 * i));
    s.rows = std::max(0, kefBlock::readInt(block, 28)) * static_cast<double>(std::max(0, kefBlock::readInt(block, 32)));
  }
  return s;
}

// False for legitimately large work (a regression of thousands of time
// points, a correlation matrix of thousands of columns printed pair by
// pair): not faults, but more than a bounded run can wait for.
inline bool fMRIWorkBounded(int which, const Shape (&s)[3], const char* json) {
  const double limit = 2e7;
  // A matrix of 0 rows and 2^31 columns holds nothing but is still walked
  // column by column. (An image of that many voxels and no frames must
  // cost nothing: it is not skipped.)
  for (const Shape& shape : s)
    if (shape.rows > (1 << 20) || (!shape.image && shape.cols > (1 << 20))) return false;
  kefJSONParameterList p("work_check");
  const bool toz = p.parseJSONString(json) && p.getBooleanValue("toz", 0);
  switch (which) {
    case 3:  // correlation matrix: n^2 T, n(n+1)/2 lines with toz
      return s[0].cols * s[0].cols * std::max(1.0, s[0].rows) < limit && (!toz || s[0].cols <= 64);
    case 4:  // X L Y per column: T^2 c n
      return s[1].rows * s[1].rows * s[1].cols * std::max(1.0, s[0].cols) < limit && s[1].cols <= 512;
    case 6:  // per voxel: T^2 c
      return s[1].rows * s[1].rows * s[1].cols * std::max(1.0, s[0].cols) < limit && s[1].cols <= 512;
    case 7:  // voxels x seeds x T, and as many output values
      return s[0].cols * s[1].cols * std::max(1.0, s[1].rows) < limit;
    case 0:
      return s[2].cols <= 512;
    default:
      return true;
  }
}

// An exported matrix result must be a float matrix block whose registered
// size is what its header says; it is read whole and freed.
inline void checkMatrixResult(unsigned char* result, Outcome& out) {
  if (result == nullptr) return;
  const int64_t registered = kefMemoryManagement::registeredSize(result);
  const int64_t rows = kefBlock::readInt(result, 16), cols = kefBlock::readInt(result, 20);
  if (kefBlock::readInt(result, 0) != kefBlock::MATRIX_MAGIC || kefBlock::readInt(result, 4) != 16 ||
      kefBlock::readInt(result, 8) != 8)
    out.fail("result is not a float matrix block");
  else if (rows < 0 || cols < 0 || registered != 24 + 4 * rows * cols)
    out.fail("result block size disagrees with its header");
  else
    touch(result, registered);
  jsdel_array(result);
}

inline Outcome fMRIExports(const uint8_t* bytes, size_t size) {
  Outcome out;
  HeadedInput<3> in;
  if (!in.split(bytes, size)) return out;
  const int which = in.which % kfMRIExports;
  const int debug = in.debug == 0xff ? -1 : in.debug % 3;
  const unsigned nullMask = in.nullMask;
  const size_t* sizes = in.sizes;
  const uint8_t* const* at = in.at;
  const Balance before;
  try {
    HostBlock b0(at[0], sizes[0]), b1(at[1], sizes[1]), b2(at[2], sizes[2]);
    unsigned char* blocks[3] = {b0.get(), b1.get(), b2.get()};
    Shape shapes[3];
    for (int i = 0; i < 3; i++) {
      if (nullMask & (1u << i)) blocks[i] = nullptr;
      shapes[i] = shapeOf(blocks[i], sizes[i]);
    }
    std::unique_ptr<char[]> json = cString(in.text, in.textSize);
    if (!fMRIWorkBounded(which, shapes, json.get())) return out;
    const char* text = json.get();
    switch (which) {
      case 0:
        checkImageResult(computeGLMWASM(blocks[0], blocks[1], blocks[2], text, debug), -1, out);
        break;
      case 1:
        checkMatrixResult(butterworthFilterWASM(blocks[0], text, debug), out);
        break;
      case 2:
        checkImageResult(butterworthFilterImageWASM(blocks[0], text, debug), -1, out);
        break;
      case 3:
        checkMatrixResult(computeCorrelationMatrixWASM(blocks[0], blocks[1], text, debug), out);
        break;
      case 4:
        checkMatrixResult(weightedRegressOutWASM(blocks[0], blocks[1], blocks[2], debug), out);
        break;
      case 5:
        checkMatrixResult(weightedRegressGlobalSignalWASM(blocks[0], blocks[1], debug), out);
        break;
      case 6:
        checkImageResult(weightedRegressOutImageWASM(blocks[0], blocks[1], blocks[2], debug), -1, out);
        break;
      default:
        checkImageResult(computeSeedCorrelationImageWASM(blocks[0], blocks[1], blocks[2], text, debug), -1, out);
        break;
    }
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "fMRI export");
  return out;
}

}  // namespace kefFuzz

#endif
