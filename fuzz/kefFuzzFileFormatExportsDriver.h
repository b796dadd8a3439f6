// Fuzz driver of the exported file formats and transformation services:
// MAT-file bytes, matrix and combination texts, matrix and transformation
// blocks and JSON texts through the seven exports. A 4-byte head (the
// export, flags, the first part's length as a little-endian 16-bit count),
// the first part (a block or a text), then the second part as the rest (the
// JSON text or the name).
#ifndef KEF_FUZZ_FILE_FORMAT_EXPORTS_DRIVER_H
#define KEF_FUZZ_FILE_FORMAT_EXPORTS_DRIVER_H

#include <algorithm>
#include <cmath>
#include <string>

#include "fuzz/kefFuzzJSONDriver.h"

namespace kefFuzz {

constexpr int kFileFormatExports = 7;

// Flags: bit 0 the debug flag, bits 1-2 the legacy flag of the matrix writer.
inline std::string fileFormatExportInput(int which, int flags, const std::string& first, const std::string& second) {
  std::string head(4, '\0');
  head[0] = static_cast<char>(which);
  head[1] = static_cast<char>(flags);
  head[2] = static_cast<char>(first.size() & 0xff);
  head[3] = static_cast<char>(first.size() >> 8);
  return head + first + second;
}

// A result block must be registered with exactly the size its header
// states, and be readable whole; it is freed.
inline void checkResultBlock(unsigned char* result, Outcome& out, const char* what) {
  if (result == nullptr) return;
  const int64_t registered = kefMemoryManagement::registeredSize(result);
  const int64_t h = kefBlock::readInt(result, 8), d = kefBlock::readInt(result, 12);
  if (h < 0 || d < 0 || registered != 16 + h + d)
    out.fail(std::string(what) + ": result block size disagrees with its header");
  else
    touch(result, registered);
  jsdel_array(result);
}

// Fields of millions of voxels are legitimate but not something a bounded
// run can wait for.
inline bool displacementFieldBounded(const char* json) {
  kefJSONParameterList p("work_check");
  if (!p.parseJSONString(json)) return true;
  double n = 1;
  for (int i = 0; i < 3; i++) n *= std::max(0, p.getIntValue("dimensions", 64, i));
  return n <= (1 << 15);
}

// A matrix of millions of empty rows is legitimate, but its text is
// gigabytes of line ends.
inline bool matrixTextBounded(const uint8_t* block, size_t size) {
  return size < 24 || kefBlock::readInt(block, 0) != kefBlock::MATRIX_MAGIC || kefBlock::readInt(block, 16) <= 65536;
}

inline Outcome fileFormatExports(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 4) return out;
  const int which = bytes[0] % kFileFormatExports;
  const int debug = bytes[1] & 1;
  const int legacy = (bytes[1] >> 1) & 3;
  const size_t firstSize = std::min<size_t>(size - 4, bytes[2] | (bytes[3] << 8));
  const uint8_t* first = bytes + 4;
  std::unique_ptr<char[]> firstText = cString(first, firstSize);
  std::unique_ptr<char[]> second = cString(first + firstSize, size - 4 - firstSize);
  const Balance before;
  try {
    HostBlock block(first, firstSize);
    unsigned char* result = nullptr;
    switch (which) {
      case 0: result = parseMatlabV6WASM(block.get(), second.get(), debug); break;
      case 1:
        result = parseMatrixTextFileWASM(firstText.get(), debug);
        // Any text gives a matrix: the text's own, or the 1 x 1 zero one.
        if (result == nullptr || kefBlock::readInt(result, 0) != kefBlock::MATRIX_MAGIC)
          out.fail("matrix text parse did not give a matrix");
        break;
      case 2:
        if (matrixTextBounded(first, firstSize))
          result = createMatrixTextFileWASM(block.get(), second.get(), legacy, debug);
        break;
      case 3: result = niftiMat44ToQuaternionWASM(block.get(), debug); break;
      case 4:
        if (displacementFieldBounded(second.get()))
          result = computeDisplacementFieldWASM(block.get(), second.get(), debug);
        break;
      case 5:
        result = parseComboTransformTextFileWASM(firstText.get(), debug);
        if (result == nullptr || kefBlock::readInt(result, 0) != kefBlock::COMBO_MAGIC)
          out.fail("combination text parse did not give a combination");
        break;
      case 6: result = createComboTransformationTextFileWASM(block.get(), debug); break;
    }
    checkResultBlock(result, out, "file-format export");
  } catch (...) {
    out.fail("exception through the C interface");
  }
  before.check(out, "file-format exports");
  return out;
}

}  // namespace kefFuzz

#endif
