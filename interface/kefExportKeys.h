// Keys that several exports read alike, turned into the named choices the
// algorithms take. Read here once so that every export maps them the same
// way.
#ifndef KEF_EXPORT_KEYS_H
#define KEF_EXPORT_KEYS_H

#include "imaging/kefBorder.h"
#include "imaging/kefInterpolationMode.h"
#include "support/kefJSONParameterList.h"

namespace kefExportKeys {

// "interpolation" (default 1): 0 nearest, 3 cubic, every other value linear.
inline kefInterpolationMode interpolation(const kefJSONParameterList& plist) {
  return kefInterpolationFromCode(plist.getIntValue("interpolation", 1, 0));
}

// "vtkboundary" (default false): true leaves the taps outside the image out
// and renormalizes; false repeats the edge voxel.
inline kefBorder border(const kefJSONParameterList& plist) {
  return plist.getBooleanValue("vtkboundary", 0) ? kefBorder::dropOutside : kefBorder::clampToEdge;
}

}  // namespace kefExportKeys

#endif
