// A chain of transformations of any kind, collections included: a point
// passes through the items in the order they were added (item 0 first).
// An empty collection is the identity. Block 20006: header, item count,
// then the items' own blocks one after another.
#ifndef KEF_TRANSFORMATION_COLLECTION_H
#define KEF_TRANSFORMATION_COLLECTION_H

#include <memory>
#include <string>
#include <vector>

#include "core/kefAbstractTransformation.h"

class kefTransformationCollection : public kefAbstractTransformation {
 public:
  // Collections inside collections are read this deep at most.
  static constexpr int kMaximumNesting = 16;

  explicit kefTransformationCollection(const std::string& name);
  ~kefTransformationCollection() override;

  void serializeInPlace(unsigned char* block) override;
  // Items are bounded by the enclosing block and placed by the sizes their
  // own headers state; a refused item refuses the whole block, leaving the
  // collection as it was.
  int deSerializeWithin(unsigned char* block, const kefReadBounds& bounds) override;
  int64_t getRawSize() override;

  void transformPoint(const float* in, float* out) const override;
  // Removes every item.
  void identity() override;
  int isLinear() const override { return 0; }

  void addTransformation(std::shared_ptr<kefAbstractTransformation> item);
  // The item at the index clamped into the list; empty for an empty list.
  std::shared_ptr<kefAbstractTransformation> getTransformation(int index) const;
  int getNumberOfTransformations() const { return static_cast<int>(items.size()); }

 private:
  std::vector<std::shared_ptr<kefAbstractTransformation>> items;
};

#endif
