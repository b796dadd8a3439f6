// A linear part (a 4x4 matrix transformation) after an ordered list of grid
// transformations: p maps to L(g0(g1(...g(G-1)(p)...))), the last grid
// first. What the grid registration produces and what the legacy grid
// transformation files hold. Block 20005: header, grid count, the linear
// part's matrix block, then the grid blocks.
#ifndef KEF_COMBO_TRANSFORMATION_H
#define KEF_COMBO_TRANSFORMATION_H

#include <memory>
#include <string>
#include <vector>

#include "core/kefAbstractTransformation.h"
#include "core/kefGridTransformation.h"
#include "core/kefMatrixTransformation.h"

class kefComboTransformation : public kefAbstractTransformation {
 public:
  explicit kefComboTransformation(const std::string& name);
  ~kefComboTransformation() override;

  void serializeInPlace(unsigned char* block) override;
  // Every piece is bounded by the combo's block and placed by the size its
  // own header states; a piece that refuses its sub-block refuses the whole
  // combo, which then stays as it was.
  int deSerializeWithin(unsigned char* block, const kefReadBounds& bounds) override;
  int64_t getRawSize() override;

  void transformPoint(const float* in, float* out) const override;
  // Linear part to the identity, all grids removed.
  void identity() override;
  int isLinear() const override { return -1; }

  // "#molvrNewComboTransform File" (one grid) or "#molvrMultiComboTransform
  // File", the linear part, then the grid texts.
  virtual std::string textSerialize(int debug);
  // Reads a combo text, or a bare grid text, whose header is lines[offset].
  // A text that ends early, a malformed line or an unreadable grid refuses
  // the whole text (0, combo unchanged).
  virtual int textParse(const std::vector<std::string>& lines, int& offset, int debug);

  void addTransformation(std::shared_ptr<kefGridTransformation> grid);
  // The grid at the index clamped into the list; empty when there is none.
  std::shared_ptr<kefGridTransformation> getGridTransformation(int index) const;
  int getNumberOfGridTransformations() const { return static_cast<int>(grids.size()); }
  void setInitialTransformation(const float m[4][4]);
  void setInitialTransformation(const kefMatrixTransformation* t);
  void getInitialTransformation(float m[4][4]) const;
  // The linear part itself, for the registration that takes it over.
  std::shared_ptr<kefMatrixTransformation> getLinearTransformation() const { return linearPart; }

 private:
  std::shared_ptr<kefMatrixTransformation> linearPart;
  std::vector<std::shared_ptr<kefGridTransformation>> grids;
};

#endif
