// morphologyOperationWASM and seedConnectivityWASM: mask operations on a
// private unsigned char copy of the input, whatever its voxel type.
#include <iostream>
#include <memory>
#include <string>

#include "core/kefSimpleImage.h"
#include "imaging/kefSimpleImageSegmentationAlgorithms.h"
#include "interface/kefExportFrame.h"

namespace {

// Reads a block of any voxel type as unsigned char. The ownCopy mode gives the operation its own
// voxels, so work on the mask does not touch the host's block. Both templates return null at once
// when this gives an empty pointer.
std::unique_ptr<kefSimpleImage<unsigned char>> linkMask(unsigned char* image) {
  return kefExportFrame::link<kefSimpleImage<unsigned char>>(image, "input_image", kefExportFrame::LinkMode::ownCopy);
}

const std::string kRule(35, '-');

}  // namespace

unsigned char* morphologyOperationTemplate(unsigned char* image, kefJSONParameterList* plist, int debug) {
  auto input = linkMask(image);
  if (!input) return nullptr;
  // The flag is reduced to exactly 0 or 1 before it goes on as an int; without the key the
  // operation runs in 3D.
  const int do3d = plist->getBooleanValue("3d", 1) ? 1 : 0;
  const int radius = plist->getIntValue("radius", 1, 0);
  std::string operation = plist->getValue("operation", "median");
  // Whole-text, case-sensitive: anything but "dilate" and "erode" is the
  // median, and is named so.
  int mode = 2;
  // The text becomes the code that doBinaryMorphology takes: "dilate" gives 1 and "erode" gives 0,
  // while "Dilate" with a capital matches neither and keeps 2. Resetting the text in the last
  // branch keeps the debug lines in step with the operation that really runs.
  if (operation == "dilate") mode = 1;
  else if (operation == "erode") mode = 0;
  else operation = "median";
  if (debug) {
    std::cout << "Morphology Operation: " << operation << "(" << mode << "), radius=" << radius << " in3d=" << do3d
              << std::endl;
    std::cout << kRule << std::endl;
  }
  auto result = kefSimpleImageSegmentationAlgorithms::doBinaryMorphology(input.get(), mode, radius, do3d);
  if (debug) {
    std::cout << std::endl;
    std::cout << "..... Morphology Operation " << operation << "(" << mode << ") done." << std::endl;
  }
  return kefExportFrame::detach(result);
}

// Follows the same course as the morphology template: private mask, keys, algorithm, detach.
unsigned char* seedConnectivityTemplate(unsigned char* image, kefJSONParameterList* plist, int debug) {
  auto input = linkMask(image);
  if (!input) return nullptr;
  const int oneconnected = plist->getBooleanValue("oneconnected", 1) ? 1 : 0;
  // The order i, j, k is the order in which the algorithm receives the array. Each coordinate
  // falls back to 50 separately, so a list with only "seedi" set to 10 gives the seed (10, 50,
  // 50).
  const int seed[3] = {plist->getIntValue("seedi", 50, 0), plist->getIntValue("seedj", 50, 0),
                       plist->getIntValue("seedk", 50, 0)};
  if (debug) {
    std::cout << "Seed Connectivity. seed=(" << seed[0] << ", " << seed[1] << ", " << seed[2]
              << ") oneconnected=" << oneconnected << std::endl;
    std::cout << kRule << std::endl;
  }
  auto result = kefSimpleImageSegmentationAlgorithms::seedConnectivityAlgorithm(input.get(), seed, oneconnected);
  if (debug) {
    std::cout << std::endl;
    std::cout << "..... Seed Connectivity done " << std::endl;
  }
  return kefExportFrame::detach(result);
}

KEF_EXPORT unsigned char* morphologyOperationWASM(unsigned char* image, const char* json, int debug) {
  // No table of instances is needed, because the mask is unsigned char for every input; the
  // template receives the raw block and links it itself.
  return kefExportFrame::fixedType({__func__, json, debug}, morphologyOperationTemplate, image);
}

KEF_EXPORT unsigned char* seedConnectivityWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::fixedType({__func__, json, debug}, seedConnectivityTemplate, image);
}
