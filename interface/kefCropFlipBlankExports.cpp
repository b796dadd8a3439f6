// cropImageWASM, flipImageWASM and blankImageWASM: edits of the voxel grid
// in the chosen voxel type.
#include <iostream>
#include <memory>

#include "core/kefSimpleImage.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/kefExportFrame.h"

namespace {

// First and last index along the first `axes` of x, y, z, frames: "i0",
// "i1", "j0", ... (defaults 0 and 100), as read.
void readBox(const kefJSONParameterList* plist, int axes, int* box) {
  // Keys run in first, last pairs per axis, so axis a lands in box[2 * a] and box[2 * a + 1]. With
  // axes = 3 the loop stops after k1 and the frame keys are not read; axes must not exceed 4.
  const char* keys[8] = {"i0", "i1", "j0", "j1", "k0", "k1", "t0", "t1"};
  // Odd slots hold a last index and default to 100, even ones a first index and default to 0: i =
  // 3 reads j1 with default 100. The caller's array needs room for 2 * axes ints.
  for (int i = 0; i < 2 * axes; i++) box[i] = plist->getIntValue(keys[i], i % 2 ? 100 : 0, 0);
}

}  // namespace

// Reads all four axes, frames included, as a box plus one increment per axis, and passes both to
// cropImage.
template <class T>
unsigned char* cropImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  int box[8];
  readBox(plist, 4, box);
  // Same axis order as box, so steps[a] belongs to the pair at box[2 * a]. An absent key gives
  // increment 1.
  int steps[4] = {plist->getIntValue("di", 1, 0), plist->getIntValue("dj", 1, 0), plist->getIntValue("dk", 1, 0),
                  plist->getIntValue("dt", 1, 0)};
  if (debug) {
    std::cout << "Beginning actual Image Cropping" << std::endl;
    std::cout << "Crop Regions : ";
    for (int a = 0; a < 4; a++) std::cout << box[2 * a] << ":" << box[2 * a + 1] << " (incr=" << steps[a] << ") ";
    std::cout << std::endl;
  }
  auto output = kefImageAlgorithms::cropImage<T>(input, box, steps);
  if (debug) std::cout << "Croping Done" << std::endl;
  return kefExportFrame::detach(output);
}

// Each flag defaults to 1, so a list naming none of the three asks for a flip along x, y and z; an
// axis is left out by setting its key to false.
template <class T>
unsigned char* flipImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  const int flags[3] = {plist->getBooleanValue("flipi", 1), plist->getBooleanValue("flipj", 1),
                        plist->getBooleanValue("flipk", 1)};
  if (debug) {
    std::cout << "Beginning actual Image Flipping" << std::endl;
    std::cout << "Flip Axis: " << flags[0] << ", " << flags[1] << ", " << flags[2] << std::endl;
  }
  auto output = kefImageAlgorithms::flipImage<T>(input, flags);
  if (debug) std::cout << "Fliping Done" << std::endl;
  return kefExportFrame::detach(output);
}

// Works like the crop but on three axes: box has six entries, and neither a frame range nor
// increments are read.
template <class T>
unsigned char* blankImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  int box[6];
  readBox(plist, 3, box);
  if (debug) {
    std::cout << "Beginning actual Image Blanking" << std::endl;
    std::cout << "Blank Regions : ";
    for (int a = 0; a < 3; a++) std::cout << box[2 * a] << ":" << box[2 * a + 1] << "  ";
    std::cout << std::endl;
  }
  auto output = kefImageAlgorithms::blankImage<T>(input, box);
  if (debug) std::cout << "Blanking Done" << std::endl;
  return kefExportFrame::detach(output);
}

// __func__ is expanded here and not in the template, so the name passed on is that of the export.
KEF_EXPORT unsigned char* cropImageWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(cropImageTemplate), image);
}

KEF_EXPORT unsigned char* flipImageWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(flipImageTemplate), image);
}

KEF_EXPORT unsigned char* blankImageWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(blankImageTemplate), image);
}
