// kefSimpleData<T>: a typed array living in a serialized block that the
// object owns or only refers to. Shapes: vector, matrix, image.
#ifndef KEF_SIMPLE_DATA_H
#define KEF_SIMPLE_DATA_H

#include <cstdint>
#include <iostream>
#include <new>
#include <string>

#include "core/kefBlock.h"
#include "core/kefDataObject.h"
#include "core/kefDataTypes.h"
#include "core/kefMemoryManagement.h"
#include "core/kefPlatform.h"
#include "core/kefSimpleDataUtil.h"

// Thrown when a block cannot be allocated; the exported frame turns it into
// a null result, so it never crosses the C interface.
class kefAllocationError : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "kef block allocation failed"; }
};

namespace kefBlockCheck {
// Refuses (with one line on standard error) a block whose header does not
// add up for an object of magic `objectMagic`: wrong specific-header size,
// negative shape, element count disagreeing with the data bytes, or more
// bytes than the registered allocation holds. `dataBytes` is D resolved.
bool simpleDataBlockIsSound(const unsigned char* block, int objectMagic, int64_t dataBytes);
}  // namespace kefBlockCheck

template <class T>
class kefSimpleData : public kefDataObject {
 public:
  explicit kefSimpleData(const std::string& object_name) : kefDataObject(object_name) {
    magic_type = 1;
    data_type = kefDataTypes::codeOf<T>();
    class_name = "kefSimpleData";
    raw_name = object_name + ":raw";
  }

  ~kefSimpleData() override {
    if (kefMemoryManagement::debugMemory())
      std::cout << std::endl << "o+o+o deleting kefSimpleData" << std::endl;
    if (owns_data)
      kefMemoryManagement::release_memory(raw_data, "kefSimpleData::destructor");
    else if (raw_data != nullptr)
      kefMemoryManagement::not_releasing_memory(raw_data, "kefSimpleData::destructor", release_flag);
  }

  virtual int linkIntoPointer(unsigned char* block, int copy) {
    if (block == nullptr) {
      std::cerr << "Bad data set (null block)" << std::endl;
      return 0;
    }
    // A registered block too short for the fixed header is refused before
    // any of it is read (the later bound check needs the header itself).
    const int64_t available = kefMemoryManagement::bytesAvailableAt(block);
    const kefMemoryManagement::HeaderSizedScope reading(available);  // copies and conversions
    if (available >= 0 && available < kefBlock::HEADER_BYTES) {
      std::cerr << "Invalid block: " << available << " bytes cannot hold the block header"
                << std::endl;
      return 0;
    }
    const kefBlock::Header h = kefBlock::readHeader(block);
    const int64_t H = h.headerSize;
    int64_t D = h.dataBytes;
    if (D < 0) {
      std::cout << "____ kefSimpleData large image: original length=" << D << ", B=" << D
                << std::endl;
      const int64_t mark = -D;
      int64_t n = -1;
      const int k = magic_type == kefBlock::MATRIX_MAGIC ? 2 : 5;
      // The counts are read only where the block really holds them.
      const bool countsHeld = available < 0 || available >= kefBlock::HEADER_BYTES + 4 * k;
      if (countsHeld && ((magic_type == kefBlock::MATRIX_MAGIC && H >= 8) ||
                         (magic_type == kefBlock::IMAGE_MAGIC && H >= 20))) {
        int64_t counts[5] = {1, 1, 1, 1, 1};
        for (int i = 0; i < k; i++) counts[i] = kefBlock::readInt(block, 16 + 4 * i);
        n = kefBlock::checkedProduct(counts, k);
        std::cout << "____      Len " << n << std::endl;
        if (n >= 0 && n <= (int64_t(1) << 62) / mark) D = n * mark;
        std::cout << "____                 final byte length=" << D << " vs " << mark
                  << " bytes=" << mark << std::endl;
      }
      if (D < 0) {
        std::cerr << "Bad data set " << D << std::endl;
        return 0;
      }
    }
    if (kefMemoryManagement::debugMemory())
      std::cout << "Linking " << h.magic << "," << h.typeCode << " ," << H << "," << h.dataBytes
                << "-->" << D << std::endl;
    if (h.magic != magic_type) {
      std::cerr << "Invalid magic code " << magic_type << "vs " << h.magic << std::endl;
      return 0;
    }
    if (!kefBlockCheck::simpleDataBlockIsSound(block, magic_type, D)) return 0;
    // Held in place, the elements are read through T*: at an address off
    // T's alignment every such load is undefined. Copies and conversions
    // read the block byte by byte and take it at any address.
    if (h.typeCode == data_type && !copy && !kefBlock::isAligned(block, 16 + H, alignof(T))) {
      std::cerr << "Invalid block: its elements are not aligned to " << alignof(T)
                << " bytes and cannot be read in place" << std::endl;
      return 0;
    }

    // The block given may be the object's own: a copy or a conversion is made
    // from it before the block the object owns is released, and a link in
    // place keeps owning it.
    unsigned char* previous = owns_data ? raw_data : nullptr;
    auto releasePrevious = [&] {
      if (previous != nullptr) kefMemoryManagement::release_memory(previous, "linkIntoPointer");
      previous = nullptr;
    };
    unsigned char* chosen = block;
    if (h.typeCode == data_type) {
      if (copy) {
        if (kefMemoryManagement::debugMemory())
          std::cout << "***** linkIntoPointer " << name << ". Copying pointer as requested"
                    << std::endl;
        chosen = kefMemoryManagement::allocate_memory(16 + H + D, raw_name, "copying", this);
        if (chosen == nullptr) {
          releasePrevious();
          clearBlock();
          throw kefAllocationError();
        }
        kefMemoryManagement::copy_memory(chosen, block, 16 + H + D);
        releasePrevious();
        owns_data = 1;
        release_flag = 0;
      } else {
        if (kefMemoryManagement::debugMemory())
          std::cout << "***** linkIntoPointer " << name << " from location "
                    << kefPlatform::printableAddress(block) << ". Not taking ownership. dt_size=" << D
                    << std::endl;
        if (block == previous) {
          previous = nullptr;
        } else {
          if (previous != nullptr) release_flag = 0;
          releasePrevious();
          owns_data = 0;
        }
      }
    } else {
      if (kefMemoryManagement::debugMemory())
        std::cout << "***** linkIntoPointer " << name << ". Needs to cast as type code "
                  << h.typeCode << " != " << data_type << std::endl;
      chosen = kefSimpleDataUtil::cast_raw_data<T>(block, D, raw_name, this);
      releasePrevious();
      if (chosen == nullptr) {
        clearBlock();
        if (kefDataTypes::isKnownCode(h.typeCode)) throw kefAllocationError();
        return 0;
      }
      kefBlock::writeInt(chosen, 4, data_type);
      owns_data = 1;
      release_flag = 1;
    }
    header_size = kefBlock::readInt(chosen, 8);
    data_size = D;
    data_length = D / static_cast<int64_t>(sizeof(T));
    if (kefMemoryManagement::debugMemory())
      std::cout << "Final data size=" << data_size << ", datalength=" << data_length << std::endl;
    raw_data = chosen;
    header = chosen + 16;
    data = reinterpret_cast<T*>(chosen + 16 + header_size);
    return 1;
  }

  int deSerialize(unsigned char* block) override { return linkIntoPointer(block, 1); }

  // For readers that only take values out of a block: in place where its
  // elements are aligned for T, else as an owned (aligned) copy, so that a
  // block at any address reads.
  int linkForReading(unsigned char* block) {
    return linkIntoPointer(block, inPlaceReadable(block) ? 0 : 1);
  }

  // Whether an in-place link would find the block's elements aligned for T.
  // A block without a readable header counts as readable: the link then
  // refuses it with its own line.
  static bool inPlaceReadable(const unsigned char* block) {
    if (block == nullptr) return true;
    const int64_t available = kefMemoryManagement::bytesAvailableAt(block);
    if (available >= 0 && available < kefBlock::HEADER_BYTES) return true;
    return kefBlock::isAligned(block, 16 + int64_t(kefBlock::readInt(block, 8)), alignof(T));
  }

  void serializeInPlace(unsigned char* destination) override {
    kefBlock::writeHeader(destination,
                          kefBlock::Header{magic_type, data_type, header_size,
                                           kefBlock::storedDataBytes(data_size, sizeof(T))});
    kefMemoryManagement::copy_memory(destination + 16, header, header_size);
    kefMemoryManagement::copy_memory(destination + 16 + header_size,
                                     reinterpret_cast<unsigned char*>(data), data_size);
  }

  int64_t getRawSize() override { return 16 + header_size + data_size; }

  // Replaces the block by a new owned one sized from header_size and
  // data_length; throws kefAllocationError when it cannot be had.
  void allocate_data() {
    if (owns_data)
      kefMemoryManagement::release_memory(raw_data, "kefSimpleData::allocate_data");
    else if (raw_data != nullptr)
      kefMemoryManagement::not_releasing_memory(raw_data, "kefSimpleData::allocate_data", 1);
    const int64_t wanted = data_length;
    clearBlock();
    data_length = wanted;
    if (data_length < 0 || data_length > (INT64_MAX - 16 - header_size) / int64_t(sizeof(T)))
      throw kefAllocationError();
    const int64_t bytes = data_length * static_cast<int64_t>(sizeof(T));
    unsigned char* block =
        kefMemoryManagement::allocate_memory(16 + header_size + bytes, raw_name, "allocate_data", this);
    if (block == nullptr) {
      data_length = 0;
      throw kefAllocationError();
    }
    data_size = bytes;
    raw_data = block;
    header = block + 16;
    data = reinterpret_cast<T*>(block + 16 + header_size);
    owns_data = 1;
    release_flag = 1;
    kefBlock::writeHeader(block, kefBlock::Header{magic_type, data_type, header_size,
                                                  kefBlock::storedDataBytes(data_size, sizeof(T))});
  }

  T* getData() { return data; }
  const T* getData() const { return data; }
  int64_t getLength() const { return data_length; }
  unsigned char* getRawData() { return raw_data; }
  int ownsData() const { return owns_data; }
  int getDataType() const { return data_type; }
  unsigned char* detachRawData() {
    owns_data = 0;
    return raw_data;
  }

 protected:
  // Forget the block (already released or given up by the caller).
  void clearBlock() {
    owns_data = 0;
    release_flag = 0;
    raw_data = nullptr;
    header = nullptr;
    data = nullptr;
    data_length = 0;
    data_size = 0;
  }

  int owns_data = 0;
  int data_type = 0;
  int header_size = 0;
  int64_t data_length = 0;
  int64_t data_size = 0;
  int release_flag = 0;
  std::string raw_name;
  unsigned char* raw_data = nullptr;
  unsigned char* header = nullptr;
  T* data = nullptr;
};

#endif
