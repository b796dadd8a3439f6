#ifndef KEF_SIMPLE_VECTOR_H
#define KEF_SIMPLE_VECTOR_H

#include "core/kefSimpleData.h"

// A plain array: texts, weights, grid displacements. Specific header: none.
template <class T>
class kefSimpleVector : public kefSimpleData<T> {
 public:
  explicit kefSimpleVector(const std::string& object_name) : kefSimpleData<T>(object_name) {
    this->magic_type = kefBlock::VECTOR_MAGIC;
    this->class_name = "kefSimpleVector";
  }

  // Elements are left uninitialised.
  void allocate(int64_t n) {
    this->data_length = n;
    this->header_size = 0;
    this->allocate_data();
  }
};

#endif
