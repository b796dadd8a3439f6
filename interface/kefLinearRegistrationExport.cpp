// uses_gpl and runLinearRegistrationWASM: the linear registration of two
// images from the host, optionally from a 4x4 starting matrix, returned as
// a float matrix block (the 4x4 result, or the 29 values as 29 x 1).
#include <cmath>
#include <iostream>
#include <memory>

#include "core/kefMatrixTransformation.h"
#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"
#include "interface/kefExportFrame.h"
#include "interface/kefRegistrationInputs.h"
#include "interface/kefRegistrationKeys.h"
#include "registration/kefLinearImageRegistration.h"
#include "support/kefEigenUtil.h"

// Answers a constant flag and registers two image blocks linearly. The worker parses the text,
// links both images, builds the starting transformation and reads the settings before it runs, so
// an unusable input ends the call with null before any registration starts. The boolean
// "return_vector" then decides whether the parameters or the output matrix go back.
KEF_EXPORT int uses_gpl() { return 1; }

namespace {

// The list is parsed here, not by the frame: the debug flag prints only
// the opening line, never the list.
unsigned char* runLinearRegistrationTemplate(unsigned char* referenceBlock, unsigned char* targetBlock,
                                             unsigned char* initialBlock, const char* json, int debug) {
  if (json == nullptr) return kefExportFrame::fail("null JSON text");
  auto plist = kefExportFrame::parse(json);
  if (!plist) return nullptr;
  const int returnVector = plist->getBooleanValue("return_vector", 0);

  kefRegistrationInputs::ImagePair images;
  if (!kefRegistrationInputs::linkImages(referenceBlock, targetBlock, images)) return nullptr;

  kefMatrixTransformation initial("parse_initial");
  // Identity is the start when the host passes no initial block; a block that is given but cannot
  // be linked ends the call instead of falling back to identity.
  initial.identity();
  if (initialBlock != nullptr) {
    auto matrix = kefRegistrationInputs::linkInitialMatrix(initialBlock);
    if (!matrix) return nullptr;
    initial.setSimpleMatrix(matrix.get());
  }

  kefLinearRegistrationParameters settings;
  kefRegistrationKeys::read(*plist, settings);
  // The current setting serves as the default of its own key, so a key missing from the list
  // leaves the value as it was.
  settings.mode = plist->getIntValue("mode", settings.mode, 0);
  settings.centeronrefonly = plist->getBooleanValue("centeronrefonly", settings.centeronrefonly);

  kefLinearImageRegistration registration("linear registration");
  registration.setReferenceImage(images.reference);
  registration.setTargetImage(images.target);
  // The registration gets the address of a local object. It is declared before the registration
  // and therefore destroyed after it, an order to keep when moving these lines.
  registration.setInitialTransformation(&initial);
  if (!registration.run(settings)) return kefExportFrame::fail(registration.getFailure());

  if (returnVector) {
    auto vector = registration.getTransformationParameterVector();
    // The parameters become a matrix of one column, one row per value, so they leave through the
    // same float matrix format as the 4x4 result.
    Eigen::MatrixXf values(vector->getLength(), 1);
    for (int64_t i = 0; i < vector->getLength(); i++) values(i, 0) = vector->getData()[i];
    return kefEigenUtil::serializeAndReturn(values, "param_vector");
  }
  auto matrix = registration.getOutputMatrix();
  return kefExportFrame::detach(matrix);
}

}  // namespace

KEF_EXPORT unsigned char* runLinearRegistrationWASM(unsigned char* reference, unsigned char* target,
                                                    unsigned char* initial, const char* json, int debug) {
  if (debug) std::cout << "_____ Beginning runLinearRegistrationJSON" << std::endl;
  // The call record carries no text, so the JSON travels as an ordinary argument after the three
  // blocks and the worker parses it itself.
  return kefExportFrame::fixedType(kefExportFrame::CallWithoutText(__func__, debug), runLinearRegistrationTemplate,
                                   reference, target, initial, json);
}
