/*
 * Sends points through a list of displacement grids and then a 4x4 matrix, and stores that chain
 * as one nested binary block. Writing and reading share one layout: a 16-byte header, the grid
 * count at byte 16, the matrix block at byte 20, then the grid blocks in list order. The buffer
 * given to serializeInPlace needs getRawSize() bytes. Reading builds the pieces in local objects
 * and changes the members only after the last piece has been accepted.
 */
#include "core/kefComboTransformation.h"

#include <climits>
#include <iostream>

#include "core/kefBlock.h"
#include "core/kefUtil.h"

namespace {

// The common 16-byte header plus the 4-byte grid count; the linear part's block starts at this
// offset.
constexpr int64_t kHeadBytes = 20;
// The smallest grid block: one control point.
constexpr int64_t kSmallestGrid = 56 + 12;

const char* kBadHeader =
    "Bad Magic Type or not float or bad header size. Can not deserialize pointer as kefComboTransform ";

int refuse(const std::string& why) {
  std::cerr << why << " Can not deserialize pointer as kefComboTransform " << std::endl;
  return 0;
}

}  // namespace

kefComboTransformation::kefComboTransformation(const std::string& object_name)
    : kefAbstractTransformation(object_name) {
  class_name = "kefComboTransformation";
  magic_type = kefBlock::COMBO_MAGIC;
  linearPart = std::make_shared<kefMatrixTransformation>(object_name + ":grid_linear");
  linearPart->identity();
}

kefComboTransformation::~kefComboTransformation() {
  while (!grids.empty()) grids.pop_back();
  linearPart.reset();
}

void kefComboTransformation::identity() {
  linearPart->identity();
  grids.clear();
}

// A grid added later acts on a point earlier, because transformPoint starts at the back of the
// list.
void kefComboTransformation::addTransformation(std::shared_ptr<kefGridTransformation> grid) {
  grids.push_back(std::move(grid));
}

std::shared_ptr<kefGridTransformation> kefComboTransformation::getGridTransformation(int index) const {
  // Tested first because an empty list would make the upper clamp limit -1. With three grids,
  // index 7 gives grid 2 and index -1 gives grid 0.
  if (grids.empty()) return nullptr;
  return grids[kefUtil::irange(index, 0, static_cast<int>(grids.size()) - 1)];
}

void kefComboTransformation::setInitialTransformation(const float m[4][4]) { linearPart->setMatrix(m); }

void kefComboTransformation::setInitialTransformation(const kefMatrixTransformation* t) {
  float m[4][4];
  t->getMatrix(m);
  linearPart->setMatrix(m);
}

void kefComboTransformation::getInitialTransformation(float m[4][4]) const { linearPart->getMatrix(m); }

void kefComboTransformation::transformPoint(const float* in, float* out) const {
  if (grids.empty()) {
    linearPart->transformPoint(in, out);
    return;
  }
  const int g = static_cast<int>(grids.size());
  // The last grid reads the caller's point; each later stage reads a copy of the result so far, so
  // that none gets the same array as source and target.
  grids[g - 1]->transformPoint(in, out);
  float temporary[3];
  for (int k = g - 2; k >= 0; k--) {
    temporary[0] = out[0];
    temporary[1] = out[1];
    temporary[2] = out[2];
    grids[k]->transformPoint(temporary, out);
  }
  temporary[0] = out[0];
  temporary[1] = out[1];
  temporary[2] = out[2];
  linearPart->transformPoint(temporary, out);
}

int64_t kefComboTransformation::getRawSize() {
  int64_t size = kHeadBytes + linearPart->getRawSize();
  for (const auto& grid : grids) size += grid->getRawSize();
  return size;
}

void kefComboTransformation::serializeInPlace(unsigned char* block) {
  // The stated size leaves out the 20 head bytes. A size above INT32_MAX is stored as -1, which
  // deSerializeWithin refuses as negative.
  const int64_t data = getRawSize() - kHeadBytes;
  kefBlock::writeHeader(block, kefBlock::Header{kefBlock::COMBO_MAGIC, 16, 4,
                                                data > INT32_MAX ? -1 : static_cast<int32_t>(data)});
  kefBlock::writeInt(block, 16, static_cast<int32_t>(grids.size()));
  int64_t offset = kHeadBytes;
  linearPart->serializeInPlace(block + offset);
  offset += linearPart->getRawSize();
  for (const auto& grid : grids) {
    grid->serializeInPlace(block + offset);
    offset += grid->getRawSize();
  }
  std::cout << std::endl;
  std::cout << std::endl;
}

int kefComboTransformation::deSerializeWithin(unsigned char* block, const kefReadBounds& bounds) {
  if (block == nullptr) {
    std::cerr << kBadHeader << std::endl;
    return 0;
  }
  const int64_t available = readableBytes(block, bounds);
  // A negative count means that no limit is known, and the length checks are then skipped.
  if (available >= 0 && available < kHeadBytes) {
    reportTruncated(available, "kefComboTransform");
    return 0;
  }
  const kefBlock::Header h = kefBlock::readHeader(block);
  if (h.magic != kefBlock::COMBO_MAGIC || h.headerSize != 4 || h.typeCode != 16) {
    std::cerr << kBadHeader << std::endl;
    return 0;
  }
  if (h.dataBytes < 0) return refuse("Negative data byte count.");
  // The pieces must lie inside the block the head states (and inside the
  // memory it really has); they need not fill it.
  const int64_t end = kHeadBytes + h.dataBytes;
  if (available >= 0 && end > available) {
    reportTruncated(available, "kefComboTransform");
    return 0;
  }
  const int32_t g = kefBlock::readInt(block, 16);

  kefMatrixTransformation linear("linear");
  // The linear part may use only what the combo's block has left after its head.
  if (!linear.deSerializeWithin(block + kHeadBytes, kefReadBounds{end - kHeadBytes, bounds.depth}))
    return refuse("Unreadable linear part.");
  const int64_t linearBytes = statedBlockBytes(block + kHeadBytes, end - kHeadBytes);
  if (linearBytes < 0) return refuse("Linear part runs past the block.");
  int64_t offset = kHeadBytes + linearBytes;
  // Dividing the bytes left avoids an overflowing product. With 200 bytes left, 200 / 68 = 2, so a
  // count of 3 is refused before a grid is made.
  if (g < 0 || g > (end - offset) / kSmallestGrid)
    return refuse("Grid count " + std::to_string(g) + " does not fit the block.");

  std::vector<std::shared_ptr<kefGridTransformation>> read;
  for (int32_t i = 0; i < g; i++) {
    auto grid = std::make_shared<kefGridTransformation>("gridxform");
    // The limit shrinks as offset grows, so a grid cannot reach past the end of the combo.
    const kefReadBounds inner{end - offset, bounds.depth};
    if (!grid->deSerializeWithin(block + offset, inner))
      return refuse("Unreadable grid " + std::to_string(i) + ".");
    const int64_t gridBytes = statedBlockBytes(block + offset, inner.bytes);
    if (gridBytes < 0) return refuse("Grid " + std::to_string(i) + " runs past the block.");
    offset += gridBytes;
    read.push_back(std::move(grid));
  }
  float m[4][4];
  linear.getMatrix(m);
  // Nothing can be refused from here on, so the matrix and the grid list are replaced together.
  linearPart->setMatrix(m);
  grids = std::move(read);
  return 1;
}
