/*
 * Builds voxel mapping, displacement fields and block-size checks on the point mapping and block
 * reader that subclasses supply. The row, voxel and displacement defaults all end in the virtual
 * transformPoint, so a subclass that defines it gets the rest. The field routines turn away an
 * empty grid first, then clamp the caller's bounds in place, then walk the inclusive range row by
 * row. The static size helpers keep no state: readableBytes yields a limit against which
 * statedBlockBytes can check a header, where -1 means an unknown limit or an unusable block.
 */
#include "core/kefAbstractTransformation.h"

#include <cmath>
#include <iostream>

#include "core/kefBlock.h"
#include "core/kefMemoryManagement.h"
#include "core/kefUtil.h"

kefAbstractTransformation::kefAbstractTransformation(const std::string& object_name)
    : kefDataObject(object_name) {
  class_name = "kefAbstractTransformation";
}

int kefAbstractTransformation::deSerialize(unsigned char* block) {
  return deSerializeWithin(block, kefReadBounds{});
}

void kefAbstractTransformation::transformPointToVoxel(const float* in, float* out,
                                                      const float* spacing) const {
  transformPoint(in, out);
  out[0] /= spacing[0];
  out[1] /= spacing[1];
  out[2] /= spacing[2];
}

void kefAbstractTransformation::transformRowToVoxel(int first, int count, float stepX, float y, float z,
                                                    const float* spacing, float* qx, float* qy, float* qz) const {
  for (int c = 0; c < count; c++) {
    // x is multiplied afresh from the index rather than accumulated, so rounding does not drift
    // along the row and a row split into several runs gets the same points.
    const float p[3] = {static_cast<float>(first + c) * stepX, y, z};
    float q[3];
    transformPointToVoxel(p, q, spacing);
    qx[c] = q[0];
    qy[c] = q[1];
    qz[c] = q[2];
  }
}

void kefAbstractTransformation::computeDisplacement(const float* in, float* out) const {
  // out is filled before in is subtracted, so passing one array for both would always give zero.
  transformPoint(in, out);
  out[0] -= in[0];
  out[1] -= in[1];
  out[2] -= in[2];
}

namespace {

// Clamps (lo, hi) pairs into the field; an upper bound below its lower bound
// is raised to it, so at least one voxel per axis is visited.
void clampBounds(int* bounds, const int* dims) {
  // Needs at least one voxel on each axis, since dims[a] - 1 would otherwise fall below 0; callers
  // test hasEmptyAxis first.
  for (int a = 0; a < 3; a++) {
    // The lower bound goes first because the upper one is clamped against it: (12, 3) on an axis
    // of 10 voxels becomes (9, 9).
    bounds[2 * a] = kefUtil::irange(bounds[2 * a], 0, dims[a] - 1);
    bounds[2 * a + 1] = kefUtil::irange(bounds[2 * a + 1], bounds[2 * a], dims[a] - 1);
  }
}

bool hasEmptyAxis(const int* dims) { return dims[0] < 1 || dims[1] < 1 || dims[2] < 1; }

}  // namespace

int kefAbstractTransformation::inPlaceComputeDisplacementField(kefSimpleImage<float>* field,
                                                               int* bounds) const {
  const int* dims = field->getDimensions();
  if (dims[3] != 3) {
    std::cerr << "Bad image for storing disp field .. frames=3 " << std::endl;
    return 0;
  }
  // A field without voxels along some axis has nothing to compute; the
  // bounds are left as given since no range inside it exists.
  if (hasEmptyAxis(dims)) return 1;
  clampBounds(bounds, dims);
  const float* spc = field->getSpacing();
  const int64_t volume = field->getVolumeSize();
  // The three components lie as whole volumes one after another, not interleaved, which is why the
  // frame count must be 3.
  float* x = field->getData();
  float* y = x + volume;
  float* z = y + volume;
  float p[3], d[3];
  for (int k = bounds[4]; k <= bounds[5]; k++) {
    p[2] = float(k) * spc[2];
    for (int j = bounds[2]; j <= bounds[3]; j++) {
      p[1] = float(j) * spc[1];
      // Offset of the row's first voxel: with dims 10 x 8, j = 3 and k = 2 give (2 * 8 + 3) * 10 =
      // 190. Widening k first keeps the products in 64 bits.
      int64_t row = (int64_t(k) * dims[1] + j) * dims[0];
      for (int i = bounds[0]; i <= bounds[1]; i++) {
        p[0] = float(i) * spc[0];
        computeDisplacement(p, d);
        x[row + i] = d[0];
        y[row + i] = d[1];
        z[row + i] = d[2];
      }
    }
  }
  return 1;
}

std::unique_ptr<kefSimpleImage<float>> kefAbstractTransformation::computeDisplacementField(
    const int* dims, const float* spacing) const {
  auto field = std::make_unique<kefSimpleImage<float>>(name + ":dispfield");
  int d[5] = {dims[0], dims[1], dims[2], 3, 1};
  float s[5] = {spacing[0], spacing[1], spacing[2], 1.0f, 1.0f};
  field->allocate(d, s);
  if (hasEmptyAxis(d)) return field;
  // Bounds are inclusive, hence the minus one, and sit in a local array because the callee may
  // rewrite them.
  int all[6] = {0, d[0] - 1, 0, d[1] - 1, 0, d[2] - 1};
  inPlaceComputeDisplacementField(field.get(), all);
  return field;
}

// Voxels are paired by index and spacing is not compared. The squared differences of all three
// components are summed but divided by the voxel count alone, so a constant difference of (3, 4,
// 0) gives 5.
float kefAbstractTransformation::computeDisplacementFieldSSD(kefSimpleImage<float>* a,
                                                             kefSimpleImage<float>* b, int* bounds,
                                                             int debug) {
  const int* da = a->getDimensions();
  const int* db = b->getDimensions();
  bool same = da[3] == 3;
  for (int i = 0; i < 5; i++) same = same && da[i] == db[i];
  if (!same) {
    std::cerr << "Bad image for computing dispfield SSD. Either unequal sizes or frames!=3 "
              << std::endl;
    return -1.0f;
  }
  // No voxels, no difference.
  if (hasEmptyAxis(da)) return 0.0f;
  clampBounds(bounds, da);
  if (debug)
    std::cout << "Computing SSD bounds=" << bounds[0] << ":" << bounds[1] << ", " << bounds[2]
              << ":" << bounds[3] << ", " << bounds[4] << ":" << bounds[5] << "( dim=" << da[0]
              << "," << da[1] << "," << da[2] << ")" << std::endl;
  const int64_t volume = a->getVolumeSize();
  const float* pa = a->getData();
  const float* pb = b->getData();
  double sum = 0.0;
  for (int k = bounds[4]; k <= bounds[5]; k++) {
    for (int j = bounds[2]; j <= bounds[3]; j++) {
      int64_t row = (int64_t(k) * da[1] + j) * da[0];
      for (int i = bounds[0]; i <= bounds[1]; i++) {
        for (int c = 0; c < 3; c++) {
          int64_t v = row + i + c * volume;
          double diff = static_cast<double>(pa[v] - pb[v]);
          sum += diff * diff;
        }
      }
    }
  }
  // Clamping leaves at least one voxel per axis, so n is at least 1 and the division below is
  // defined.
  const int64_t n = int64_t(bounds[1] - bounds[0] + 1) * (bounds[3] - bounds[2] + 1) *
                    (bounds[5] - bounds[4] + 1);
  const float result = static_cast<float>(std::sqrt(sum / static_cast<double>(n)));
  if (debug) std::cout << "\t\t\t np=" << n << " ssd=" << sum << "  v=" << result << std::endl;
  return result;
}

int64_t kefAbstractTransformation::readableBytes(const unsigned char* block,
                                                 const kefReadBounds& bounds) {
  int64_t registered = kefMemoryManagement::bytesAvailableAt(block);
  // A negative value on either side means that side sets no limit, so the other is returned as it
  // is; if both are negative the result stays negative.
  if (bounds.bytes < 0) return registered;
  if (registered < 0) return bounds.bytes;
  return registered < bounds.bytes ? registered : bounds.bytes;
}

int64_t kefAbstractTransformation::statedBlockBytes(const unsigned char* block, int64_t available) {
  if (block == nullptr) return -1;
  if (available >= 0 && available < kefBlock::HEADER_BYTES) return -1;
  const kefBlock::Header h = kefBlock::readHeader(block);
  if (h.headerSize < 0) return -1;
  int64_t data = h.dataBytes;
  if (data < 0) {
    // Only simple data carry the large-size mark; a matrix block resolves it
    // from its rows and columns.
    if (h.magic != kefBlock::MATRIX_MAGIC || h.headerSize < 8) return -1;
    // Rows and columns sit at bytes 16 and 20, just after the common header, so 8 more bytes must
    // be readable before they are fetched.
    if (available >= 0 && available < kefBlock::HEADER_BYTES + 8) return -1;
    int64_t counts[2] = {kefBlock::readInt(block, 16), kefBlock::readInt(block, 20)};
    int64_t elements = kefBlock::checkedProduct(counts, 2);
    // The mark is minus the element size: D = -4 with 4 rows and 4 columns gives 16 * 4 = 64 data
    // bytes, and 88 in total with an 8-byte specific header.
    int64_t size = -int64_t(h.dataBytes);
    // The size is compared by division, so the product below cannot overflow.
    if (elements < 0 || elements > (int64_t(1) << 40) || (elements > 0 && size > (int64_t(1) << 62) / elements))
      return -1;
    data = elements * size;
  }
  int64_t total = kefBlock::HEADER_BYTES + h.headerSize + data;
  // With an unknown limit the header's own total is accepted unchecked.
  if (available >= 0 && total > available) return -1;
  return total;
}

// Only prints; the caller must still return its own failure.
void kefAbstractTransformation::reportTruncated(int64_t available, const std::string& kind) {
  std::cerr << "Block runs past the " << available
            << " bytes it may use. Can not deserialize pointer as " << kind << " " << std::endl;
}
