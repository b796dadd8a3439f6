// Base of every spatial transformation: maps a point in millimetres (voxel
// index times voxel spacing, no origin) to a point in millimetres, and
// travels as a serialized block. The base implements, once for every kind,
// the mapping into voxel coordinates that reslicing consumes and the dense
// displacement fields.
#ifndef KEF_ABSTRACT_TRANSFORMATION_H
#define KEF_ABSTRACT_TRANSFORMATION_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/kefDataObject.h"
#include "core/kefSimpleImage.h"

// What a transformation reader may touch. `bytes` counts from the start of
// the block handed to the reader; -1 means only the block's own header and
// the memory registry can tell. `depth` counts the enclosing collections.
struct kefReadBounds {
  int64_t bytes = -1;
  int depth = 0;
};

class kefAbstractTransformation : public kefDataObject {
 public:
  explicit kefAbstractTransformation(const std::string& name);
  ~kefAbstractTransformation() override = default;

  // Reads a block from the host: bounded by the registry where it knows the
  // block, otherwise by the block's own header.
  int deSerialize(unsigned char* block) final;
  // The same, within the bytes an enclosing block leaves for this one.
  virtual int deSerializeWithin(unsigned char* block, const kefReadBounds& bounds) = 0;

  // Input and output are separate arrays of three floats.
  virtual void transformPoint(const float* in, float* out) const = 0;
  virtual void identity() = 0;
  // transformPoint, then divided by `spacing`: continuous voxel coordinates
  // in an image of that spacing.
  virtual void transformPointToVoxel(const float* in, float* out, const float* spacing) const;
  // transformPointToVoxel of the `count` points ((first + c) * stepX, y, z),
  // written to qx, qy, qz[c]: one call per run of a row, which a kind that
  // keeps its points per voxel answers without a call per point.
  virtual void transformRowToVoxel(int first, int count, float stepX, float y, float z, const float* spacing,
                                   float* qx, float* qy, float* qz) const;
  // transformPoint(in) - in.
  virtual void computeDisplacement(const float* in, float* out) const;
  // Overwrites the voxels of `field` inside `bounds` (i0, i1, j0, j1, k0, k1,
  // inclusive; clamped in place). 0 when the field does not have 3 frames.
  virtual int inPlaceComputeDisplacementField(kefSimpleImage<float>* field, int* bounds) const;
  // A new field of dimensions (d0, d1, d2, 3, 1), named name + ":dispfield".
  virtual std::unique_ptr<kefSimpleImage<float>> computeDisplacementField(const int* dims,
                                                                          const float* spacing) const;
  virtual void printSelf() {}
  // 1 for one 4x4 matrix (matrix, linear), 0 identity/grid/collection, -1 combo.
  virtual int isLinear() const = 0;

  // Root-mean-square length of a - b inside `bounds` (clamped in place), or
  // -1 when the fields differ in any dimension or a has not 3 frames.
  static float computeDisplacementFieldSSD(kefSimpleImage<float>* a, kefSimpleImage<float>* b,
                                           int* bounds, int debug);

  // Total bytes of the transformation block at `block` as its own header
  // states them (a matrix block's large-size mark resolved from its rows and
  // columns), or -1 when the header is unusable or the block does not fit
  // into `available` bytes (-1: unknown).
  static int64_t statedBlockBytes(const unsigned char* block, int64_t available);
  // Bytes a reader may touch from `block`: the smaller of the enclosing
  // limit and what the registry knows, -1 when neither knows.
  static int64_t readableBytes(const unsigned char* block, const kefReadBounds& bounds);

 protected:
  // The one-line refusal of a block that runs past the memory it may use.
  static void reportTruncated(int64_t available, const std::string& kind);
};

#endif
