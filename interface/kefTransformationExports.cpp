// Transformations for hosts: any transformation block sampled as a
// displacement field, and the combination text (a linear part and B-spline
// grids) in both directions.
#include <iostream>
#include <memory>
#include <string>

#include "core/kefComboTransformation.h"
#include "core/kefDataObjectFactory.h"
#include "interface/kefExportFrame.h"
#include "support/kefLegacyFileSupport.h"

namespace {

// Converts transformation blocks and combination text for a host. Each exported function at the
// end passes a body from the unnamed namespace to kefExportFrame::noVoxelType, followed by the
// host's own arguments. A body reads its input into a local object, so each return path releases
// it, and hands back either a new block or a null pointer after an error line. No state is kept
// between calls.
unsigned char* computeDisplacementFieldTemplate(unsigned char* block, kefJSONParameterList* plist, int debug) {
  std::shared_ptr<kefAbstractTransformation> xform;
  if (block != nullptr) xform = kefDataObjectFactory::deserializeTransformation(block, "dispxform");
  // A null block and a block that cannot be read both leave xform empty, so one test and one
  // message cover the two cases.
  if (!xform) {
    std::cerr << "Failed to deserialize transformation " << std::endl;
    return nullptr;
  }
  int dims[3];
  float spacing[3];
  // Each axis is looked up by its own index and falls back alone: "dimensions": [32, 32] gives 32
  // x 32 x 64, and a missing spacing entry gives 1.
  for (int i = 0; i < 3; i++) {
    dims[i] = plist->getIntValue("dimensions", 64, i);
    spacing[i] = plist->getFloatValue("spacing", 1.0f, i);
  }
  if (debug) {
    std::cout << "Computing Displacement Field dim=" << dims[0] << "," << dims[1] << "," << dims[2]
              << "  spa=" << spacing[0] << "," << spacing[1] << "," << spacing[2] << " with "
              << xform->getClassName() << std::endl;
    // A fixed point sent through the transformation lets the log show whether it was read as
    // expected. This runs before the dimensions are checked, so a refused call still leaves these
    // lines.
    const float probe[3] = {20, 20, 20};
    float mapped[3];
    xform->transformPoint(probe, mapped);
    std::cout << "Mapping " << xform->getClassName() << " (20,20,20) -> " << mapped[0] << ", " << mapped[1] << ", "
              << mapped[2] << std::endl;
  }
  // A grid without voxels is no field a host could use.
  if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
    return kefExportFrame::fail("dimensions must be at least 1, not " + std::to_string(dims[0]) + "," +
                                std::to_string(dims[1]) + "," + std::to_string(dims[2]));
  auto field = xform->computeDisplacementField(dims, spacing);
  return kefExportFrame::detach(field);
}

// The combination as the reading left it, whatever the reading said: the
// identity without grids after a text it refused.
unsigned char* parseComboTransformTextFileTemplate(const char* text, int debug) {
  if (text == nullptr) return kefExportFrame::fail("null combination text");
  kefComboTransformation combo("comboxform");
  // The status is only printed. The combo is serialized either way, so a host cannot tell refused
  // text from a true identity by a null result.
  const int status = kefLegacyFileSupport::parseLegacyGridTransformationFile(text, &combo, debug);
  if (debug) std::cout << " Parsed file for combo transformation status=" << status << std::endl;
  return kefExportFrame::serializeResult(&combo);
}

unsigned char* createComboTransformationTextFileTemplate(unsigned char* block, int debug) {
  if (block == nullptr) return kefExportFrame::fail("null input block");
  kefComboTransformation combo("comboxform");
  if (!combo.deSerialize(block)) {
    std::cerr << "Failed to serialize ptr for combo" << std::endl;
    return nullptr;
  }
  // The text is wrapped in a vector object because detach hands over data objects, not strings;
  // the host then frees it like any other result.
  auto result = kefLegacyFileSupport::storeStringInSimpleVector(
      kefLegacyFileSupport::writeLegacyGridTransformationFile(&combo, debug));
  return kefExportFrame::detach(result);
}

}  // namespace

KEF_EXPORT unsigned char* computeDisplacementFieldWASM(unsigned char* transformation, const char* json, int debug) {
  if (debug) std::cout << "_____ Beginning computeDisplacementFieldJSON" << std::endl;
  // This call carries the JSON text, so the body receives a parsed list. The two exports below
  // build theirs from the name and debug flag alone, and their bodies take no list.
  return kefExportFrame::noVoxelType(kefExportFrame::Call(__func__, json, debug).titled("from computeDisplacementField"),
                                     computeDisplacementFieldTemplate, transformation);
}

KEF_EXPORT unsigned char* parseComboTransformTextFileWASM(const char* text, int debug) {
  return kefExportFrame::noVoxelType({__func__, debug}, parseComboTransformTextFileTemplate, text);
}

KEF_EXPORT unsigned char* createComboTransformationTextFileWASM(unsigned char* combo, int debug) {
  return kefExportFrame::noVoxelType({__func__, debug}, createComboTransformationTextFileTemplate, combo);
}
