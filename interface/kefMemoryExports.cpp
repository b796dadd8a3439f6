// Housekeeping exports: blocks for the host, the registry listing, the two
// global modes and the magic codes of the block formats.
#include "core/kefBlock.h"
#include "core/kefExport.h"
#include "core/kefMemoryManagement.h"

// Gives the host direct access to the memory registry and to the codes that tell block kinds
// apart. The listing, release and allocation exports catch every exception, so none of those three
// lets one escape into the host.
KEF_EXPORT void set_debug_memory_mode(int mode) { kefMemoryManagement::setDebugMemoryMode(mode); }
KEF_EXPORT void set_large_memory_mode(int mode) { kefMemoryManagement::setLargeMemoryMode(mode); }

KEF_EXPORT void print_memory() {
  try {
    kefMemoryManagement::print_map();
  } catch (...) {
  }
}

KEF_EXPORT void delete_all_memory() { kefMemoryManagement::delete_all(); }

KEF_EXPORT int jsdel_array(unsigned char* block) {
  try {
    kefMemoryManagement::release_memory(block, "js_del");
  } catch (...) {
  }
  // The answer is 1 even after a caught exception, so it does not tell the host that the block was
  // released.
  return 1;
}

KEF_EXPORT unsigned char* allocate_js_array(int size) {
  try {
    return kefMemoryManagement::allocate_memory(static_cast<int64_t>(size), "js_array", "js_alloc", nullptr);
  } catch (...) {
    // An allocation that throws reaches the host as null, which it must test before writing to the
    // block.
    return nullptr;
  }
}

KEF_EXPORT int getVectorMagicCode() { return kefBlock::VECTOR_MAGIC; }
KEF_EXPORT int getMatrixMagicCode() { return kefBlock::MATRIX_MAGIC; }
KEF_EXPORT int getImageMagicCode() { return kefBlock::IMAGE_MAGIC; }
KEF_EXPORT int getGridTransformMagicCode() { return kefBlock::GRID_MAGIC; }
KEF_EXPORT int getComboTransformMagicCode() { return kefBlock::COMBO_MAGIC; }
KEF_EXPORT int getCollectionMagicCode() { return kefBlock::COLLECTION_MAGIC; }
