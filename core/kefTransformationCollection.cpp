/*
 * Chains transformations by feeding each item's output to the next, and stores the chain as one
 * block of nested blocks. Writing and reading both walk the items with a running offset that
 * starts after the 20 bytes of header and count. Reading checks the block's stated size and count
 * before it touches an item, and collections recurse through the same calls with a greater depth.
 */
#include "core/kefTransformationCollection.h"

#include <climits>
#include <iostream>

#include "core/kefBlock.h"
#include "core/kefDataObjectFactory.h"
#include "core/kefUtil.h"

namespace {

constexpr int64_t kHeadBytes = 20;
// The smallest transformation block: an empty collection.
constexpr int64_t kSmallestItem = 20;

int refuse(const std::string& why) {
  std::cerr << why << " Can not deserialize pointer as kefTransformationCollection " << std::endl;
  return 0;
}

}  // namespace

kefTransformationCollection::kefTransformationCollection(const std::string& object_name)
    : kefAbstractTransformation(object_name) {
  class_name = "kefTransformationCollection";
  magic_type = kefBlock::COLLECTION_MAGIC;
}

kefTransformationCollection::~kefTransformationCollection() { items.clear(); }

void kefTransformationCollection::addTransformation(std::shared_ptr<kefAbstractTransformation> item) {
  items.push_back(std::move(item));
}

// Index -1 gives the first item, and 7 in a list of three gives the last.
std::shared_ptr<kefAbstractTransformation> kefTransformationCollection::getTransformation(int index) const {
  if (items.empty()) return nullptr;
  return items[kefUtil::irange(index, 0, static_cast<int>(items.size()) - 1)];
}

void kefTransformationCollection::transformPoint(const float* in, float* out) const {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
  // Each item reads from this copy, so it can write out[0] without disturbing the coordinates it
  // still needs.
  float temporary[3];
  for (const auto& item : items) {
    temporary[0] = out[0];
    temporary[1] = out[1];
    temporary[2] = out[2];
    item->transformPoint(temporary, out);
  }
}

void kefTransformationCollection::identity() { items.clear(); }

int64_t kefTransformationCollection::getRawSize() {
  int64_t size = kHeadBytes;
  for (const auto& item : items) size += item->getRawSize();
  return size;
}

// The caller must supply at least getRawSize() bytes, since nothing here checks the room.
void kefTransformationCollection::serializeInPlace(unsigned char* block) {
  const int64_t data = getRawSize() - kHeadBytes;
  // Beyond the 32-bit count the block cannot state its size: -1 makes
  // readers refuse it.
  kefBlock::writeHeader(block, kefBlock::Header{kefBlock::COLLECTION_MAGIC, 16, 4,
                                                data > INT32_MAX ? -1 : static_cast<int32_t>(data)});
  kefBlock::writeInt(block, 16, static_cast<int32_t>(items.size()));
  int64_t offset = kHeadBytes;
  for (const auto& item : items) {
    item->serializeInPlace(block + offset);
    // The step must equal what the item wrote, or the next block would start in the wrong place.
    offset += item->getRawSize();
  }
}

int kefTransformationCollection::deSerializeWithin(unsigned char* block, const kefReadBounds& bounds) {
  const char* kBad =
      "Bad Magic Type  or bad header size. Can not deserialize pointer as kefTransformationCollection ";
  if (block == nullptr) {
    std::cerr << kBad << std::endl;
    return 0;
  }
  // A negative result skips the size checks against the readable bytes; the block's own stated
  // size still bounds the items.
  const int64_t available = readableBytes(block, bounds);
  if (available >= 0 && available < kHeadBytes) {
    reportTruncated(available, "kefTransformationCollection");
    return 0;
  }
  const kefBlock::Header h = kefBlock::readHeader(block);
  if (h.headerSize != 4 || h.magic != kefBlock::COLLECTION_MAGIC) {
    std::cerr << kBad << std::endl;
    return 0;
  }
  if (bounds.depth >= kMaximumNesting) return refuse("Collections nested too deeply.");
  if (h.dataBytes < 0) return refuse("Negative data byte count.");
  // Summed in 64 bits, so a data count near the 32-bit limit cannot wrap.
  const int64_t end = kHeadBytes + h.dataBytes;
  if (available >= 0 && end > available) {
    reportTruncated(available, "kefTransformationCollection");
    return 0;
  }
  const int32_t n = kefBlock::readInt(block, 16);
  // Bounds the count before the loop: with 60 data bytes, end is 80 and at most (80 - 20) / 20 = 3
  // items are accepted.
  if (n < 0 || n > (end - kHeadBytes) / kSmallestItem)
    return refuse("Item count " + std::to_string(n) + " does not fit the block.");

  std::vector<std::shared_ptr<kefAbstractTransformation>> read;
  int64_t offset = kHeadBytes;
  for (int32_t i = 1; i <= n; i++) {
    // An item may use only what is left before this block's end, and one level deeper counts
    // towards the nesting limit.
    const kefReadBounds inner{end - offset, bounds.depth + 1};
    auto item = kefDataObjectFactory::deserializeTransformation(
        block + offset, "transformation_" + std::to_string(i), inner);
    if (!item) return 0;
    const int64_t size = statedBlockBytes(block + offset, inner.bytes);
    if (size < 0) return refuse("Item " + std::to_string(i) + " runs past the block.");
    offset += size;
    read.push_back(std::move(item));
  }
  // Replaces the old items only after every new one was read, so the earlier returns leave the
  // collection unchanged.
  items = std::move(read);
  return 1;
}
