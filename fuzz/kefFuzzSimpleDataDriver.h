// Fuzz driver of simple-data linking: one input byte chooses the shape, the
// element type of the object, copy or in-place and whether to link twice;
// the rest is the block a host would hand over. A link that succeeds must
// give an object whose fields, block and elements add up, and the same
// block placed at odd addresses inside a buffer must link alike (or be
// refused where its elements would be read in place off their alignment).
#ifndef KEF_FUZZ_SIMPLE_DATA_DRIVER_H
#define KEF_FUZZ_SIMPLE_DATA_DRIVER_H

#include <cstring>
#include <new>

#include "core/kefConvert.h"
#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefSimpleVector.h"
#include "fuzz/kefFuzzSupport.h"

namespace kefFuzz {

constexpr const int (&kTypeCodes)[8] = kefDataTypes::allCodes;

struct SimpleDataChoice {
  int shape = 0;      // 0 vector, 1 matrix, 2 or 3 image
  int typeIndex = 0;  // into kTypeCodes: the object's element type
  bool copy = false;
  bool relink = false;  // link the same block a second time, the other way
  bool debug = false;   // debug-memory mode during the call

  static SimpleDataChoice decode(uint8_t b) {
    SimpleDataChoice c;
    c.shape = b & 3;
    c.typeIndex = (b >> 2) & 7;
    c.copy = (b >> 5) & 1;
    c.relink = (b >> 6) & 1;
    c.debug = (b >> 7) & 1;
    return c;
  }
  uint8_t encode() const {
    return static_cast<uint8_t>((shape & 3) | (typeIndex & 7) << 2 | int(copy) << 5 |
                                int(relink) << 6 | int(debug) << 7);
  }
};

// Opens the protected fields the checks compare.
template <class Shape>
class Probe : public Shape {
 public:
  using Shape::Shape;
  int64_t dataSize() const { return this->data_size; }
  int headerSize() const { return this->header_size; }
};

template <class Shape>
void checkShape(Probe<Shape>&, Outcome&) {}

template <class T>
void checkShape(Probe<kefSimpleMatrix<T>>& m, Outcome& out) {
  if (static_cast<int64_t>(m.getNumRows()) * m.getNumCols() != m.getLength())
    out.fail("matrix rows x cols differs from its element count");
}

template <class T>
void checkShape(Probe<kefSimpleImage<T>>& image, Outcome& out) {
  int64_t counts[5];
  for (int i = 0; i < 5; i++) counts[i] = image.getDimensions()[i];
  if (kefBlock::checkedProduct(counts, 5) != image.getLength())
    out.fail("image dimensions differ from its element count");
}

// Every converted element must be the one conversion rule applied to the
// element of the source block.
template <class T, class In>
void checkConversion(const unsigned char* source, const T* converted, int64_t n, int H,
                     Outcome& out) {
  const int64_t available = kefMemoryManagement::bytesAvailableAt(source);
  if (available < 16 + H || (available - 16 - H) / static_cast<int64_t>(sizeof(In)) < n) {
    out.fail("conversion produced more elements than the source block holds");
    return;
  }
  for (int64_t i = 0; i < n; i++) {
    In v;
    std::memcpy(&v, source + 16 + H + i * sizeof(In), sizeof(In));
    const T expected = kefConvert::value<T>(v);
    if (std::memcmp(&expected, converted + i, sizeof(T)) != 0) {
      out.fail("converted element " + std::to_string(i) + " differs from the conversion rule");
      return;
    }
  }
}

template <class T, class Shape>
void checkLinked(Probe<Shape>& object, unsigned char* block, const SimpleDataChoice& c,
                 Outcome& out) {
  unsigned char* raw = object.getRawData();
  if (raw == nullptr) return out.fail("successful link without a block");
  const int H = object.headerSize();
  if (kefBlock::readInt(raw, 8) != H) out.fail("header size field differs from the object's");
  if (reinterpret_cast<unsigned char*>(object.getData()) != raw + 16 + H)
    out.fail("data pointer is not after the headers");
  if (object.dataSize() != object.getLength() * static_cast<int64_t>(sizeof(T)))
    out.fail("data bytes differ from elements x element size");
  if (kefBlock::readInt(raw, 4) != kefDataTypes::codeOf<T>())
    out.fail("held block has another element type");
  const int64_t available = kefMemoryManagement::bytesAvailableAt(raw);
  if (available < 16 + H || available - 16 - H < object.dataSize())
    return out.fail("object claims more bytes than its block holds");
  const int inCode = kefBlock::readInt(block, 4);
  const bool sameType = inCode == kefDataTypes::codeOf<T>();
  const bool lastCopy = c.relink ? !c.copy : c.copy;
  const bool inPlace = sameType && !lastCopy;
  if (inPlace != (raw == block)) out.fail("in-place link chosen wrongly");
  if (inPlace == (object.ownsData() != 0)) out.fail("ownership flag wrong");
  checkShape(object, out);
  touch(raw, 16 + H + object.dataSize());

  if (sameType) {
    if (raw != block && std::memcmp(raw, block, 16 + H + object.dataSize()) != 0)
      out.fail("copy differs from its source");
  } else {
    kefDataTypes::dispatch(inCode, 0, [&](auto tag) {
      using In = typename decltype(tag)::type;
      checkConversion<T, In>(block, object.getData(), object.getLength(), H, out);
      return 0;
    });
  }

  // What the object writes must read back as the same object.
  unsigned char* written = object.serialize();
  if (written == nullptr) return;
  {
    Probe<Shape> back("fuzz_back");
    if (!back.linkIntoPointer(written, 0)) {
      out.fail("serialized block does not link back");
    } else if (back.getLength() != object.getLength() ||
               std::memcmp(back.getData(), object.getData(), object.dataSize()) != 0) {
      out.fail("serialized block links back to other elements");
    }
  }
  kefMemoryManagement::release_memory(written, "fuzz");
}

// The same block at addresses the allocator would not choose (1 byte and
// one element alignment past it): an in-place link whose elements land off
// T's alignment must be refused and leave the object without a block; every
// other link must read as at the aligned address (`aligned`: that link's
// object, null when it failed).
template <class T, class Shape>
void checkMisplaced(unsigned char* block, Probe<Shape>* aligned, const SimpleDataChoice& c,
                    Outcome& out) {
  const int64_t size = kefMemoryManagement::bytesAvailableAt(block);
  if (size < 0) return;
  const bool sameType = size >= 16 && kefBlock::readInt(block, 4) == kefDataTypes::codeOf<T>();
  const size_t offsets[2] = {1, alignof(T)};
  for (size_t k = 0; k < (alignof(T) == 1 ? 1 : 2); k++) {
    HostBlock host(block, static_cast<size_t>(size), offsets[k]);
    Probe<Shape> object("fuzz_misplaced");
    const int ok = object.linkIntoPointer(host.get(), c.copy);
    if (aligned == nullptr) {
      if (ok) out.fail("block links at an odd address only");
      else if (object.getRawData() != nullptr) out.fail("failed link left a block");
      continue;
    }
    const int64_t dataOffset = 16 + aligned->headerSize();
    if (sameType && !c.copy && !kefBlock::isAligned(host.get(), dataOffset, alignof(T))) {
      if (ok || object.getRawData() != nullptr)
        out.fail("in-place link of misaligned elements was not refused");
      continue;
    }
    if (!ok) {
      out.fail("block links only at the allocator's address");
      continue;
    }
    if (object.getLength() != aligned->getLength() ||
        std::memcmp(object.getData(), aligned->getData(), aligned->dataSize()) != 0)
      out.fail("block links to other elements at another address");
    if ((sameType && !c.copy) != (object.getRawData() == host.get()))
      out.fail("in-place link chosen wrongly at another address");
  }
}

template <class T, class Shape>
void linkAs(unsigned char* block, const SimpleDataChoice& c, Outcome& out) {
  Probe<Shape> object("fuzz_link");
  int ok = object.linkIntoPointer(block, c.copy);
  checkMisplaced<T>(block, ok ? &object : nullptr, c, out);
  if (!ok) {
    if (object.getRawData() != nullptr) out.fail("failed link left a block");
    return;
  }
  if (c.relink && !object.linkIntoPointer(block, !c.copy))
    return out.fail("second link of a block that linked once failed");
  checkLinked<T>(object, block, c, out);
}

inline Outcome simpleData(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 1) return out;
  const SimpleDataChoice c = SimpleDataChoice::decode(bytes[0]);
  const Balance before;
  kefMemoryManagement::setDebugMemoryMode(c.debug);
  try {
    HostBlock host(bytes + 1, size - 1);
    kefDataTypes::dispatch(kTypeCodes[c.typeIndex], 0, [&](auto tag) {
      using T = typename decltype(tag)::type;
      if (c.shape == 0)
        linkAs<T, kefSimpleVector<T>>(host.get(), c, out);
      else if (c.shape == 1)
        linkAs<T, kefSimpleMatrix<T>>(host.get(), c, out);
      else
        linkAs<T, kefSimpleImage<T>>(host.get(), c, out);
      return 0;
    });
  } catch (const std::bad_alloc&) {
    // A refused allocation is a documented failure.
  } catch (...) {
    out.fail("unexpected exception");
  }
  kefMemoryManagement::setDebugMemoryMode(0);
  before.check(out, "simple-data link");
  return out;
}

}  // namespace kefFuzz

#endif
