// Fuzz driver of the joint-histogram self-check test_compute_histo_metric:
// an 11-byte head (the byte counts of the two images and the two weight
// images as little-endian 16-bit numbers, then num_weights as a signed
// byte, return_histogram and the debug flag), the four blocks, and the JSON
// text as the rest. A block of 0 bytes is passed as a null pointer.
#ifndef KEF_FUZZ_HISTO_METRIC_DRIVER_H
#define KEF_FUZZ_HISTO_METRIC_DRIVER_H

#include <algorithm>
#include <memory>
#include <string>

#include "core/kefBlock.h"
#include "fuzz/kefFuzzJSONDriver.h"
#include "interface/quorvex.h"

namespace kefFuzz {

constexpr size_t kHistoMetricHead = 11;

inline std::string histoMetricInput(const std::string (&blocks)[4], int numWeights, int returnHistogram, int debug,
                                    const std::string& json) {
  std::string head(kHistoMetricHead, '\0');
  for (int k = 0; k < 4; k++) {
    head[2 * k] = static_cast<char>(blocks[k].size() & 0xff);
    head[2 * k + 1] = static_cast<char>(blocks[k].size() >> 8);
  }
  head[8] = static_cast<char>(numWeights);
  head[9] = static_cast<char>(returnHistogram);
  head[10] = static_cast<char>(debug);
  return head + blocks[0] + blocks[1] + blocks[2] + blocks[3] + json;
}

// The result is a float matrix block whose registered size is what its
// header says: one row of eight measures, or numbinsy x numbinsx counts of
// at most 1024 x 1024. It is read whole and freed.
inline void checkMatrixResult(unsigned char* result, bool histogram, Outcome& out) {
  if (result == nullptr) return;
  const int64_t registered = kefMemoryManagement::registeredSize(result);
  const int64_t rows = kefBlock::readInt(result, 16), cols = kefBlock::readInt(result, 20);
  if (kefBlock::readInt(result, 0) != kefBlock::MATRIX_MAGIC || kefBlock::readInt(result, 4) != kefDataTypes::FLOAT ||
      kefBlock::readInt(result, 8) != 8)
    out.fail("result is not a float matrix block");
  else if (registered != 24 + 4 * rows * cols)
    out.fail("result block size disagrees with its header");
  else if (histogram ? (rows < 2 || rows > 1024 || cols < 2 || cols > 1024) : (rows != 1 || cols != 8))
    out.fail("result has another shape than the check returns");
  else
    touch(result, registered);
  jsdel_array(result);
}

inline Outcome histoMetric(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < kHistoMetricHead) return out;
  size_t rest = size - kHistoMetricHead, counts[4];
  for (int k = 0; k < 4; k++) {
    counts[k] = std::min<size_t>(bytes[2 * k] | bytes[2 * k + 1] << 8, rest);
    rest -= counts[k];
  }
  const int numWeights = static_cast<int8_t>(bytes[8]);
  const int returnHistogram = bytes[9] & 1;
  const int debug = bytes[10] % 2;
  const Balance before;
  try {
    const uint8_t* at = bytes + kHistoMetricHead;
    std::unique_ptr<HostBlock> blocks[4];
    unsigned char* pointers[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int k = 0; k < 4; k++) {
      if (counts[k] > 0) {
        blocks[k] = std::make_unique<HostBlock>(at, counts[k]);
        pointers[k] = blocks[k]->get();
      }
      at += counts[k];
    }
    std::unique_ptr<char[]> json = cString(at, rest);
    unsigned char* result = test_compute_histo_metric(pointers[0], pointers[1], pointers[2], pointers[3], numWeights,
                                                      json.get(), returnHistogram, debug);
    checkMatrixResult(result, returnHistogram != 0, out);
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "test_compute_histo_metric");
  return out;
}

}  // namespace kefFuzz

#endif
