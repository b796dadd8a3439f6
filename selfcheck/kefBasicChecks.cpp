/*
 * Gives a host two numeric probes to compare with its own results. One links a serialized matrix
 * block and sums squared differences from values computed by formula, so a perfect match gives 0.
 * The other feeds a mode, two image geometries and twelve parameters to a transformation and hands
 * back its matrix. Both trace their work on standard output and keep nothing between calls.
 */
#include "selfcheck/kefBasicChecks.h"

#include <iostream>
#include <vector>

#include "core/kefLinearTransformation.h"

float kefBasicChecks::expectedElement(int row, int column) {
  static const float offsets[4] = {0, 5, 20, 45};
  // Row 2, column 3 gives 3 * 10 + 45 = 75; column indexes the table and must stay within 0..3.
  return (row + 1) * 10.0f + offsets[column];
}

float kefBasicChecks::checkMatrix4x4(unsigned char* block) {
  kefSimpleMatrix<float> matrix("matrix");
  if (!matrix.linkIntoPointer(block, 0)) {
    std::cerr << "Failed to deserialize matrix" << std::endl;
    return kUnreadableMatrix;
  }
  // Only the total length is checked, so the first 16 values are read as four rows of four
  // whatever shape the block declares.
  if (matrix.getLength() < 16) {
    std::cerr << "Failed to deserialize matrix: " << matrix.getLength() << " values, fewer than 16" << std::endl;
    return kUnreadableMatrix;
  }
  const float* v = matrix.getData();
  float sum = 0.0f;
  for (int i = 0; i < 4; i++) {
    std::cout << " row = " << i << "C [ ";
    for (int j = 0; j < 4; j++) std::cout << v[4 * i + j] << " ";
    std::cout << "]" << std::endl;
    for (int j = 0; j < 4; j++) {
      const float d = expectedElement(i, j) - v[4 * i + j];
      sum += d * d;
    }
  }
  std::cout << "Sum = " << sum << std::endl;
  return sum;
}

std::unique_ptr<kefSimpleMatrix<float>> kefBasicChecks::linearTransformationMatrix(
    const kefSimpleImage<short>& image1, const kefSimpleImage<short>& image2, const float parameters[12], int mode,
    int debug) {
  const std::vector<float> values(parameters, parameters + 12);
  if (debug) {
    std::cout << "____ param vector = [ ";
    for (float v : values) std::cout << v << " ";
    std::cout << "]" << std::endl;
    std::cout << "____ \t creating transformation mode=" << mode << std::endl;
  }
  kefLinearTransformation xform("linear xform");
  xform.setMode(mode);
  xform.setShifts(image1.getDimensions(), image1.getSpacing(), image2.getDimensions(), image2.getSpacing());
  xform.setParameterVector(values, 0, 0);
  std::cout << "xform: " << xform.getName() << ", " << xform.getClassName() << std::endl;
  if (debug) xform.printSelf();
  return xform.getSimpleMatrix("outmatrix");
}
