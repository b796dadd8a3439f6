/*
 * Chooses the data size a block header stores, and multiplies element counts so that overflow is
 * reported instead of wrapping.
 */
#include "core/kefBlock.h"

#include "core/kefMemoryManagement.h"

namespace kefBlock {

int32_t storedDataBytes(int64_t dataBytes, int elementSize) {
  if (dataBytes > 2147483646LL || kefMemoryManagement::largeMemory()) return -elementSize;
  return static_cast<int32_t>(dataBytes);
}

int64_t checkedProduct(const int64_t* counts, int n) {
  const int64_t limit = int64_t(1) << 62;
  int64_t p = 1;
  for (int i = 0; i < n; i++) {
    if (counts[i] < 0) return -1;
    if (counts[i] == 0) p = 0;
  }
  // Returning here keeps zero out of the divisor below; negatives were already refused, so {0, -1}
  // gives -1, not 0.
  if (p == 0) return 0;
  for (int i = 0; i < n; i++) {
    if (p > limit / counts[i]) return -1;
    p *= counts[i];
  }
  return p;
}

}  // namespace kefBlock
