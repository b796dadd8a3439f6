// Definition behind kefShiftScaleTemplate.h; included only by the units that
// instantiate the type pairs.
#ifndef KEF_SHIFT_SCALE_TEMPLATE_IMPL_H
#define KEF_SHIFT_SCALE_TEMPLATE_IMPL_H

#include <iostream>
#include <memory>

#include "core/kefSimpleImage.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/kefExportFrame.h"
#include "interface/kefShiftScaleTemplate.h"

template <class T, class U>
unsigned char* shiftScaleImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  // Read as floats: a shift of 0.1 acts as the float nearest 0.1.
  const double shift = plist->getFloatValue("shift", 0.0f, 0);
  const double scale = plist->getFloatValue("scale", 1.0f, 0);
  if (debug) {
    std::cout << "Beginning actual Image Shift+Scale" << std::endl;
    std::cout << "Shift=" << shift << ", scale=" << scale << std::endl;
  }
  auto output = kefImageAlgorithms::shiftScaleImage<T, U>(input, shift, scale);
  if (debug) std::cout << "Shift+Scale Done" << std::endl;
  return kefExportFrame::detach(output);
}

#define KEF_INSTANTIATE_SHIFT_SCALE_TEMPLATE(T, U) \
  template unsigned char* shiftScaleImageTemplate<T, U>(kefSimpleImage<T>*, kefJSONParameterList*, int);

#endif
