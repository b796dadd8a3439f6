// The matrix file formats for hosts that read and write the files
// themselves: a matrix out of a MAT-file's bytes, the legacy matrix text in
// both directions, and the NIfTI-1 quaternion of a 4x4 matrix.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>

#include "core/kefSimpleMatrix.h"
#include "core/kefSimpleVector.h"
#include "interface/kefExportFrame.h"
#include "support/kefEigenUtil.h"
#include "support/kefLegacyFileSupport.h"

namespace {

// The MAT export parses its text in the body: a text that does not parse
// is named on standard error after the parser's own line.
unsigned char* parseMatlabV6Template(unsigned char* block, const char* json, int debug) {
  if (json == nullptr) return kefExportFrame::fail("null JSON text");
  auto plist = kefExportFrame::parse(json);
  if (!plist) {
    std::cerr << "Failed to parse" << json << std::endl;
    return nullptr;
  }
  if (debug) plist->print("from parseMatlabV6", kefExportFrame::kTitledListPrefix);
  const std::string name = plist->getValue("name", "");
  if (block == nullptr) return kefExportFrame::fail("null input block");
  auto bytes = kefExportFrame::link<kefSimpleVector<unsigned char>>(block, "mat_vector");
  if (!bytes) {
    std::cerr << "Failed to deserialize vector from mat stuff" << std::endl;
    return nullptr;
  }
  if (debug) {
    std::cout << std::endl;
    std::cout << "Looking for matrix *" << name << "* in vector of length=" << bytes->getLength() << std::endl;
  }
  int ok = 0;
  const Eigen::MatrixXf matrix =
      kefEigenUtil::importFromMatlabV6(bytes->getData(), bytes->getLength(), name, 0, ok);
  if (debug) std::cout << "Ok=" << ok << std::endl;
  if (ok != 1) return nullptr;
  auto result = kefEigenUtil::createSimpleMatrix(matrix, "matfile");
  return kefExportFrame::detach(result);
}

// Never null for a text: a text the reader refuses gives the 1 x 1 zero
// matrix, which is how the host learns of the failure.
unsigned char* parseMatrixTextFileTemplate(const char* text, int debug) {
  if (text == nullptr) return kefExportFrame::fail("null matrix text");
  Eigen::MatrixXf matrix;
  if (!kefLegacyFileSupport::parseMatrixTextFile(text, matrix, debug)) {
    if (debug) std::cout << "parse failed returning zero matrix" << std::endl;
    matrix = Eigen::MatrixXf::Zero(1, 1);
  }
  return kefEigenUtil::serializeAndReturn(matrix, "legacy_matrix");
}

unsigned char* createMatrixTextFileTemplate(unsigned char* block, const char* name, int legacy, int debug) {
  if (name == nullptr) return kefExportFrame::fail("null matrix name");
  auto object = std::make_unique<kefSimpleMatrix<float>>("matrix");
  Eigen::MatrixXf matrix;
  if (!kefEigenUtil::deserializeAndMapToEigenMatrix(object.get(), block, matrix, debug)) {
    if (debug) std::cerr << "Failed to deserialize matrix pointer" << std::endl;
    return nullptr;
  }
  // A line break in the name would shift the rows and columns lines, and
  // the reader would refuse the text this writes.
  std::string oneLine(name);
  std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
  std::replace(oneLine.begin(), oneLine.end(), '\r', ' ');
  const std::string text = kefLegacyFileSupport::writeMatrixTextFile(matrix, oneLine, legacy, debug);
  if (debug) std::cout << text << std::endl;
  auto result = kefLegacyFileSupport::storeStringInSimpleVector(text);
  return kefExportFrame::detach(result);
}

unsigned char* niftiMat44ToQuaternionTemplate(unsigned char* block, int debug) {
  auto object = std::make_unique<kefSimpleMatrix<float>>("matrix");
  Eigen::MatrixXf matrix;
  if (!kefEigenUtil::deserializeAndMapToEigenMatrix(object.get(), block, matrix, debug)) return nullptr;
  // The conversion reads the upper-left 4 x 4; a smaller matrix (a vector
  // block read as n x 1) has none.
  if (matrix.rows() < 4 || matrix.cols() < 4)
    return kefExportFrame::fail("needs a matrix of at least 4 x 4, not " + std::to_string(matrix.rows()) + " x " +
                                std::to_string(matrix.cols()));
  Eigen::MatrixXf quaternion;
  kefLegacyFileSupport::convertMat44ToQuatern(matrix, quaternion, debug);
  return kefEigenUtil::serializeAndReturn(quaternion, "quatern_matrix");
}

}  // namespace

KEF_EXPORT unsigned char* parseMatlabV6WASM(unsigned char* block, const char* json, int debug) {
  return kefExportFrame::noVoxelType({__func__, debug}, parseMatlabV6Template, block, json);
}

KEF_EXPORT unsigned char* parseMatrixTextFileWASM(const char* text, int debug) {
  return kefExportFrame::noVoxelType({__func__, debug}, parseMatrixTextFileTemplate, text);
}

KEF_EXPORT unsigned char* createMatrixTextFileWASM(unsigned char* matrix, const char* name, int legacy, int debug) {
  return kefExportFrame::noVoxelType({__func__, debug}, createMatrixTextFileTemplate, matrix, name, legacy);
}

KEF_EXPORT unsigned char* niftiMat44ToQuaternionWASM(unsigned char* matrix, int debug) {
  return kefExportFrame::noVoxelType({__func__, debug}, niftiMat44ToQuaternionTemplate, matrix);
}
