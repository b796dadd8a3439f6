// individualizedParcellationWASM: a group parcellation adapted to one
// subject's fMRI series on the same grid; a 16-bit label image, with the
// exemplar frames on request.
#include <iostream>
#include <memory>

#include "analysis/kefIndividualizedParcellation.h"
#include "core/kefSimpleImage.h"
#include "interface/kefExportFrame.h"

namespace {

template <class T>
void printDimensions(const char* label, const kefSimpleImage<T>* image) {
  const int* d = image->getDimensions();
  std::cout << label << d[0] << "," << d[1] << "," << d[2] << "," << d[3] << "," << d[4] << std::endl;
}

}  // namespace

unsigned char* individualizedParcellationTemplate(unsigned char* image, unsigned char* parcellation,
                                                  kefJSONParameterList* plist, int debug) {
  auto input = kefExportFrame::link<kefSimpleImage<float>>(image, "inp_image");
  if (!input) return nullptr;
  auto group = kefExportFrame::link<kefSimpleImage<short>>(parcellation, "parc_image");
  if (!group) return nullptr;
  const int numExemplars = plist->getIntValue("numberofexemplars", 268, 0);
  const int useFloat = plist->getBooleanValue("usefloat", 0);
  const int saveExemplars = plist->getBooleanValue("saveexemplars", 0);
  if (debug) {
    std::cout << "........................" << std::endl;
    std::cout << ".... Beginning actual individualizedparcellation : numexemplars=" << numExemplars
              << std::endl;
    printDimensions(".... \t Input  dimensions=", input.get());
    printDimensions(".... \t Parc  dimensions=", group.get());
    std::cout << "........................" << std::endl << std::endl;
  }

  // The group image's grid and components; 5 frames hold the exemplars. A
  // group header of no frames may claim any number of components without
  // holding a voxel: refused before an output of that size is made.
  if (group->getLength() < group->getVolumeSize())
    return kefExportFrame::fail("the group parcellation holds no volume of labels");
  const int* g = group->getDimensions();
  const int dims[5] = {g[0], g[1], g[2], saveExemplars ? 5 : 1, g[4]};
  auto output = std::make_unique<kefSimpleImage<short>>("out_parc");
  output->allocate(dims, group->getSpacing());
  const int ok =
      useFloat ? kefIndividualizedParcellation::runIndividualizedParcellationFloat(input.get(), group.get(),
                                                                                 output.get(), numExemplars)
               : kefIndividualizedParcellation::runIndividualizedParcellation(input.get(), group.get(),
                                                                            output.get(), numExemplars);
  if (debug) std::cout << "individualized Parcellation Done " << ok << " " << std::endl;
  if (!ok) return nullptr;
  return kefExportFrame::detach(output);
}

KEF_EXPORT unsigned char* individualizedParcellationWASM(unsigned char* image, unsigned char* parcellation,
                                                         const char* json, int debug) {
  return kefExportFrame::fixedType({__func__, json, debug}, individualizedParcellationTemplate, image,
                                   parcellation);
}
