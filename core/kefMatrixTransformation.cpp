#include "core/kefMatrixTransformation.h"

#include "core/kefMemoryManagement.h"
#include "core/kefUtil.h"

kefMatrixTransformation::kefMatrixTransformation(const std::string& object_name)
    : kefAbstractTransformation(object_name) {
  class_name = "kefMatrixTransformation";
  magic_type = kefBlock::MATRIX_MAGIC;
  inPlaceIdentity(matrix);
}

void kefMatrixTransformation::inPlaceIdentity(float m[4][4]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) m[r][c] = (r == c) ? 1.0f : 0.0f;
}

void kefMatrixTransformation::identity() { inPlaceIdentity(matrix); }

// The sums keep this order of additions, in single precision; the input is
// read into locals first so that a caller passing one array for both still
// gets the mapped point.
void kefMatrixTransformation::transformPoint(const float* in, float* out) const {
  const float x = in[0], y = in[1], z = in[2];
  for (int r = 0; r < 3; r++)
    out[r] = ((matrix[r][0] * x + matrix[r][1] * y) + matrix[r][2] * z) + matrix[r][3];
}

void kefMatrixTransformation::transformPointToVoxel(const float* in, float* out,
                                                    const float* spacing) const {
  const float x = in[0], y = in[1], z = in[2];
  for (int r = 0; r < 3; r++)
    out[r] = (((matrix[r][0] * x + matrix[r][1] * y) + matrix[r][2] * z) + matrix[r][3]) / spacing[r];
}

void kefMatrixTransformation::getMatrix(float m[4][4]) const {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) m[r][c] = matrix[r][c];
}

int kefMatrixTransformation::setMatrix(const float m[4][4]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) matrix[r][c] = m[r][c];
  return 1;
}

int kefMatrixTransformation::setSimpleMatrix(kefSimpleMatrix<float>* m) {
  if (m == nullptr || m->getNumRows() != 4 || m->getNumCols() != 4) return 0;
  float values[4][4];
  const float* data = m->getData();
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) values[r][c] = data[r * 4 + c];
  return setMatrix(values);
}

std::unique_ptr<kefSimpleMatrix<float>> kefMatrixTransformation::getSimpleMatrix(
    const std::string& matrix_name) const {
  auto m = std::make_unique<kefSimpleMatrix<float>>(matrix_name);
  m->allocate(4, 4);
  float* data = m->getData();
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) data[r * 4 + c] = matrix[r][c];
  return m;
}

// The block is that of the temporary matrix object, so it is registered as
// ":raw" and handed over without an owner.
unsigned char* kefMatrixTransformation::serialize() {
  auto m = getSimpleMatrix("");
  return m->detachRawData();
}

void kefMatrixTransformation::serializeInPlace(unsigned char* block) {
  auto m = getSimpleMatrix("");
  kefMemoryManagement::copy_memory(block, m->getRawData(), getRawSize());
}

int kefMatrixTransformation::deSerializeWithin(unsigned char* block, const kefReadBounds& bounds) {
  if (block == nullptr) {
    std::cerr << "Bad data set (null block)" << std::endl;
    return 0;
  }
  const int64_t available = readableBytes(block, bounds);
  if (available >= 0 && statedBlockBytes(block, available) < 0) {
    reportTruncated(available, "kefMatrixTransformation");
    return 0;
  }
  // A matrix nested in a collection or combo sits at whatever offset the
  // items before it leave; off float alignment it is read as a copy.
  kefSimpleMatrix<float> m("simplematrix");
  if (!m.linkForReading(block)) return 0;
  return setSimpleMatrix(&m);
}

void kefMatrixTransformation::printSelf() { kefUtil::printMatrix(&matrix[0][0], name); }
