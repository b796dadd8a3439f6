// runNonLinearRegistrationWASM: the grid registration of two images from
// the host, optionally from an initial matrix, combo, grid or collection,
// returned as a combo block (the linear part, then one grid per level
// coarsest first, or one grid without append mode).
#include <iostream>
#include <memory>

#include "core/kefBlock.h"
#include "core/kefDataObjectFactory.h"
#include "interface/kefExportFrame.h"
#include "interface/kefRegistrationInputs.h"
#include "interface/kefRegistrationKeys.h"
#include "registration/kefNonLinearImageRegistration.h"

namespace {

// The initial transformation, or empty after one line. Any block that is
// no combo, grid or collection is read as a matrix, which must be 4 x 4.
std::shared_ptr<kefAbstractTransformation> readInitial(unsigned char* block) {
  const int magic = kefBlock::readInt(block, 0);
  if (magic != kefBlock::COMBO_MAGIC && magic != kefBlock::GRID_MAGIC && magic != kefBlock::COLLECTION_MAGIC) {
    if (!kefRegistrationInputs::linkInitialMatrix(block)) return nullptr;
  }
  auto initial = kefDataObjectFactory::deserializeTransformation(block, "initialxform");
  if (!initial) kefExportFrame::fail("the initial transformation could not be read");
  return initial;
}

// The list is parsed here, not by the frame: the debug flag prints only
// the opening line, never the list.
unsigned char* runNonLinearRegistrationTemplate(unsigned char* referenceBlock, unsigned char* targetBlock,
                                                unsigned char* initialBlock, const char* json, int debug) {
  if (json == nullptr) return kefExportFrame::fail("null JSON text");
  auto plist = kefExportFrame::parse(json);
  if (!plist) return nullptr;
  kefRegistrationInputs::ImagePair images;
  if (!kefRegistrationInputs::linkImages(referenceBlock, targetBlock, images)) return nullptr;

  kefNonLinearImageRegistration registration("nonlinear");
  registration.setReferenceImage(images.reference);
  registration.setTargetImage(images.target);
  if (initialBlock != nullptr) {
    if (!kefExportFrame::blockPresent(initialBlock)) return nullptr;
    auto initial = readInitial(initialBlock);
    if (!initial) return nullptr;
    registration.setInitialTransformation(initial);
  }

  kefNonLinearRegistrationParameters settings;
  kefRegistrationKeys::read(*plist, settings);
  settings.cps = plist->getFloatValue("cps", settings.cps, 0);
  settings.cpsrate = plist->getFloatValue("cpsrate", settings.cpsrate, 0);
  settings.lambda = plist->getFloatValue("lambda", settings.lambda, 0);
  settings.windowsize = plist->getFloatValue("windowsize", settings.windowsize, 0);
  settings.appendmode = plist->getBooleanValue("appendmode", settings.appendmode);
  if (!registration.run(settings)) return kefExportFrame::fail(registration.getFailure());
  return kefExportFrame::serializeResult(registration.getOutputTransformation().get());
}

}  // namespace

KEF_EXPORT unsigned char* runNonLinearRegistrationWASM(unsigned char* reference, unsigned char* target,
                                                       unsigned char* initial, const char* json, int debug) {
  if (debug) std::cout << "_____ Beginning runNonLinearRegistrationJSON" << std::endl;
  return kefExportFrame::fixedType(kefExportFrame::CallWithoutText(__func__, debug),
                                   runNonLinearRegistrationTemplate, reference, target, initial, json);
}
