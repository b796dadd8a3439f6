// segmentImageWASM and regularizeObjectmapWASM: tissue classes of an image
// in its own voxel type, and the regularization of a label map in short.
#include <cmath>
#include <iostream>
#include <memory>

#include "core/kefSimpleImage.h"
#include "interface/kefExportFrame.h"
#include "segmentation/kefImageSegmentationAlgorithms.h"

namespace {

// The keys of a segmentation, as read; the clamps belong to the algorithms.
struct SegmentationSettings {
  // Which part of the input is segmented; both the histogram pass and the MRF pass receive the
  // same pair.
  int frame, component, numclasses;
  float maxsigmaratio;
  // robust, smoothhisto and usevariance are on/off flags kept as int, the type in which they are
  // passed on.
  int robust, smoothhisto, numbins, maxiterations;
  float convergence;
  int usevariance;
  // Also the switch for the MRF pass, which runs only when this is above 0.
  float smoothness;
  int mrfiterations, internaliterations;
  float noisesigma2, mrfconvergence;
};

SegmentationSettings readSegmentationSettings(const kefJSONParameterList& plist) {
  SegmentationSettings s;
  s.frame = plist.getIntValue("frame", 0, 0);
  s.component = plist.getIntValue("component", 0, 0);
  s.numclasses = plist.getIntValue("numclasses", 3, 0);
  s.maxsigmaratio = plist.getFloatValue("maxsigmaratio", 0.2f, 0);
  s.robust = plist.getBooleanValue("robust", 1);
  s.smoothhisto = plist.getBooleanValue("smoothhisto", 1);
  s.numbins = plist.getIntValue("numbins", 256, 0);
  s.maxiterations = plist.getIntValue("maxiterations", 30, 0);
  s.convergence = plist.getFloatValue("convergence", 0.05f, 0);
  s.usevariance = plist.getBooleanValue("usevariance", 1);
  // The default of 0 means that a host which does not send this key gets the plain histogram
  // labels; the MRF keys below then have no effect.
  s.smoothness = plist.getFloatValue("smoothness", 0.0f, 0);
  s.mrfiterations = plist.getIntValue("mrfiterations", 8, 0);
  s.internaliterations = plist.getIntValue("internaliterations", 4, 0);
  s.noisesigma2 = plist.getFloatValue("noisesigma2", 25.0f, 0);
  s.mrfconvergence = plist.getFloatValue("mrfconvergence", 0.2f, 0);
  return s;
}

void printSegmentationSettings(const SegmentationSettings& s) {
  std::cout << "Image Segmentation Parameters: smoothness=" << s.smoothness << std::endl;
  std::cout << "Parsed parameters  frame=" << s.frame << " comp=" << s.component << std::endl;
  std::cout << "\t numclasses=" << s.numclasses << " maxsigmaratio=" << s.maxsigmaratio
            << " maxiter=" << s.maxiterations << " conv=" << s.convergence << " numbins=" << s.numbins
            << std::endl;
  std::cout << "\t robust=" << s.robust << " smoothisto=" << s.smoothhisto << std::endl;
  // Same condition as the one that starts the MRF pass, so these values are printed only when they
  // are used.
  if (s.smoothness > 0.0f)
    std::cout << "\t MRF -- mrfiterations=" << s.mrfiterations << "internaliter=" << s.internaliterations
              << " noisesigma2=" << s.noisesigma2 << " mrfconvergence=" << s.mrfconvergence << std::endl;
  std::cout << "-----------------------------------" << std::endl;
  std::cout << std::endl;
  std::cout << "..... Begin Histogram Segmentation" << std::endl;
}

}  // namespace

// Works in up to two passes: the histogram pass creates the label image, and the optional MRF pass
// then receives that same image. There is a single result, so with smoothness 0 the host gets the
// histogram labels as they are.
template <class T>
unsigned char* segmentImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  const SegmentationSettings s = readSegmentationSettings(*plist);
  if (debug) printSegmentationSettings(s);
  // The arguments mix int and float, which convert into each other silently, so a swapped pair
  // would still compile; keep the order in step with the declaration.
  auto labels = kefImageSegmentationAlgorithms::histogramSegmentation<T>(
      input, s.numclasses, s.maxsigmaratio, s.maxiterations, s.convergence, s.usevariance, s.numbins, s.robust,
      s.smoothhisto, s.frame, s.component);
  if (debug) std::cout << std::endl << "..... Histogram Segmentation done" << std::endl;
  // A smoothness that is not a number is not above 0.
  if (s.smoothness > 0.0f) {
    if (debug) std::cout << std::endl << "..... Begin MRF Segmentation" << std::endl;
    // Takes the labels as a plain pointer and changes them in place; ownership stays with the
    // variable here, which is detached below. The two float settings come before the two iteration
    // counts, unlike the order in which the keys are read.
    kefImageSegmentationAlgorithms::doMRFSegmentation<T>(input, labels.get(), s.smoothness, s.noisesigma2,
                                                         s.mrfconvergence, s.mrfiterations, s.internaliterations,
                                                         s.frame, s.component);
    if (debug) std::cout << std::endl << "..... MRF Segmentation done" << std::endl;
  }
  return kefExportFrame::detach(labels);
}

KEF_EXPORT unsigned char* segmentImageWASM(unsigned char* input, const char* json, int debug) {
  return kefExportFrame::byBlock({__func__, json, debug}, KEF_PER_TYPE(segmentImageTemplate), input);
}

// Receives the raw block and links it itself, because it works in short whatever type the host
// sent; segmentImageTemplate gets an image already linked in its own type.
unsigned char* regularizeObjectmapTemplate(unsigned char* image, kefJSONParameterList* plist, int debug) {
  // Asks for its own copy, unlike the other links in the exports here, which use the default mode.
  // The regularization gets a non-const pointer to this image.
  auto input = kefExportFrame::link<kefSimpleImage<short>>(image, "in_image", kefExportFrame::LinkMode::ownCopy);
  if (!input) return nullptr;
  // Defaults to 2, not to the 0 of the segmentation, and is not tested against 0 here: the
  // regularization runs whatever the value.
  const float smoothness = plist->getFloatValue("smoothness", 2.0f, 0);
  const int iterations = plist->getIntValue("iterations", 8, 0);
  const int internaliterations = plist->getIntValue("internaliterations", 4, 0);
  // In this export "iterations" and "convergence" play the part that "mrfiterations" and
  // "mrfconvergence" have in the segmentation, with the same defaults of 8 and 0.2. There,
  // "convergence" belongs to the histogram pass and defaults to 0.05.
  const float convergence = plist->getFloatValue("convergence", 0.2f, 0);
  if (debug) {
    std::cout << "Objectmap Regularization Parameters: smoothness=" << smoothness << std::endl;
    std::cout << "\t iterations=" << iterations << "internaliter=" << internaliterations
              << " convergence=" << convergence << std::endl;
    std::cout << "-----------------------------------" << std::endl;
    std::cout << std::endl;
    std::cout << "..... Begin Objectmap Regularization" << std::endl;
  }
  // Convergence goes before the iteration counts, although it is read after them; exchanging them
  // would compile and silently cut 0.2 to 0 iterations.
  auto result = kefImageSegmentationAlgorithms::doObjectMapRegularization(input.get(), smoothness, convergence,
                                                                          iterations, internaliterations);
  if (debug) std::cout << std::endl << "..... Objectmap Regularization done " << std::endl;
  return kefExportFrame::detach(result);
}

KEF_EXPORT unsigned char* regularizeObjectmapWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::fixedType({__func__, json, debug}, regularizeObjectmapTemplate, image);
}
