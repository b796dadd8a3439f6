#ifndef KEF_SIMPLE_IMAGE_H
#define KEF_SIMPLE_IMAGE_H

#include <cmath>

#include "core/kefSimpleData.h"

// Up to five-dimensional voxel data (x, y, z, frames, components), x fastest.
// Specific header: int32 dimensions[5], then float32 spacing[5].
template <class T>
class kefSimpleImage : public kefSimpleData<T> {
 public:
  explicit kefSimpleImage(const std::string& object_name) : kefSimpleData<T>(object_name) {
    this->magic_type = kefBlock::IMAGE_MAGIC;
    this->class_name = "kefSimpleImage";
  }

  int linkIntoPointer(unsigned char* block, int copy) override {
    int ok = kefSimpleData<T>::linkIntoPointer(block, copy);
    if (ok) {
      for (int i = 0; i < 5; i++) {
        dimensions[i] = kefBlock::readInt(this->raw_data, 16 + 4 * i);
        spacing[i] = kefBlock::readFloat(this->raw_data, 36 + 4 * i);
      }
    }
    return ok;
  }

  // Voxels are left uninitialised. Negative dimensions, or a product that
  // cannot be allocated, throw kefAllocationError.
  int allocate(const int* dims, const float* spc) {
    int64_t counts[5];
    for (int i = 0; i < 5; i++) {
      dimensions[i] = dims[i];
      spacing[i] = spc[i];
      counts[i] = dims[i];
    }
    int64_t n = kefBlock::checkedProduct(counts, 5);
    if (n < 0) throw kefAllocationError();
    this->data_length = n;
    this->header_size = 40;
    this->allocate_data();
    for (int i = 0; i < 5; i++) {
      kefBlock::writeInt(this->header, 4 * i, dimensions[i]);
      kefBlock::writeFloat(this->header, 20 + 4 * i, spacing[i]);
    }
    return 1;
  }

  // Keeps an owned block of the same geometry (returns 0), else allocates.
  int allocateIfDifferent(const int* dims, const float* spc) {
    if (this->owns_data) {
      // Compared one by one: a sum of differences overflows int near 2^31.
      bool sameDimensions = true;
      for (int i = 0; i < 5; i++) sameDimensions = sameDimensions && dimensions[i] == dims[i];
      if (sameDimensions) {
        float sdiff = 0.0f;
        for (int i = 0; i < 5; i++) sdiff += std::fabs(spacing[i] - spc[i]);
        if (sdiff < 1e-5f) return 0;
      }
    }
    return allocate(dims, spc);
  }

  int* getDimensions() { return dimensions; }
  float* getSpacing() { return spacing; }
  const int* getDimensions() const { return dimensions; }
  const float* getSpacing() const { return spacing; }

  // Voxels in one frame of one component (x * y * z); 0 for a negative
  // dimension or a product beyond 2^62, which no block can hold (an image
  // without frames may carry any x, y and z).
  int64_t getVolumeSize() const {
    const int64_t counts[3] = {dimensions[0], dimensions[1], dimensions[2]};
    const int64_t v = kefBlock::checkedProduct(counts, 3);
    return v < 0 ? 0 : v;
  }

 protected:
  int dimensions[5] = {0, 0, 0, 0, 0};
  float spacing[5] = {1, 1, 1, 1, 1};
};

#endif
