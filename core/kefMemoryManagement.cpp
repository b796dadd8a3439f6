/*
 * Hands out the library's raw blocks and records each one's size, name and owning object in three
 * maps keyed by address. A request goes from allocate_memory through newBlock into the maps;
 * release_memory looks the address up there before deleteBlock frees the block or keeps it for
 * reuse. The maps change together, so an address is in all three or in none. The size map also
 * answers how many bytes a reader may take from an address. A dying owner must call release_links,
 * because the debug lines and print_map dereference the recorded owner.
 */
#include "core/kefMemoryManagement.h"

#include <cstring>
#include <iostream>
#include <new>
#include <vector>

#include "core/kefObject.h"
#include "core/kefPlatform.h"

int kefMemoryManagement::debug_memory = 0;
int kefMemoryManagement::large_memory = 0;

namespace {

// The open reader scopes and the block the outermost one reads.
int headerSizedDepth = 0;
int64_t headerSizedBlock = -1;
kefMemoryManagement::RequestObserver headerSizedObserver = nullptr;

int64_t keyOf(const void* p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

std::string ownerPart(kefObject* owner) {
  if (owner == nullptr) return " [ no owner ]";
  return " [ " + owner->getClassName() + ", " +
         std::to_string(kefPlatform::printableAddress(owner)) + "]";
}

// Large blocks the host releases are kept, a few, for the next large request:
// a fresh 64 MiB block costs a page fault per 4 KiB page on its first touch,
// most of an exported call's time over the work itself. A kept block is
// cleared before it is handed out again, so a caller sees what a fresh one
// holds. Not in WebAssembly, where the heap reuses freed memory anyway.
#if !defined(__EMSCRIPTEN__)
constexpr size_t kLargeBlockBytes = size_t(8) << 20;
constexpr size_t kMaxKeptBytes = size_t(512) << 20;
constexpr size_t kMaxKeptBlocks = 2;

// A large block is in one of the two containers at a time: in capacityInUse while a caller has it,
// in kept after its release. keptBytes equals the sum of the capacities in kept, so each insertion
// or removal there must adjust it.
struct LargeBlocks {
  std::map<int64_t, size_t> capacityInUse;  // handed-out large blocks
  std::vector<std::pair<unsigned char*, size_t>> kept;  // released, oldest first
  size_t keptBytes = 0;
};

LargeBlocks& largeBlocks() {
  static LargeBlocks* blocks = new LargeBlocks();  // never destroyed: used until exit
  return *blocks;
}

void releaseKept(LargeBlocks& b) {
  for (auto& k : b.kept) delete[] k.first;
  b.kept.clear();
  b.keptBytes = 0;
}
#endif

unsigned char* newBlock(size_t size) {
#if !defined(__EMSCRIPTEN__)
  if (size >= kLargeBlockBytes) {
    LargeBlocks& b = largeBlocks();
    // The smallest kept block that holds the request without wasting more
    // than its size.
    size_t best = b.kept.size();
    for (size_t i = 0; i < b.kept.size(); i++) {
      const size_t capacity = b.kept[i].second;
      // Halving the capacity bounds the waste: a kept block of 64 MiB serves a request of 32 MiB
      // but not one of 31 MiB, which gets a fresh block.
      if (capacity >= size && capacity / 2 <= size && (best == b.kept.size() || capacity < b.kept[best].second))
        best = i;
    }
    unsigned char* block = nullptr;
    size_t capacity = size;
    if (best < b.kept.size()) {
      block = b.kept[best].first;
      capacity = b.kept[best].second;
      b.keptBytes -= capacity;
      b.kept.erase(b.kept.begin() + static_cast<std::ptrdiff_t>(best));
      std::memset(block, 0, size);
    } else {
      block = new (std::nothrow) unsigned char[size];
      // The kept blocks may be what exhausts the heap, so they are given back and the request is
      // tried once more before it fails.
      if (block == nullptr && !b.kept.empty()) {
        releaseKept(b);
        block = new (std::nothrow) unsigned char[size];
      }
      if (block == nullptr) return nullptr;
    }
    try {
      // The real capacity is recorded, not the requested size: a 64 MiB block reused for 40 MiB
      // returns to the kept list as 64 MiB. The insertion itself can throw, and by then no
      // container lists the block, so it is deleted here.
      b.capacityInUse[keyOf(block)] = capacity;
    } catch (...) {
      delete[] block;
      return nullptr;
    }
    return block;
  }
#endif
  return new (std::nothrow) unsigned char[size];
}

// Callers pass no size; finding the address in capacityInUse is what marks a block as large. Small
// blocks, those above kMaxKeptBytes and those the list could not take fall through to the delete
// at the end.
void deleteBlock(unsigned char* block) {
#if !defined(__EMSCRIPTEN__)
  LargeBlocks& b = largeBlocks();
  auto it = b.capacityInUse.find(keyOf(block));
  if (it != b.capacityInUse.end()) {
    const size_t capacity = it->second;
    b.capacityInUse.erase(it);
    if (capacity <= kMaxKeptBytes) {
      try {
        b.kept.emplace_back(block, capacity);
        b.keptBytes += capacity;
        // The oldest blocks go first until both limits hold. With 300 MiB kept, releasing 400 MiB
        // makes 700, over the 512 limit, so the 300 goes and the 400 stays. The block just added
        // fits the limit alone, so the loop stops before reaching it.
        while (b.kept.size() > kMaxKeptBlocks || b.keptBytes > kMaxKeptBytes) {
          delete[] b.kept.front().first;
          b.keptBytes -= b.kept.front().second;
          b.kept.erase(b.kept.begin());
        }
        return;
      } catch (...) {
      }
    }
  }
#endif
  delete[] block;
}

}  // namespace

struct kefMemoryManagement::Entry {
  std::string name = "unknown";
  int64_t size = -1;  // -1: not registered
  kefObject* owner = nullptr;
};

// Returns a copy, so release_memory can still print the name and owner after it has erased the map
// entries.
kefMemoryManagement::Entry kefMemoryManagement::lookup(Registry& r, int64_t key) {
  Entry e;
  auto it = r.memory_map.find(key);
  if (it == r.memory_map.end()) return e;
  e.size = it->second;
  auto n = r.memory_map_name.find(key);
  e.name = n != r.memory_map_name.end() ? n->second : std::string();
  auto o = r.memory_map_owner.find(key);
  e.owner = o != r.memory_map_owner.end() ? o->second : nullptr;
  return e;
}

// Built on first use so that objects constructed during static
// initialization elsewhere can already register.
kefMemoryManagement::Registry& kefMemoryManagement::registry() {
  static Registry r;
  return r;
}

int kefMemoryManagement::debugMemory() { return debug_memory > 0 ? 1 : 0; }
int kefMemoryManagement::largeMemory() { return large_memory > 0 ? 1 : 0; }
void kefMemoryManagement::setDebugMemoryMode(int mode) { debug_memory = mode; }
void kefMemoryManagement::setLargeMemoryMode(int mode) { large_memory = mode; }

void kefMemoryManagement::setHeaderSizedObserver(RequestObserver observer) { headerSizedObserver = observer; }

kefMemoryManagement::HeaderSizedScope::HeaderSizedScope(int64_t blockBytes) {
  // Only the outermost scope sets the size; a nested reader, such as a conversion inside a link,
  // leaves the outer block's size in place.
  if (headerSizedDepth++ == 0) headerSizedBlock = blockBytes;
}

kefMemoryManagement::HeaderSizedScope::~HeaderSizedScope() { headerSizedDepth--; }

unsigned char* kefMemoryManagement::allocate_memory(int64_t size, const std::string& name,
                                                    const std::string& purpose,
                                                    kefObject* owner) {
  if (headerSizedDepth > 0 && headerSizedObserver != nullptr) headerSizedObserver(size, headerSizedBlock);
  // Where size_t has 32 bits, a larger count would wrap in the cast below: 4294967296 would become
  // 0 and yield a tiny block.
  if (size < 0 || size > kefPlatform::maxBlockBytes ||
      static_cast<uint64_t>(size) > static_cast<uint64_t>(SIZE_MAX))
    return nullptr;
  // A zero-size request still yields a distinct block.
  unsigned char* block = newBlock(size > 0 ? static_cast<size_t>(size) : 1);
  if (block == nullptr) return nullptr;
  Registry& r = registry();
  int64_t key = keyOf(block);
  try {
    // The requested size is registered, so an empty request counts as 0 readable bytes although
    // one byte is allocated.
    r.memory_map[key] = size;
    r.memory_map_name[key] = name;
    r.memory_map_owner[key] = owner;
  } catch (...) {
    // An insertion may fail after earlier ones succeeded; erasing all three keys undoes whichever
    // were made, and erasing an absent key does nothing.
    r.memory_map.erase(key);
    r.memory_map_name.erase(key);
    r.memory_map_owner.erase(key);
    deleteBlock(block);
    return nullptr;
  }
  if (debugMemory()) {
    std::cout << "*****\t (MEMORY ALLOC) " << name << " (" << purpose << ") allocating =["
              << kefPlatform::printableSize(size)
              << "],  (loc=" << kefPlatform::printableAddress(block) << ") " << ownerPart(owner)
              << std::endl;
  }
  return block;
}

void kefMemoryManagement::release_memory(unsigned char* block, const std::string& purpose) {
  Registry& r = registry();
  const int64_t key = keyOf(block);
  const Entry e = lookup(r, key);
  const bool registered = e.size >= 0;
  const std::string& name = e.name;
  const int64_t size = e.size;
  kefObject* owner = e.owner;
  // An address the registry does not know, null included, is reported and never deleted: it may
  // belong to the host or have been released already.
  if (!registered) {
    std::cerr << "*****\t (MEMORY ERR) Memory was not allocated here ... "
              << kefPlatform::printableAddress(block) << std::endl;
  }
  r.memory_map.erase(key);
  r.memory_map_name.erase(key);
  r.memory_map_owner.erase(key);
  if (debugMemory()) {
    std::cout << "*****\t (MEMORY DEL) " << name << " (" << purpose << ") deleting size=["
              << kefPlatform::printableSize(size)
              << "],  (loc=" << kefPlatform::printableAddress(block) << ") " << ownerPart(owner)
              << std::endl;
  }
  if (registered) deleteBlock(block);
}

void kefMemoryManagement::not_releasing_memory(unsigned char* block, const std::string& purpose,
                                               int releasing) {
  if (!debugMemory()) return;
  const Entry e = lookup(registry(), keyOf(block));
  std::cout << "-----\t (MEMORY ___) " << e.name << " (" << purpose << ") "
            << (releasing ? "(releasing)" : "(ignoring)") << "; size=" << kefPlatform::printableSize(e.size)
            << " (loc=" << kefPlatform::printableAddress(block) << ") " << ownerPart(e.owner) << std::endl;
}

void kefMemoryManagement::release_links(kefObject* owner) {
  // Owners are not indexed, so this walks every registered block. The blocks stay allocated and
  // registered, now without an owner.
  for (auto& entry : registry().memory_map_owner)
    if (entry.second == owner) entry.second = nullptr;
}

void kefMemoryManagement::print_map() {
  Registry& r = registry();
  const char* plus = "+++++++++++++++++++++++++++++++";
  std::cout << std::endl;
  std::cout << plus << std::endl;
  std::cout << "+ Current Pointer Memory state " << std::endl;
  std::cout << plus << std::endl;
  if (r.memory_map.empty()) {
    std::cout << "P: No raw data" << std::endl;
  } else {
    for (const auto& entry : r.memory_map) {
      auto o = r.memory_map_owner.find(entry.first);
      kefObject* owner = o != r.memory_map_owner.end() ? o->second : nullptr;
      int64_t shown = kefPlatform::printableAddress(reinterpret_cast<void*>(static_cast<intptr_t>(entry.first)));
      std::cout << "P " << shown << " : " << r.memory_map_name[entry.first] << " ("
                << kefPlatform::printableSize(entry.second) << ")" << ownerPart(owner) << std::endl;
    }
  }
  kefObject::print_memory_map();
}

// Objects are not told that their blocks are gone, so pointers they still hold must not be used
// afterwards. deleteBlock leaves memory_map alone, which keeps this iteration valid, but it may
// move large blocks to the kept list, so that list is emptied last.
void kefMemoryManagement::delete_all() {
  Registry& r = registry();
  for (const auto& entry : r.memory_map)
    deleteBlock(reinterpret_cast<unsigned char*>(static_cast<intptr_t>(entry.first)));
  r.memory_map.clear();
  r.memory_map_name.clear();
  r.memory_map_owner.clear();
#if !defined(__EMSCRIPTEN__)
  releaseKept(largeBlocks());  // everything goes back, the kept blocks too
#endif
}

void kefMemoryManagement::copy_memory(unsigned char* destination, const unsigned char* source,
                                      int64_t count) {
  if (count > 0) std::memcpy(destination, source, static_cast<size_t>(count));
}

// Matches only the start address of a block; bytesAvailableAt also accepts addresses inside one.
int64_t kefMemoryManagement::registeredSize(const unsigned char* block) {
  Registry& r = registry();
  auto it = r.memory_map.find(keyOf(block));
  return it == r.memory_map.end() ? -1 : it->second;
}

int64_t kefMemoryManagement::numberOfBlocks() {
  return static_cast<int64_t>(registry().memory_map.size());
}

int64_t kefMemoryManagement::bytesAvailableAt(const unsigned char* p) {
  Registry& r = registry();
  const int64_t key = keyOf(p);
  // upper_bound gives the first block starting after p, so the one before it is the only block
  // that can contain p. For a block at 1000 of 100 bytes, p = 1016 gives 84, p = 1100 gives 0 and
  // p = 1101 gives -1.
  auto it = r.memory_map.upper_bound(key);
  if (it == r.memory_map.begin()) return -1;
  --it;
  const int64_t end = it->first + it->second;
  if (key > end) return -1;
  return end - key;
}
