// Pieces every fuzz driver shares: the input copied into a registered block
// (as a host's block from allocate_js_array would be), a check that a call
// left the registry and the live-object list as it found them, and the
// outcome a driver reports. The drivers are plain functions so the unit
// tests can replay a saved input through exactly the same path.
#ifndef KEF_FUZZ_SUPPORT_H
#define KEF_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/kefBlock.h"
#include "core/kefDataTypes.h"
#include "core/kefMemoryManagement.h"
#include "core/kefObject.h"
#include "interface/quorvex.h"

namespace kefFuzz {

// ok is false when the driver saw the library break one of its own rules
// (a sound-looking result that does not add up, a block left behind).
struct Outcome {
  bool ok = true;
  std::string fault;
  void fail(const std::string& why) {
    if (ok) fault = why;
    ok = false;
  }
};

// The most a reader may ask for while it reads a block of `blockBytes`: a
// converted copy holds at most 8 bytes (a double) per byte of the block,
// plus its headers. Anything more comes from a forged count in the header
// that the reader should have refused; the allocator refusing it too
// (a NULL result under allocator_may_return_null) hides the fault, so the
// request itself is the finding. Requests an algorithm makes for what a
// JSON key asks are outside every reader and stay NULL results.
inline void reportHeaderSizedRequest(int64_t bytes, int64_t blockBytes) {
  if (blockBytes < 0 || bytes <= 8 * blockBytes + 4096) return;
  std::fprintf(stderr, "==fuzz== broken rule: a reader of a %lld-byte block asked for %lld bytes\n",
               static_cast<long long>(blockBytes), static_cast<long long>(bytes));
  std::abort();
}
inline void watchHeaderSizedRequests() { kefMemoryManagement::setHeaderSizedObserver(reportHeaderSizedRequest); }

// The input as the last `size` bytes of a registered buffer, so the
// library's bound checks against the registered size see what a host's
// block gives them. `offset` bytes before it (0 by default) put the block
// at an address the allocator would not have chosen.
class HostBlock {
 public:
  HostBlock(const uint8_t* bytes, size_t size, size_t offset = 0)
      : buffer(kefMemoryManagement::allocate_memory(static_cast<int64_t>(offset + size), "js_array",
                                                    "js_alloc", nullptr)),
        block(buffer == nullptr ? nullptr : buffer + offset) {
    if (block != nullptr && size > 0) std::memcpy(block, bytes, size);
  }
  ~HostBlock() {
    if (buffer != nullptr) kefMemoryManagement::release_memory(buffer, "js_del");
  }
  HostBlock(const HostBlock&) = delete;
  HostBlock& operator=(const HostBlock&) = delete;
  unsigned char* get() const { return block; }

 private:
  unsigned char* buffer;
  unsigned char* block;
};

// Registry blocks and live objects before a call; a reader that returns
// must leave both counts where they were (results are freed by the driver).
class Balance {
 public:
  Balance()
      : blocks(kefMemoryManagement::numberOfBlocks()),
        objects(kefObjectMemory::memory_list().size()) {}
  void check(Outcome& outcome, const char* where) const {
    const int64_t b = kefMemoryManagement::numberOfBlocks();
    const size_t o = kefObjectMemory::memory_list().size();
    if (b != blocks)
      outcome.fail(std::string(where) + ": " + std::to_string(b - blocks) +
                   " registered blocks left behind");
    if (o != objects)
      outcome.fail(std::string(where) + ": " + std::to_string(static_cast<int64_t>(o - objects)) +
                   " live objects left behind");
  }

 private:
  int64_t blocks;
  size_t objects;
};

// Reads every byte of a range, so an overrun is seen by the address
// sanitizer even where the library itself would only have stored a pointer.
inline unsigned touch(const unsigned char* p, int64_t n) {
  unsigned sum = 0;
  for (int64_t i = 0; i < n; i++) sum += p[i];
  return sum;
}

// An exported image result must be an image block whose registered size is
// what its header says (and, when `voxels` >= 0, of that many voxels); it is
// read whole and freed.
inline void checkImageResult(unsigned char* result, int64_t voxels, Outcome& out) {
  if (result == nullptr) return;
  const int64_t registered = kefMemoryManagement::registeredSize(result);
  const int code = kefBlock::readInt(result, 4);
  int64_t dims[5];
  for (int i = 0; i < 5; i++) dims[i] = kefBlock::readInt(result, 16 + 4 * i);
  const int64_t n = kefBlock::checkedProduct(dims, 5);
  if (kefBlock::readInt(result, 0) != kefBlock::IMAGE_MAGIC || kefBlock::readInt(result, 8) != 40)
    out.fail("result is not an image block");
  else if (!kefDataTypes::isKnownCode(code) || n < 0 || registered != 56 + n * kefDataTypes::sizeOfCode(code))
    out.fail("result block size disagrees with its header");
  else if (voxels >= 0 && n != voxels)
    out.fail("result dimensions differ from the requested ones");
  else
    touch(result, registered);
  jsdel_array(result);
}

}  // namespace kefFuzz

#endif
