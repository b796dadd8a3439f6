// thresholdImageWASM (any voxel type into any voxel type) and
// clusterThresholdImageWASM (cluster-size filtering, or the cluster
// numbers as a signed 16-bit image).
#include <iostream>
#include <memory>
#include <vector>

#include "core/kefSimpleImage.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/kefExportFrame.h"
#include "interface/kefThresholdTemplate.h"

// Runs one of two paths chosen by outputclusterno: either a new image is filled with cluster
// numbers, or the input is filtered into an image made by clusterFilter. Both paths end in detach,
// which supplies the pointer handed back to the caller.
template <class T>
unsigned char* clusterThresholdImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  const float threshold = plist->getFloatValue("threshold", 100.0f, 0);
  const int clustersize = plist->getIntValue("clustersize", 100, 0);
  const int oneconnected = plist->getBooleanValue("oneconnected", 1) ? 1 : 0;
  const int outputclusterno = plist->getBooleanValue("outputclusterno", 0);
  const int frame = plist->getIntValue("frame", 0, 0);
  const int component = plist->getIntValue("component", 0, 0);
  if (debug) {
    std::cout << "Beginning actual clusterThreshold" << std::endl;
    std::cout << "Threshold = " << threshold << " clustersize= " << clustersize << " oneconnected=" << oneconnected
              << std::endl;
  }
  if (outputclusterno) {
    if (debug) std::cout << " Outputing cluster number instead of cluster thresholding" << std::endl;
    // The label image is short whatever T is, so on this path the result's voxel type does not
    // follow the input's.
    auto labels = std::make_unique<kefSimpleImage<short>>("simpleimage");
    std::vector<int64_t> sizes;
    const int64_t n = kefImageAlgorithms::createClusterNumberImage<T>(input, threshold, oneconnected, clustersize,
                                                                      labels.get(), sizes, frame, component);
    // A negative return marks failure. The unique_ptr still owns labels here, so leaving early
    // frees the image.
    if (n < 0) return nullptr;
    if (debug) std::cout << "done, maxclustersize = " << n << std::endl;
    return kefExportFrame::detach(labels);
  }
  // Here clustersize comes before threshold, the reverse of createClusterNumberImage above. Int
  // and float convert to each other implicitly, so swapped arguments would still compile.
  auto output = kefImageAlgorithms::clusterFilter<T>(input, clustersize, threshold, oneconnected, frame, component);
  if (debug) std::cout << "Cluster filter done " << std::endl;
  return kefExportFrame::detach(output);
}

KEF_EXPORT unsigned char* thresholdImageWASM(unsigned char* image, const char* json, int debug) {
  // This takes the table of type pairs because input and output voxel types vary independently.
  return kefExportFrame::twoLevel({__func__, json, debug}, KEF_PER_TYPE_PAIR(thresholdImageTemplate), image);
}

KEF_EXPORT unsigned char* clusterThresholdImageWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(clusterThresholdImageTemplate), image);
}
