// sliceBiasFieldCorrectImageWASM (the corrected image or the field, as
// float) and computeROIWASM (per-region mean time courses, optionally with
// voxel counts and centroids).
#include <Eigen/Dense>
#include <cmath>
#include <iostream>
#include <memory>

#include "core/kefSimpleImage.h"
#include "imaging/kefBiasFieldAlgorithms.h"
#include "imaging/kefROIMeans.h"
#include "interface/kefExportFrame.h"
#include "support/kefEigenUtil.h"

namespace {

// A region block of another voxel type becomes 16-bit labels by plain
// conversion. A value that is not a number or lies outside the 16-bit range
// would wrap into some label (65537 into 1), so such a block is refused as
// the label check refuses one: the same line, with the values as read.
// False after that line; true for a 16-bit block, one the link will refuse
// itself, or one whose values all convert.
bool regionValuesConvert(unsigned char* block) {
  const int code = kefExportFrame::blockTypeCode(block);
  if (code == kefDataTypes::SHORT) return true;
  return kefDataTypes::dispatch(code, true, [&](auto tag) {
    using R = typename decltype(tag)::type;
    kefSimpleImage<R> regions("roi_values");
    if (!regions.linkForReading(block)) return true;
    const R* v = regions.getData();
    double low = 0, high = 0;
    bool fits = true, first = true;
    for (int64_t i = 0; i < regions.getLength(); i++) {
      const double value = std::trunc(static_cast<double>(v[i]));
      if (std::isnan(value)) {
        fits = false;
        continue;
      }
      if (value < -32768.0 || value > 32767.0) fits = false;
      if (first || value < low) low = value;
      if (first || value > high) high = value;
      first = false;
    }
    if (!fits)
      std::cerr << "Bad ROI Image. It has largest value > 999 (max=" << high << ") or min value <-3 ( min=" << low
                << ")" << std::endl;
    return fits;
  });
}

}  // namespace

template <class T>
unsigned char* sliceBiasFieldCorrectImageTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  const int axis = plist->getIntValue("axis", 2, 0);
  const float threshold = plist->getFloatValue("threshold", 0.05f, 0);
  const int returnbiasfield = plist->getBooleanValue("returnbiasfield", 0);
  if (debug) {
    std::cout << "Beginning actual bias Field Correction" << std::endl;
    std::cout << "Parsed parameters axis=" << axis << " threshold=" << threshold
              << " returnbiasfield=" << (returnbiasfield ? 1 : 0) << std::endl;
    std::cout << std::string(35, '-') << std::endl;
  }
  std::unique_ptr<kefSimpleImage<float>> field, result;
  // Negative axes are beyond 2 as unsigned: every other value runs x, y, z.
  if (static_cast<unsigned>(axis) <= 2u) {
    std::cout << "Going into compute slice bias field " << std::endl;
    field = kefBiasFieldAlgorithms::computeSliceBiasField<T>(input, axis, threshold);
    if (!field) return nullptr;
    std::cout << "compute slice bias  field done " << std::endl;
    if (returnbiasfield) std::cout << "return bias field " << std::endl;
    else std::cout << "Going into bias field correction " << std::endl;
  } else {
    field = kefBiasFieldAlgorithms::computeTripleSliceBiasField<T>(input, threshold);
    if (!field) return nullptr;
  }
  if (returnbiasfield) return kefExportFrame::detach(field);
  result = kefBiasFieldAlgorithms::biasFieldCorrection<T>(input, field.get());
  return kefExportFrame::detach(result);
}

template <class T>
unsigned char* computeROITemplate(kefSimpleImage<T>* input, unsigned char* regions, const char* json, int debug) {
  std::unique_ptr<kefJSONParameterList> plist = kefExportFrame::parse(json);
  if (!plist) return nullptr;
  const int storecentroids = plist->getBooleanValue("storecentroids", 0);
  if (!kefExportFrame::blockPresent(regions)) return nullptr;
  Eigen::MatrixXf matrix(0, 0);
  if (!regionValuesConvert(regions)) return kefEigenUtil::serializeAndReturn(matrix, "roi_matrix");
  auto labels = kefExportFrame::link<kefSimpleImage<short>>(regions, "roi_json");
  if (!labels) return nullptr;
  if (debug) {
    plist->print("", kefExportFrame::kListPrefix);
    std::cout << "Beginning ROI Analysis " << std::endl;
  }
  const int ok = kefROIMeans::computeROIMean<T>(input, labels.get(), matrix, storecentroids);
  if (debug) std::cout << "ROI Analysis done " << ok << std::endl;
  return kefEigenUtil::serializeAndReturn(matrix, "roi_matrix");
}

KEF_EXPORT unsigned char* sliceBiasFieldCorrectImageWASM(unsigned char* image, const char* json, int debug) {
  return kefExportFrame::named({__func__, json, debug}, KEF_PER_TYPE(sliceBiasFieldCorrectImageTemplate), image);
}

// The type is chosen, and an unknown code refused, before the text is
// parsed; the body parses it.
KEF_EXPORT unsigned char* computeROIWASM(unsigned char* image, unsigned char* regions, const char* json, int debug) {
  return kefExportFrame::byBlock(kefExportFrame::CallWithoutText(__func__, debug).inputNamed("timeseries_json"),
                                 KEF_PER_TYPE(computeROITemplate), image, regions, json);
}
