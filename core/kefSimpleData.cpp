#include "core/kefSimpleData.h"

#include <iostream>

namespace kefBlockCheck {

bool simpleDataBlockIsSound(const unsigned char* block, int objectMagic, int64_t dataBytes) {
  const kefBlock::Header h = kefBlock::readHeader(block);
  const int expectedH = objectMagic == kefBlock::MATRIX_MAGIC  ? 8
                        : objectMagic == kefBlock::IMAGE_MAGIC ? 40
                                                               : 0;
  if (h.headerSize != expectedH) {
    std::cerr << "Invalid block: specific header size " << h.headerSize << " (expected "
              << expectedH << ")" << std::endl;
    return false;
  }
  if (dataBytes < 0) {
    std::cerr << "Bad data set " << dataBytes << std::endl;
    return false;
  }
  // Bound by what was really allocated, when the registry knows the block.
  const int64_t available = kefMemoryManagement::bytesAvailableAt(block);
  if (available >= 0 && (dataBytes > available || 16 + expectedH > available - dataBytes)) {
    std::cerr << "Invalid block: " << 16 + expectedH << " + " << dataBytes
              << " bytes exceed the allocated " << available << std::endl;
    return false;
  }
  const int size = kefDataTypes::sizeOfCode(h.typeCode);
  // A part of an element would make the byte count disagree with the
  // element count the object keeps.
  if (size > 0 && dataBytes % size != 0) {
    std::cerr << "Invalid block: " << dataBytes << " data bytes are not whole elements of "
              << size << " bytes" << std::endl;
    return false;
  }
  if (objectMagic == kefBlock::MATRIX_MAGIC || objectMagic == kefBlock::IMAGE_MAGIC) {
    int n = objectMagic == kefBlock::MATRIX_MAGIC ? 2 : 5;
    int64_t counts[5];
    for (int i = 0; i < n; i++) counts[i] = kefBlock::readInt(block, 16 + 4 * i);
    const int64_t elements = kefBlock::checkedProduct(counts, n);
    if (elements < 0) {
      std::cerr << "Invalid block: negative or overflowing dimensions" << std::endl;
      return false;
    }
    // An unknown element type is refused later by the conversion.
    if (size > 0 && dataBytes / size != elements) {
      std::cerr << "Invalid block: " << dataBytes << " data bytes do not hold " << elements
                << " elements" << std::endl;
      return false;
    }
  }
  return true;
}

}  // namespace kefBlockCheck
