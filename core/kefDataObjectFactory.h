// Rebuilds the right object from a block whose kind the caller does not
// know, by its magic code (and, for simple data, its element type). The
// caller's block is only read; a refused object is destroyed and an empty
// pointer returned.
#ifndef KEF_DATA_OBJECT_FACTORY_H
#define KEF_DATA_OBJECT_FACTORY_H

#include <memory>
#include <string>

#include "core/kefAbstractTransformation.h"
#include "core/kefDataObject.h"
#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefSimpleVector.h"

class kefDataObjectFactory {
 public:
  kefDataObjectFactory() = delete;

  // 20006 collection, 20005 combo, 20004 grid; anything else is offered to
  // the matrix transformation, which reads only 4x4 matrix blocks.
  static std::shared_ptr<kefAbstractTransformation> deserializeTransformation(
      unsigned char* block, const std::string& name);
  // The same within the bytes an enclosing block leaves (nested items).
  static std::shared_ptr<kefAbstractTransformation> deserializeTransformation(
      unsigned char* block, const std::string& name, const kefReadBounds& bounds);
  // Vectors, matrices and images of the eight element types (copied), and
  // every other block as a transformation.
  static std::shared_ptr<kefDataObject> deserializeObject(unsigned char* block, const std::string& name);

  template <class X>
  static std::shared_ptr<X> deserializeTransformationTemplate(unsigned char* block,
                                                              const std::string& name,
                                                              const kefReadBounds& bounds = {}) {
    auto object = std::make_shared<X>(name);
    if (object->deSerializeWithin(block, bounds)) return object;
    return nullptr;
  }

  // A vector, matrix or image of element type T (the null pointer only
  // selects T), owning a copy of the block; empty for any other magic code.
  template <class T>
  static std::shared_ptr<kefDataObject> deserializeSimpleDataObjectTemplate(unsigned char* block,
                                                                           const std::string& name,
                                                                           T* /*selectsType*/) {
    std::shared_ptr<kefSimpleData<T>> object;
    switch (kefBlock::readInt(block, 0)) {
      case kefBlock::VECTOR_MAGIC: object = std::make_shared<kefSimpleVector<T>>(name); break;
      case kefBlock::MATRIX_MAGIC: object = std::make_shared<kefSimpleMatrix<T>>(name); break;
      case kefBlock::IMAGE_MAGIC: object = std::make_shared<kefSimpleImage<T>>(name); break;
      default: return nullptr;
    }
    if (object->deSerialize(block)) return object;
    return nullptr;
  }
};

#endif
