// The first self-checks a host runs: a fixed number, the 4x4 matrix it
// serialized with known values, and the matrix of a linear transformation
// built from two images and twelve parameters.
#ifndef KEF_BASIC_CHECKS_H
#define KEF_BASIC_CHECKS_H

#include <memory>

#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"

class kefBasicChecks {
 public:
  kefBasicChecks() = delete;

  static constexpr int kLoadedValue = 1700;
  static constexpr float kUnreadableMatrix = 10000.0f;

  // Row i of the matrix every host builds: (i + 1) * 10 + (0, 5, 20, 45).
  static float expectedElement(int row, int column);

  // Sum of squared differences between the first 16 values of a matrix
  // block (any element type) and the expected matrix; kUnreadableMatrix
  // when the block is no matrix or holds fewer than 16 values.
  static float checkMatrix4x4(unsigned char* block);

  // The matrix of a kefLinearTransformation in `mode` (clamped by the
  // transformation) centred on the two images, from the twelve parameters
  // taken as they are (scales not in percent).
  static std::unique_ptr<kefSimpleMatrix<float>> linearTransformationMatrix(const kefSimpleImage<short>& image1,
                                                                           const kefSimpleImage<short>& image2,
                                                                           const float parameters[12], int mode,
                                                                           int debug);
};

#endif
