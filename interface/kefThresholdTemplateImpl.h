// Definition behind kefThresholdTemplate.h; included only by the units that
// instantiate the type pairs.
#ifndef KEF_THRESHOLD_TEMPLATE_IMPL_H
#define KEF_THRESHOLD_TEMPLATE_IMPL_H

#include <iostream>
#include <memory>

#include "core/kefConvert.h"
#include "core/kefSimpleImage.h"
#include "imaging/kefThreshold.h"
#include "interface/kefExportFrame.h"
#include "interface/kefThresholdTemplate.h"

// Packs the parsed settings into three pairs, lets kefThreshold build a new image from them and
// gives that image up to the host as a block. In thresholds index 0 is the lower bound and 1 the
// upper; in replace and values index 0 stands for voxels outside the range and 1 for those inside.
// The input is only borrowed and the settings only read.
template <class T, class U>
unsigned char* thresholdImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  const float thresholds[2] = {plist->getFloatValue("low", 0.0f, 0), plist->getFloatValue("high", 1000.0f, 0)};
  const int replace[2] = {plist->getBooleanValue("replaceout", 1), plist->getBooleanValue("replacein", 0)};
  // The replacement values become type U once, before the voxel pass; the thresholds stay float
  // whatever T and U are.
  const U values[2] = {kefConvert::value<U>(plist->getFloatValue("outvalue", 0.0f, 0)),
                       kefConvert::value<U>(plist->getFloatValue("invalue", 1.0f, 0))};
  if (debug) {
    std::cout << "Beginning actual Image Thresholding" << std::endl;
    std::cout << "Thresholding between : " << thresholds[0] << ":" << thresholds[1] << std::endl;
    std::cout << "Replace in =" << replace[1] << " replace out=" << replace[0] << std::endl;
    if (replace[1]) std::cout << "Replacing in values with " << values[1] << std::endl;
    if (replace[0]) std::cout << "Replacing out values with " << values[0] << std::endl;
  }
  std::unique_ptr<kefSimpleImage<U>> result = kefThreshold::thresholdImage<T, U>(input, thresholds, replace, values);
  if (debug) std::cout << "Thresholding Done" << std::endl;
  return kefExportFrame::detach(result);
}

// The expansion ends in its own semicolon, so the units write their KEF_FOR_EACH_OUTPUT_TYPE lines
// without one.
#define KEF_INSTANTIATE_THRESHOLD_TEMPLATE(T, U) \
  template unsigned char* thresholdImageTemplate<T, U>(kefSimpleImage<T>*, kefJSONParameterList*, int);

#endif
