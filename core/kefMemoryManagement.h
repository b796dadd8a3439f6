// The process-wide registry of every block the library allocates, with the
// debug-memory and large-memory switches.
#ifndef KEF_MEMORY_MANAGEMENT_H
#define KEF_MEMORY_MANAGEMENT_H

#include <cstdint>
#include <map>
#include <string>

class kefObject;

class kefMemoryManagement {
 public:
  static int debugMemory();
  static int largeMemory();
  static void setDebugMemoryMode(int mode);
  static void setLargeMemoryMode(int mode);

  // Returns null (and registers nothing) when the block cannot be obtained:
  // a negative size, a size beyond this build's limit, or an exhausted heap.
  static unsigned char* allocate_memory(int64_t size, const std::string& name,
                                        const std::string& purpose, kefObject* owner);
  static void release_memory(unsigned char* block, const std::string& purpose);
  static void not_releasing_memory(unsigned char* block, const std::string& purpose,
                                   int releasing);
  static void release_links(kefObject* owner);
  static void print_map();
  static void delete_all();
  static void copy_memory(unsigned char* destination, const unsigned char* source,
                          int64_t count);

  // Size registered for a block, or -1 when the address is not registered.
  // Lets block readers bound what they read by what was really allocated.
  static int64_t registeredSize(const unsigned char* block);
  // Bytes from `p` to the end of the registered block that contains it, or
  // -1 when no registered block does (memory the registry never handed out).
  static int64_t bytesAvailableAt(const unsigned char* p);
  static int64_t numberOfBlocks();

  // Requests a block reader makes are sized by the block's header, where a
  // forged count can ask for anything. A reader holds a HeaderSizedScope
  // while it reads a block of `blockBytes` readable bytes (-1: unknown);
  // an observer, when one is set (the fuzz targets set one), sees every
  // request made inside the outermost scope, with that block's size, before
  // the allocator does: a request that no valid block could need is then
  // reported even where the allocator would refuse it with a NULL result.
  using RequestObserver = void (*)(int64_t bytes, int64_t blockBytes);
  static void setHeaderSizedObserver(RequestObserver observer);
  class HeaderSizedScope {
   public:
    explicit HeaderSizedScope(int64_t blockBytes);
    ~HeaderSizedScope();
    HeaderSizedScope(const HeaderSizedScope&) = delete;
    HeaderSizedScope& operator=(const HeaderSizedScope&) = delete;
  };

 private:
  struct Registry {
    std::map<int64_t, int64_t> memory_map;
    std::map<int64_t, std::string> memory_map_name;
    std::map<int64_t, kefObject*> memory_map_owner;
  };
  static Registry& registry();
  // A block's name, size and owner; "unknown", -1 and null when unregistered.
  struct Entry;
  static Entry lookup(Registry& r, int64_t key);
  static int debug_memory;
  static int large_memory;
};

#endif
