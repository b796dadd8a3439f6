// projectImageWASM, backProjectImageWASM and addGridToImageWASM: views of a
// volume along an axis, the way back onto its surface, and the grid overlay.
#include <iostream>
#include <memory>

#include "core/kefSimpleImage.h"
#include "interface/kefExportFrame.h"
#include "projection/kefAdvancedImageAlgorithms.h"

namespace {

// The keys of a projection, in the order the export reads them. The clamps
// belong to the algorithms; the values pass as read.
struct ProjectionSettings {
  // Switches are kept as ints, the form in which they are handed to the projection functions.
  int domip, flip, lps, axis;
  float sigma, threshold, gradsigma;
  int window;
};

// Collects the keys in one place for both the masked and the unmasked branch of
// projectImageTemplate. Every key has a default, so an empty list is valid and asks for a surface
// projection along axis 1.
ProjectionSettings readProjectionSettings(const kefJSONParameterList& plist) {
  ProjectionSettings s;
  s.domip = plist.getBooleanValue("domip", 0);
  s.flip = plist.getBooleanValue("flip", 0);
  s.lps = plist.getBooleanValue("lps", 0);
  s.axis = plist.getIntValue("axis", 1, 0);
  s.sigma = plist.getFloatValue("sigma", 1.0f, 0);
  s.threshold = plist.getFloatValue("threshold", 0.05f, 0);
  s.gradsigma = plist.getFloatValue("gradsigma", 1.0f, 0);
  s.window = plist.getIntValue("window", 5, 0);
  return s;
}

// A maximum intensity projection runs in the type "datatype" names (the
// block's own by default); every surface projection runs in float.
int projectionType(const kefJSONParameterList* plist, int blockCode) {
  // Used by byChoice to pick the instance before the image is linked. A short block with "domip"
  // true and no "datatype" runs as short; the same block without "domip" runs as float.
  return plist->getBooleanValue("domip", 0) ? kefExportFrame::typeByName(plist, blockCode)
                                            : kefDataTypes::FLOAT;
}

}  // namespace

// Runs one of two projections, depending on whether the host passed a mask block. The instance
// type T applies to the image and the mask alike.
template <class T>
unsigned char* projectImageTemplate(kefSimpleImage<T>* input, unsigned char* maskBlock,
                                    kefJSONParameterList* plist, int debug) {
  std::unique_ptr<kefSimpleImage<T>> mask;
  if (maskBlock != nullptr) {
    // The mask is linked in the type chosen for the image, as projectImageWithMask takes both in
    // T. A mask that cannot be linked ends the call rather than giving an unmasked projection.
    mask = kefExportFrame::link<kefSimpleImage<T>>(maskBlock, "mask_json");
    if (!mask) return nullptr;
  }
  const ProjectionSettings s = readProjectionSettings(*plist);
  if (debug) std::cout << "Beginning actual Image Projecting" << std::endl;
  // A mask takes precedence over the kind of projection: this branch does not pass on domip, sigma
  // or threshold, so those keys have no effect on its algorithm. "domip" still influences the type
  // T through projectionType. The output is float whatever T is.
  if (mask) {
    auto output = std::make_unique<kefSimpleImage<float>>("output_proj");
    const int ok = kefAdvancedImageAlgorithms::projectImageWithMask<T>(input, mask.get(), output.get(), s.axis,
                                                                       s.flip, s.lps, s.gradsigma, s.window);
    if (debug) std::cout << "Mask Projecting Done ok=" << ok << std::endl;
    // On failure the unique_ptr frees the output as the function returns, and the host gets null.
    return ok ? kefExportFrame::detach(output) : nullptr;
  }
  auto output = kefAdvancedImageAlgorithms::projectImage<T>(input, s.domip, s.axis, s.flip, s.lps, s.sigma,
                                                            s.threshold, s.gradsigma, s.window);
  if (debug) std::cout << "Projecting Done" << std::endl;
  return kefExportFrame::detach(output);
}

KEF_EXPORT unsigned char* projectImageWASM(unsigned char* image, unsigned char* mask, const char* json, int debug) {
  return kefExportFrame::byChoice({__func__, json, debug}, projectionType, KEF_PER_TYPE(projectImageTemplate),
                                  image, mask);
}

// Its lines go to standard output whatever the debug flag: the parse and
// link failures, each after the reason the parser or the link gave.
unsigned char* backProjectImageTemplate(unsigned char* volumeBlock, unsigned char* pictureBlock, const char* json,
                                        int debug) {
  auto plist = kefExportFrame::parse(json);
  if (!plist) {
    std::cout << "_____ Failed to parse parameters in backProjectImageWASM" << std::endl;
    return nullptr;
  }
  // Printed here because the export gives the frame a call without text, so the frame has no list
  // to show.
  if (debug) plist->print("from backProjectImageWASM", kefExportFrame::kTitledListPrefix);
  // Both blocks are read as float whatever type they hold, so the algorithm needs a single
  // instance and the export no table of types.
  auto volume = kefExportFrame::link<kefSimpleImage<float>>(volumeBlock, "threed");
  if (!volume) {
    std::cout << "_____ Failed to link into input_ptr in backProjectImageWASM" << std::endl;
    return nullptr;
  }
  auto picture = kefExportFrame::link<kefSimpleImage<float>>(pictureBlock, "twod");
  if (!picture) {
    std::cout << "_____ Failed to link into two2d_ptr in backProjectImageWASM" << std::endl;
    return nullptr;
  }
  const int flip = plist->getBooleanValue("flip", 0);
  const int flipy = plist->getBooleanValue("flipy", 0);
  // Axis, threshold and window have the same defaults as in readProjectionSettings (1, 0.05 and
  // 5), so a projection and a back projection that both leave them out agree. Change them in both
  // places together.
  const int axis = plist->getIntValue("axis", 1, 0);
  const float threshold = plist->getFloatValue("threshold", 0.05f, 0);
  const int window = plist->getIntValue("window", 5, 0);
  if (debug) std::cout << "Beginning actual Image Back Projecting" << std::endl;
  // The volume comes first and the picture second, in the order of the export's own arguments;
  // both are float images, so the compiler would not notice a swap.
  auto output = kefAdvancedImageAlgorithms::backProjectImage<float>(volume.get(), picture.get(), axis, flip, flipy,
                                                                    threshold, window);
  if (debug) std::cout << "Back Projecting Done" << std::endl;
  return kefExportFrame::detach(output);
}

KEF_EXPORT unsigned char* backProjectImageWASM(unsigned char* volume, unsigned char* image2d, const char* json,
                                               int debug) {
  if (debug) std::cout << "_____ Beginning backProjectImageWASM" << std::endl;
  // The JSON text follows the two blocks as a plain argument, and the template does the parsing so
  // that it can print its own failure line.
  return kefExportFrame::fixedType(kefExportFrame::CallWithoutText(__func__, debug), backProjectImageTemplate,
                                   volume, image2d, json);
}

// Draws the overlay in the voxel type T of the chosen instance. The gap is read as an int and the
// intensity as a float, with defaults 8 and 2.0, and both pass to the algorithm as read.
template <class T>
unsigned char* addGridToImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  const int gap = plist->getIntValue("gap", 8, 0);
  const float value = plist->getFloatValue("value", 2.0f, 0);
  if (debug)
    std::cout << "Beginning actual addGridToImage : gap=" << gap << " intensity value=" << value << std::endl;
  auto output = kefAdvancedImageAlgorithms::addGridToImage<T>(input, gap, value);
  if (debug) std::cout << "addGridToImage Done" << std::endl;
  return kefExportFrame::detach(output);
}

KEF_EXPORT unsigned char* addGridToImageWASM(unsigned char* image, const char* json, int debug) {
  // Selected through named, as the extraction exports are, and not through projectionType, so
  // "domip" plays no part here.
  return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(addGridToImageTemplate), image);
}
