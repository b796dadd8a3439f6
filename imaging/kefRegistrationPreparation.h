// Preparation of one frame of an image for registration: extraction,
// smoothing, isotropic resampling (or reslicing onto a given grid through a
// transformation) and robust normalization into short integers, with the
// progress transcript printed under `debug`.
// Instantiated for the voxel types in kefRegistrationPreparation.cpp.
#ifndef KEF_REGISTRATION_PREPARATION_H
#define KEF_REGISTRATION_PREPARATION_H

#include <algorithm>
#include <iostream>

#include "imaging/kefExtraction.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

namespace kefPreparationDetail {

template <class T>
void printSummary(const kefSimpleImage<T>* image) {
  double range[2];
  kefImageAlgorithms::imageValueRange(image, range);
  kefImageAlgorithms::print_image(image->getDimensions(), image->getSpacing(), range);
}

// The last step of both preparations: the 1 % to 99 % (or full) range
// onto 0 .. numbins * intscale - 1, with its transcript line.
template <class T>
std::unique_ptr<kefSimpleImage<short>> normalizeLevel(const kefSimpleImage<T>* image, int numbins, int normalize,
                                                      int intscale, const std::string& name, int debug) {
  const float low = normalize != 0 ? 0.01f : 0.0f;
  const float high = normalize != 0 ? 0.99f : 1.0f;
  // The product is formed wide so that no pair of arguments overflows; the
  // maximum travels as a 16-bit value.
  const short maxv = static_cast<short>(static_cast<int64_t>(numbins) * intscale - 1);
  if (debug) std::cout << "+ +  \t Normalizing (" << low << ":" << high << ") " << maxv << " -->";
  double range[2] = {0.0, 0.0};
  std::unique_ptr<kefSimpleImage<short>> result =
      kefImageAlgorithms::imageNormalize(image, low, high, maxv, range, name);
  if (debug) {
    if (result) printSummary(result.get());
    std::cout << " robust 1:99 %, info=" << range[0] << "," << range[1] << " numbins=" << numbins
              << std::endl;
  }
  return result;
}

}  // namespace kefPreparationDetail

template <class T>
std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::prepareImageForRegistrationExtractFrameAndSmooth(
    const kefSimpleImage<T>* input, const float* sigmas, int frame, std::string name, int debug) {
  using kefPreparationDetail::printSummary;
  if (debug) {
    std::cout << "+ +\n+ +  Preprocessing Step1 " << name << ":" << std::endl;
    std::cout << "+ +  \t Extracting frame =" << frame << " ";
  }
  std::unique_ptr<kefSimpleImage<T>> extracted = imageExtractFrame(input, frame, 0);
  if (!extracted) {
    if (debug) std::cout << std::endl;
    return nullptr;
  }
  // A NaN or infinite voxel would be spread by the smoothing into a hole of
  // the kernel's size, which the normalization stores as 0 or the maximum;
  // filled, it weighs as one ordinary voxel.
  kefImageDetail::fillNonFiniteVoxels(extracted.get());
  if (debug) {
    printSummary(extracted.get());
    std::cout << std::endl;
    std::cout << "+ +  \t Smoothing (" << sigmas[0] << "," << sigmas[1] << "," << sigmas[2]
              << ") -->";
  }
  float voxelSigmas[3];
  std::unique_ptr<kefSimpleImage<T>> smoothed =
      gaussianSmoothImage(extracted.get(), sigmas, voxelSigmas, 1, 1.5f, kefBorder::clampToEdge);
  if (debug) {
    printSummary(smoothed.get());
    std::cout << " vx-sigmas=(" << voxelSigmas[0] << "," << voxelSigmas[1] << "," << voxelSigmas[2]
              << ")" << std::endl;
  }
  return smoothed;
}

template <class T>
std::unique_ptr<kefSimpleImage<short>> kefImageAlgorithms::prepareImageForRegistration(
    const kefSimpleImage<T>* input, int numbins, int normalize, float resolution, float smoothing,
    int intscale, int frame, std::string name, int debug) {
  using kefPreparationDetail::printSummary;
  const float* spacing = input->getSpacing();
  const float v = std::min(spacing[2], std::min(spacing[1], spacing[0])) * resolution;
  const float sigma = static_cast<double>(smoothing) > 0.02 ? v * 0.4247f * smoothing : 0.0f;
  const float sigmas[3] = {sigma, sigma, sigma};
  std::unique_ptr<kefSimpleImage<T>> smoothed =
      prepareImageForRegistrationExtractFrameAndSmooth(input, sigmas, frame, name, debug);
  if (!smoothed) return nullptr;

  if (debug) std::cout << "+ +  \t Resampling (" << v << "," << v << "," << v << ") ->";
  const float voxel[3] = {v, v, v};
  std::unique_ptr<kefSimpleImage<T>> resampled = resampleImage(smoothed.get(), voxel, kefInterpolationMode::linear, 0.0, nullptr);
  if (!resampled) {
    if (debug) std::cout << std::endl;
    return nullptr;
  }
  if (debug) {
    printSummary(resampled.get());
    std::cout << std::endl;
  }

  return kefPreparationDetail::normalizeLevel(resampled.get(), numbins, normalize, intscale, name, debug);
}

template <class T>
std::unique_ptr<kefSimpleImage<short>> kefImageAlgorithms::prepareAndResliceImageForRegistration(
    const kefSimpleImage<T>* input, kefAbstractTransformation* transformation, const int* dims,
    const float* spacing, int numbins, int normalize, float smoothing, int intscale, int frame,
    std::string name, int debug) {
  using kefPreparationDetail::printSummary;
  const bool smooth = static_cast<double>(smoothing) > 0.02;
  float sigmas[3] = {0.0f, 0.0f, 0.0f};
  for (int a = 0; a < 3; a++)
    if (smooth) sigmas[a] = 0.4247f * smoothing * spacing[a];
  std::unique_ptr<kefSimpleImage<T>> smoothed =
      prepareImageForRegistrationExtractFrameAndSmooth(input, sigmas, frame, name, debug);
  if (!smoothed) return nullptr;

  if (debug) std::cout << "+ +  \t Reslicing :";
  auto resliced = std::make_unique<kefSimpleImage<T>>("reslicedImage");
  resliced->allocate(dims, spacing);
  int bounds[6] = {0, dims[0] - 1, 0, dims[1] - 1, 0, dims[2] - 1};
  if (!resliceImageWithBounds(smoothed.get(), resliced.get(), transformation, bounds,
                              kefInterpolationMode::linear, 0.0)) {
    if (debug) std::cout << std::endl;
    return nullptr;
  }
  if (debug) {
    printSummary(resliced.get());
    std::cout << std::endl;
  }
  return kefPreparationDetail::normalizeLevel(resliced.get(), numbins, normalize, intscale, name, debug);
}

#endif
