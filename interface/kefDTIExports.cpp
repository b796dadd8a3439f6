// The diffusion-tensor pipeline for hosts: the tensor fit of a
// diffusion-weighted series, the eigen system of the tensors, one scalar
// invariant map and the direction colour map. Each step's result is the
// next step's input; each export hands its blocks to one kefDTIAlgorithms
// routine, which reports its own refusals.
#include <iostream>
#include <memory>

#include "analysis/kefDTIAlgorithms.h"
#include "imaging/kefImageAlgorithms.h"
#include "interface/kefExportFrame.h"
#include "support/kefEigenUtil.h"

namespace {

using kefExportFrame::link;

// A mask block linked as given, or (none given) the voxels whose value is at
// least 5 % of the way up the eigen system's range. Empty on a refused link.
std::unique_ptr<kefSimpleImage<unsigned char>> maskOrThreshold(unsigned char* block,
                                                               kefSimpleImage<float>* eigenSystem) {
  if (block == nullptr) return kefImageAlgorithms::createMaskImage<float>(eigenSystem, 0.05f, 0, 0);
  return link<kefSimpleImage<unsigned char>>(block, "mask_dti_data");
}

unsigned char* computeDTITensorFitBody(unsigned char* series, unsigned char* baseline, unsigned char* mask,
                                       unsigned char* directions, kefJSONParameterList* plist, int debug) {
  auto input = link<kefSimpleImage<short>>(series, "input_dti_data");
  if (!input) return nullptr;
  auto t2 = link<kefSimpleImage<short>>(baseline, "baseline_dti_data");
  if (!t2) return nullptr;
  Eigen::MatrixXf gradients;
  {
    kefSimpleMatrix<float> matrix("directions");
    if (!kefEigenUtil::deserializeAndMapToEigenMatrix(&matrix, directions, gradients, debug)) return nullptr;
  }
  auto output = std::make_unique<kefSimpleImage<float>>("output_dti_data");
  const float bValue = plist->getFloatValue("bvalue", 1000.0f, 0);
  if (debug) std::cout << "Beginning Fit " << bValue << std::endl;
  std::unique_ptr<kefSimpleImage<unsigned char>> linkedMask;
  if (mask != nullptr) {
    if (!(linkedMask = link<kefSimpleImage<unsigned char>>(mask, "mask_dti_data"))) return nullptr;
    if (debug) std::cout << "Using mask " << std::endl;
  } else if (debug) {
    std::cout << "Not using mask " << std::endl;
  }
  // The fit refuses (with its own line) too few direction columns and a
  // b-value that is not a positive finite number.
  const int ok =
      kefDTIAlgorithms::computeTensorFit(input.get(), t2.get(), linkedMask.get(), gradients, bValue, output.get());
  if (debug) std::cout << "Fitting Done " << ok << std::endl;
  if (!ok) return nullptr;
  return kefExportFrame::detach(output);
}

#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
unsigned char* computeTensorEigenSystemBody(unsigned char* tensors, unsigned char* mask, int debug) {
  auto input = link<kefSimpleImage<float>>(tensors, "input_eigensystem_data");
  if (!input) return nullptr;
  std::unique_ptr<kefSimpleImage<unsigned char>> linkedMask;
  if (mask != nullptr && !(linkedMask = link<kefSimpleImage<unsigned char>>(mask, "mask_dti_data")))
    return nullptr;
  if (debug) std::cout << "Beginning Compute Tensor Eigen System " << (linkedMask ? "using mask" : "") << std::endl;
  auto output = std::make_unique<kefSimpleImage<float>>("out_dti_eigensystem");
  const int ok = kefDTIAlgorithms::computeTensorEigenSystem(input.get(), linkedMask.get(), output.get());
  if (debug) std::cout << "Done Computing ok=" << ok << std::endl;
  if (!ok) return nullptr;
  return kefExportFrame::detach(output);
}
#endif

unsigned char* computeDTITensorInvariantsBody(unsigned char* eigenSystem, unsigned char* mask,
                                              kefJSONParameterList* plist, int debug) {
  auto input = link<kefSimpleImage<float>>(eigenSystem, "input_eigensystem_data");
  if (!input) return nullptr;
  auto linkedMask = maskOrThreshold(mask, input.get());
  if (!linkedMask) return nullptr;
  // Shown as the host passed it; the algorithm clamps.
  const int mode = plist->getIntValue("mode", 0, 0);
  if (debug) std::cout << "Beginning Compute Tensor Invariants mode=" << mode << std::endl;
  // Named like the eigen system it is computed from: hosts look for it so.
  auto output = std::make_unique<kefSimpleImage<float>>("out_dti_eigensystem");
  const int ok = kefDTIAlgorithms::computeTensorInvariants(input.get(), linkedMask.get(), mode, output.get());
  if (debug) std::cout << "Done Computing ok=" << ok << std::endl;
  if (!ok) return nullptr;
  return kefExportFrame::detach(output);
}

unsigned char* computeDTIColorMapImageBody(unsigned char* eigenSystem, unsigned char* mask, unsigned char* magnitude,
                                           kefJSONParameterList* plist, int debug) {
  auto input = link<kefSimpleImage<float>>(eigenSystem, "input_eigensystem_data");
  if (!input) return nullptr;
  auto linkedMask = maskOrThreshold(mask, input.get());
  if (!linkedMask) return nullptr;
  std::unique_ptr<kefSimpleImage<float>> weights;
  if (magnitude != nullptr && !(weights = link<kefSimpleImage<float>>(magnitude, "magnitude_dti_data")))
    return nullptr;
  const float scaling = plist->getFloatValue("scaling", 1.0f, 0);
  if (debug) std::cout << "Beginning Compute Tensor Colormap scaling=" << scaling << std::endl;
  // The algorithm sizes the map as three frames of one component on the
  // input's grid (spacing 1 on frames and components), once the input
  // passed its checks.
  auto output = std::make_unique<kefSimpleImage<unsigned char>>("out_dti_colormap");
  const int ok =
      kefDTIAlgorithms::computeTensorColormap(input.get(), linkedMask.get(), weights.get(), scaling, output.get());
  if (debug) std::cout << "Done Computing ok=" << ok << std::endl;
  if (!ok) return nullptr;
  return kefExportFrame::detach(output);
}

}  // namespace

KEF_EXPORT unsigned char* computeDTITensorFitWASM(unsigned char* input, unsigned char* baseline, unsigned char* mask,
                                                  unsigned char* directions, const char* json, int debug) {
  return kefExportFrame::fixedType(kefExportFrame::Call(__func__, json, debug).titled("computeCorrelationMatrixJSON"),
                                   computeDTITensorFitBody, input, baseline, mask, directions);
}

#ifdef KEF_WITH_TENSOR_EIGENSYSTEM
KEF_EXPORT unsigned char* computeTensorEigenSystemWASM(unsigned char* input, unsigned char* mask, int debug) {
  return kefExportFrame::fixedType({__func__, debug}, computeTensorEigenSystemBody, input, mask);
}
#endif

KEF_EXPORT unsigned char* computeDTITensorInvariantsWASM(unsigned char* input, unsigned char* mask, const char* json,
                                                         int debug) {
  return kefExportFrame::fixedType({__func__, json, debug}, computeDTITensorInvariantsBody, input, mask);
}

KEF_EXPORT unsigned char* computeDTIColorMapImageWASM(unsigned char* input, unsigned char* mask,
                                                      unsigned char* magnitude, const char* json, int debug) {
  return kefExportFrame::fixedType({__func__, json, debug}, computeDTIColorMapImageBody, input, mask, magnitude);
}
