/*
 * Keeps every live kefObject in one list, which the constructor joins and the destructor leaves,
 * and gives data objects their common serialize. The destructor also clears the object from the
 * block registry, whose listing ends by printing this one.
 */
#include "core/kefObject.h"

#include <iostream>

#include "core/kefDataObject.h"
#include "core/kefMemoryManagement.h"
#include "core/kefPlatform.h"

std::list<kefObject*>& kefObjectMemory::memory_list() {
  static std::list<kefObject*> list;
  return list;
}

// Virtual calls made here and in the destructor reach kefObject's own versions, not a subclass's
// override. Subclass constructors overwrite class_name afterwards.
kefObject::kefObject(const std::string& object_name) : name(object_name), class_name("kefObject") {
  register_object_memory();
}

kefObject::~kefObject() {
  release_object_memory();
  kefMemoryManagement::release_links(this);
}

std::string kefObject::getName() const { return name; }

void kefObject::register_object_memory() {
  kefObjectMemory::memory_list().push_back(this);
  if (kefMemoryManagement::debugMemory())
    std::cout << "ooooo (OBJECT MEMORY ALLOC) " << name
              << " (loc=" << kefPlatform::printableAddress(this) << ")" << std::endl;
}

void kefObject::release_object_memory() {
  kefObjectMemory::memory_list().remove(this);
  if (kefMemoryManagement::debugMemory())
    std::cout << "ooooo (OBJECT MEMORY DEL) " << name << " (cl=" << class_name
              << ")  (loc=" << kefPlatform::printableAddress(this) << ") " << std::endl;
}

void kefObject::print_memory_map() {
  for (kefObject* o : kefObjectMemory::memory_list())
    std::cout << "O " << kefPlatform::printableAddress(o) << " : " << o->name << " ("
              << o->class_name << ") " << std::endl;
  std::cout << "+++++++++++++++++++++++++++++++" << std::endl;
  std::cout << std::endl;
}

kefDataObject::kefDataObject(const std::string& object_name)
    : kefObject(object_name), magic_type(-1) {
  class_name = "kefDataObject";
}

// getRawSize must match what serializeInPlace writes. The result is null when allocation fails;
// otherwise the caller must release the block, since the object keeps no pointer to it.
unsigned char* kefDataObject::serialize() {
  int64_t size = getRawSize();
  unsigned char* block =
      kefMemoryManagement::allocate_memory(size, name + ":serialized", "creating", this);
  if (block != nullptr) serializeInPlace(block);
  return block;
}
