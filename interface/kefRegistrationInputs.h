// The blocks every registration export links the same way: the reference
// and target images as float, and an initial matrix, which must be 4 x 4.
#ifndef KEF_REGISTRATION_INPUTS_H
#define KEF_REGISTRATION_INPUTS_H

#include <memory>

#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"
#include "interface/kefExportFrame.h"

namespace kefRegistrationInputs {

struct ImagePair {
  std::shared_ptr<kefSimpleImage<float>> reference, target;
};

// False after the link's one line.
inline bool linkImages(unsigned char* referenceBlock, unsigned char* targetBlock, ImagePair& pair) {
  pair.reference = kefExportFrame::link<kefSimpleImage<float>>(referenceBlock, "reference_image_json");
  if (!pair.reference) return false;
  pair.target = kefExportFrame::link<kefSimpleImage<float>>(targetBlock, "target_image_json");
  return pair.target != nullptr;
}

// Empty after one line; the matrix reader itself accepts any shape.
inline std::unique_ptr<kefSimpleMatrix<float>> linkInitialMatrix(unsigned char* block) {
  auto matrix = kefExportFrame::link<kefSimpleMatrix<float>>(block, "initial_matrix_json");
  if (!matrix) return nullptr;
  if (matrix->getNumRows() != 4 || matrix->getNumCols() != 4 || matrix->getLength() < 16) {
    kefExportFrame::fail("the initial matrix must be 4 x 4");
    return nullptr;
  }
  return matrix;
}

}  // namespace kefRegistrationInputs

#endif
