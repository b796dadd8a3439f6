// gaussianSmoothImageWASM and gradientImageWASM: float results whatever the
// input's voxel type (the input is linked as a float image).
#include <memory>

#include "core/kefSimpleImage.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/kefExportFrame.h"
#include "interface/kefExportKeys.h"

namespace {

struct SmoothingSettings {
  float sigmas[3] = {1, 1, 1};
  int inmm = 0;
  kefBorder border = kefBorder::clampToEdge;
  float radiusfactor = 1.5f;
};

// "sigmas" with exactly three values gives one sigma per axis; otherwise
// the fallback key's first value serves for all three. The gradient always
// repeats the edge voxel.
SmoothingSettings readSettings(kefJSONParameterList* plist, const char* fallbackKey, bool readsBorder) {
  SmoothingSettings s;
  if (plist->getNumComponents("sigmas") == 3) {
    for (int i = 0; i < 3; i++) s.sigmas[i] = plist->getFloatValue("sigmas", 1.0f, i);
  } else {
    const float sigma = plist->getFloatValue(fallbackKey, 1.0f, 0);
    for (float& v : s.sigmas) v = sigma;
  }
  s.inmm = plist->getBooleanValue("inmm", 0);
  if (readsBorder) s.border = kefExportKeys::border(*plist);
  s.radiusfactor = plist->getFloatValue("radiusfactor", 1.5f, 0);
  return s;
}

// Sigmas of 0.01 voxels or less mean "no smoothing"; what has no meaning is
// a sigma that is not finite, or one in millimetres over a spacing that is
// not positive (the voxel sigma would be infinite).
bool settingsUsable(const SmoothingSettings& s, const float* spacing) {
  bool ok = std::isfinite(s.radiusfactor);
  for (int i = 0; i < 3; i++) {
    ok = ok && std::isfinite(s.sigmas[i]);
    if (s.inmm) ok = ok && std::isfinite(spacing[i]) && spacing[i] > 0;
  }
  if (!ok) kefExportFrame::fail("sigmas and radiusfactor must be finite, and spacings positive for inmm");
  return ok;
}

void printTriple(const char* label, const float* v) {
  std::cout << label << v[0] << "," << v[1] << "," << v[2] << std::endl;
}


unsigned char* gaussianSmoothImageTemplate(unsigned char* image, kefJSONParameterList* plist, int debug) {
  const SmoothingSettings s = readSettings(plist, "sigma", true);
  if (debug) printTriple("Using sigmas=", s.sigmas);
  auto input = kefExportFrame::link<kefSimpleImage<float>>(image, "smooth_input_float");
  if (!input || !settingsUsable(s, input->getSpacing())) return nullptr;
  auto output = std::make_unique<kefSimpleImage<float>>("smooth_output_float");
  output->allocate(input->getDimensions(), input->getSpacing());
  float outsigmas[3];
  kefImageAlgorithms::gaussianSmoothImage<float>(input.get(), output.get(), s.sigmas, outsigmas, s.inmm,
                                                 s.radiusfactor, s.border);
  if (debug) printTriple("outsigmas=", outsigmas);
  return kefExportFrame::detach(output);
}

unsigned char* gradientImageTemplate(unsigned char* image, kefJSONParameterList* plist, int debug) {
  const SmoothingSettings s = readSettings(plist, "sigmas", false);
  auto input = kefExportFrame::link<kefSimpleImage<float>>(image, "smooth_input_float");
  if (!input || !settingsUsable(s, input->getSpacing())) return nullptr;
  int dims[5];
  std::copy(input->getDimensions(), input->getDimensions() + 5, dims);
  if (dims[3] > INT32_MAX / 3) throw kefAllocationError();
  dims[3] *= 3;
  auto output = std::make_unique<kefSimpleImage<float>>("smooth_output_float");
  output->allocate(dims, input->getSpacing());
  // Frames the algorithm leaves unwritten (the z block of a single slice)
  // must not hand uninitialised memory to the host.
  std::fill(output->getData(), output->getData() + output->getLength(), 0.0f);
  float outsigmas[3];
  kefImageAlgorithms::gradientImage<float>(input.get(), output.get(), s.sigmas, outsigmas, s.inmm, s.radiusfactor);
  if (debug) printTriple("outsigmas=", outsigmas);
  return kefExportFrame::detach(output);
}

}  // namespace

// Both print a first line before the text is parsed, and read their keys
// before the input is linked.
KEF_EXPORT unsigned char* gaussianSmoothImageWASM(unsigned char* image, const char* json, int debug) {
  if (debug) std::cout << "In Smooth Image" << std::endl;
  return kefExportFrame::fixedType({__func__, json, debug}, gaussianSmoothImageTemplate, image);
}

KEF_EXPORT unsigned char* gradientImageWASM(unsigned char* image, const char* json, int debug) {
  if (debug) std::cout << "In Gradient Image" << std::endl;
  return kefExportFrame::fixedType({__func__, json, debug}, gradientImageTemplate, image);
}
