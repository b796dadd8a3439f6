// Fuzz driver of the transformation factory: one selector byte, then the
// block a host would send as a transformation, placed 0 to 3 bytes into the
// host's buffer. What the factory builds must map points, write a block
// that reads back as the same mapping, give a displacement field, and be
// what the same bytes at an aligned address give.
#ifndef KEF_FUZZ_TRANSFORMATION_DRIVER_H
#define KEF_FUZZ_TRANSFORMATION_DRIVER_H

#include <cstring>
#include <memory>
#include <new>

#include "core/kefDataObjectFactory.h"
#include "fuzz/kefFuzzSupport.h"

namespace kefFuzz {

struct TransformationChoice {
  bool asObject = false;     // through deserializeObject instead
  bool debugMemory = false;  // debug-memory mode during the call
  bool largeMemory = false;  // large-memory mode while writing the block back
  int offset = 0;            // 0-3: bytes before the block in the host's buffer

  static TransformationChoice decode(uint8_t b) {
    TransformationChoice c;
    c.asObject = b & 1;
    c.debugMemory = (b >> 1) & 1;
    c.largeMemory = (b >> 2) & 1;
    c.offset = (b >> 3) & 3;
    return c;
  }
  uint8_t encode() const {
    return static_cast<uint8_t>(int(asObject) | int(debugMemory) << 1 | int(largeMemory) << 2 |
                                (offset & 3) << 3);
  }
};

constexpr float kProbePoints[5][3] = {
    {0, 0, 0}, {1.5f, -2, 3}, {100, 50, 25}, {-1000, 1000, 0.5f}, {1e30f, -1e-30f, 7}};

// The images of the probe points, as bytes, so NaN results compare too.
inline std::string mapProbes(const kefAbstractTransformation& t) {
  std::string bytes;
  for (const auto& p : kProbePoints) {
    float out[3] = {0, 0, 0};
    t.transformPoint(p, out);
    bytes.append(reinterpret_cast<const char*>(out), sizeof out);
    float voxel[3];
    const float spacing[3] = {1.0f, 2.0f, 0.5f};
    t.transformPointToVoxel(p, voxel, spacing);
  }
  return bytes;
}

inline void exerciseTransformation(kefAbstractTransformation& t, int64_t blockBytes,
                                   const TransformationChoice& c, Outcome& out) {
  const int64_t size = t.getRawSize();
  if (size < 20 || size > blockBytes)
    return out.fail("rebuilt transformation of " + std::to_string(size) + " bytes from a block of " +
                    std::to_string(blockBytes));
  const std::string mapped = mapProbes(t);
  t.printSelf();

  const int dims[3] = {2, 3, 2};
  const float spacing[3] = {1.0f, 0.5f, 2.0f};
  std::unique_ptr<kefSimpleImage<float>> field = t.computeDisplacementField(dims, spacing);
  if (!field || field->getLength() != 36) out.fail("displacement field of the wrong size");

  // What the transformation writes must read back as the same mapping.
  kefMemoryManagement::setLargeMemoryMode(c.largeMemory);
  unsigned char* written = t.serialize();
  kefMemoryManagement::setLargeMemoryMode(0);
  if (written == nullptr) return;
  {
    std::shared_ptr<kefAbstractTransformation> back =
        kefDataObjectFactory::deserializeTransformation(written, "fuzz_back");
    if (!back)
      out.fail("written transformation block does not read back");
    else if (back->getRawSize() != size)
      out.fail("written transformation reads back with another size");
    else if (mapProbes(*back) != mapped)
      out.fail("written transformation reads back as another mapping");
  }
  kefMemoryManagement::release_memory(written, "fuzz");
}

// A block must read the same wherever the host put it: the rebuilt object
// at an odd address and the one from an aligned copy of the same bytes
// agree in success, size and mapping.
inline void checkSameAtAlignedAddress(kefDataObject* misplaced, const uint8_t* bytes,
                                      size_t size, const TransformationChoice& c, Outcome& out) {
  HostBlock aligned(bytes, size);
  std::shared_ptr<kefDataObject> object =
      c.asObject ? kefDataObjectFactory::deserializeObject(aligned.get(), "fuzz_object")
                 : kefDataObjectFactory::deserializeTransformation(aligned.get(), "reslicexform");
  if (!object != !misplaced) return out.fail("block reads differently at another address");
  if (!object) return;
  if (object->getRawSize() != misplaced->getRawSize())
    return out.fail("block reads with another size at another address");
  const auto* a = dynamic_cast<const kefAbstractTransformation*>(object.get());
  const auto* b = dynamic_cast<const kefAbstractTransformation*>(misplaced);
  if (!a != !b || (a && mapProbes(*a) != mapProbes(*b)))
    out.fail("block reads as another mapping at another address");
}

inline Outcome transformation(const uint8_t* bytes, size_t size) {
  Outcome out;
  if (size < 1) return out;
  const TransformationChoice c = TransformationChoice::decode(bytes[0]);
  const Balance before;
  kefMemoryManagement::setDebugMemoryMode(c.debugMemory);
  try {
    // A host may hand over a block at any address inside a buffer of its
    // own: the block ends where the buffer does.
    HostBlock host(bytes + 1, size - 1, c.offset);
    const int64_t blockBytes = static_cast<int64_t>(size - 1);
    if (c.asObject) {
      std::shared_ptr<kefDataObject> object =
          kefDataObjectFactory::deserializeObject(host.get(), "fuzz_object");
      if (c.offset != 0) checkSameAtAlignedAddress(object.get(), bytes + 1, size - 1, c, out);
      if (object) {
        if (object->getRawSize() > blockBytes) out.fail("rebuilt object larger than its block");
        if (auto* t = dynamic_cast<kefAbstractTransformation*>(object.get()))
          exerciseTransformation(*t, blockBytes, c, out);
      }
    } else {
      std::shared_ptr<kefAbstractTransformation> t =
          kefDataObjectFactory::deserializeTransformation(host.get(), "reslicexform");
      if (c.offset != 0) checkSameAtAlignedAddress(t.get(), bytes + 1, size - 1, c, out);
      if (t) exerciseTransformation(*t, blockBytes, c, out);
    }
  } catch (const std::bad_alloc&) {
  } catch (...) {
    out.fail("unexpected exception");
  }
  kefMemoryManagement::setDebugMemoryMode(0);
  kefMemoryManagement::setLargeMemoryMode(0);
  before.check(out, "transformation factory");
  return out;
}

}  // namespace kefFuzz

#endif
