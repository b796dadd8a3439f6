/*
 * Picks a class by the magic code at the start of a block and has a new object of that class read
 * the block. deserializeObject tries vectors, matrices and images first and hands what is left to
 * deserializeTransformation. Both return an empty pointer when the chosen reader refuses the
 * block.
 */
#include "core/kefDataObjectFactory.h"

#include "core/kefBlock.h"
#include "core/kefComboTransformation.h"
#include "core/kefDataTypes.h"
#include "core/kefGridTransformation.h"
#include "core/kefMatrixTransformation.h"
#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefSimpleVector.h"
#include "core/kefTransformationCollection.h"

namespace {

// The magic code and type code may be looked at only when the block has a
// whole header; otherwise the matrix reader refuses it with its message.
bool headerReadable(const unsigned char* block, const kefReadBounds& bounds) {
  if (block == nullptr) return false;
  const int64_t available = kefAbstractTransformation::readableBytes(block, bounds);
  return available < 0 || available >= kefBlock::HEADER_BYTES;
}

}  // namespace

std::shared_ptr<kefAbstractTransformation> kefDataObjectFactory::deserializeTransformation(
    unsigned char* block, const std::string& name) {
  return deserializeTransformation(block, name, kefReadBounds{});
}

std::shared_ptr<kefAbstractTransformation> kefDataObjectFactory::deserializeTransformation(
    unsigned char* block, const std::string& name, const kefReadBounds& bounds) {
  // The scope object has a name so that it lasts until the function returns and covers the whole
  // read; an unnamed temporary would end with this statement.
  const kefMemoryManagement::HeaderSizedScope reading(kefMemoryManagement::bytesAvailableAt(block));
  // An unreadable header becomes 0, which matches no case and so takes the default branch.
  const int magic = headerReadable(block, bounds) ? kefBlock::readInt(block, 0) : 0;
  switch (magic) {
    case kefBlock::COLLECTION_MAGIC:
      return deserializeTransformationTemplate<kefTransformationCollection>(block, name, bounds);
    case kefBlock::COMBO_MAGIC:
      return deserializeTransformationTemplate<kefComboTransformation>(block, name, bounds);
    case kefBlock::GRID_MAGIC:
      return deserializeTransformationTemplate<kefGridTransformation>(block, name, bounds);
    default:
      return deserializeTransformationTemplate<kefMatrixTransformation>(block, name, bounds);
  }
}

std::shared_ptr<kefDataObject> kefDataObjectFactory::deserializeObject(unsigned char* block,
                                                                       const std::string& name) {
  if (headerReadable(block, kefReadBounds{})) {
    const int magic = kefBlock::readInt(block, 0);
    if (magic == kefBlock::VECTOR_MAGIC || magic == kefBlock::MATRIX_MAGIC ||
        magic == kefBlock::IMAGE_MAGIC) {
      const int code = kefBlock::readInt(block, 4);
      // A simple block with an unknown element type is not refused here; it falls through to the
      // transformation readers.
      if (kefDataTypes::isKnownCode(code))
        return kefDataTypes::dispatch(code, std::shared_ptr<kefDataObject>(), [&](auto tag) {
          using T = typename decltype(tag)::type;
          // The tag turns the runtime code into the type T, and the null pointer passes T on to
          // the template. The shared_ptr given to dispatch fixes one return type for all element
          // types.
          return deserializeSimpleDataObjectTemplate<T>(block, name, static_cast<T*>(nullptr));
        });
    }
  }
  return deserializeTransformation(block, name);
}

