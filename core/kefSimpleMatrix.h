#ifndef KEF_SIMPLE_MATRIX_H
#define KEF_SIMPLE_MATRIX_H

#include "core/kefSimpleData.h"

// Rows x columns, row-major: element (r, c) at r * cols + c.
// Specific header: int32 rows, int32 cols.
template <class T>
class kefSimpleMatrix : public kefSimpleData<T> {
 public:
  explicit kefSimpleMatrix(const std::string& object_name) : kefSimpleData<T>(object_name) {
    this->magic_type = kefBlock::MATRIX_MAGIC;
    this->class_name = "kefSimpleMatrix";
  }

  int linkIntoPointer(unsigned char* block, int copy) override {
    int ok = kefSimpleData<T>::linkIntoPointer(block, copy);
    if (ok) {
      rows = kefBlock::readInt(this->raw_data, 16);
      cols = kefBlock::readInt(this->raw_data, 20);
    }
    return ok;
  }

  // Elements are left uninitialised; negative sizes throw kefAllocationError.
  void allocate(int num_rows, int num_cols) {
    if (num_rows < 0 || num_cols < 0) throw kefAllocationError();
    rows = num_rows;
    cols = num_cols;
    this->data_length = static_cast<int64_t>(num_rows) * num_cols;
    this->header_size = 8;
    this->allocate_data();
    kefBlock::writeInt(this->header, 0, rows);
    kefBlock::writeInt(this->header, 4, cols);
  }

  int getNumRows() const { return rows; }
  int getNumCols() const { return cols; }
  T& at(int r, int c) { return this->data[static_cast<int64_t>(r) * cols + c]; }

 protected:
  int rows = 0;
  int cols = 0;
};

#endif
