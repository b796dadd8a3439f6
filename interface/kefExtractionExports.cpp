// extractImageFrameWASM and extractImageSliceWASM: one frame of one
// component, or one plane of it, in the chosen voxel type.
#include <memory>

#include "core/kefSimpleImage.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/kefExportFrame.h"
#include "interface/kefExportLines.h"

// Copies part of an image out and returns it to the host as a raw block. Each export hands its
// JSON text, its debug flag and a table of template instances, one per voxel type, to
// kefExportFrame::named, which calls the chosen instance with the input image and the parsed list.
// The instance reads its keys, runs the algorithm and passes the output through detach, so both
// operations share one path and differ only in their keys and their algorithm.
template <class T>
unsigned char* extractImageFrameTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  const int frame = plist->getIntValue("frame", 0, 0);
  const int component = plist->getIntValue("component", 0, 0);
  if (debug) {
    std::cout << "Beginning actual Image ExtractFrame" << std::endl;
    std::cout << "Parsed parameters frame=" << frame << " comp=" << component << std::endl;
    std::cout << "\t" << kefExportLines::hyphens << std::endl;
  }
  auto output = kefImageAlgorithms::imageExtractFrame<T>(input, frame, component);
  if (debug) std::cout << "Extracting Frame Done" << std::endl;
  return kefExportFrame::detach(output);
}

template <class T>
unsigned char* extractImageSliceTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  // The plane falls back to 2 and the other three keys to 0, and all four values pass to the
  // algorithm as read.
  const int plane = plist->getIntValue("plane", 2, 0);
  const int slice = plist->getIntValue("slice", 0, 0);
  const int frame = plist->getIntValue("frame", 0, 0);
  const int component = plist->getIntValue("component", 0, 0);
  if (debug) {
    std::cout << "Beginning actual Image ExtractSlice" << std::endl;
    std::cout << "Parsed parameters plane=" << plane << " slice=" << slice << " frame=" << frame
              << " comp=" << component << std::endl;
    std::cout << kefExportLines::hyphens << std::endl;
  }
  // imageExtractSlice fills an image that the caller makes and owns, whereas imageExtractFrame
  // returns a new one, so the empty output has to exist before the call.
  auto output = std::make_unique<kefSimpleImage<T>>("simpleimage");
  const int ok = kefImageAlgorithms::imageExtractSlice<T>(input, output.get(), plane, slice, frame, component);
  if (debug) {
    std::cout << std::endl;
    std::cout << "..... Extracting Slice Done ok=" << ok << std::endl;
  }
  return kefExportFrame::detach(output);
}

KEF_EXPORT unsigned char* extractImageFrameWASM(unsigned char* image, const char* json, int debug) {
  // __func__ is expanded here, so the frame gets the name of the export and not that of the
  // template it calls.
  return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(extractImageFrameTemplate), image);
}

KEF_EXPORT unsigned char* extractImageSliceWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(extractImageSliceTemplate), image);
}
