/*
 * Takes one joint histogram through its whole cycle: set the bins, fill them from two images over
 * the full volume, then either export the counts or reduce them to a row of measures. The weight
 * count alone picks the weighted or the plain fill. The histogram is local to the call, so the
 * caller receives only a new matrix that it owns.
 */
#include "selfcheck/kefJointHistogramCheck.h"

#include <iostream>

#include "core/kefBlock.h"
#include "registration/kefJointHistogram.h"

std::unique_ptr<kefSimpleMatrix<float>> kefJointHistogramCheck::run(
    const short* image1, const short* image2, const short* weight1, const short* weight2, int numWeights,
    const int dims[3], const kefJointHistogramCheckSettings& settings, int returnHistogram, int debug) {
  std::cout << "num_weights=" << numWeights << std::endl;
  if (debug)
    std::cout << "Data= " << static_cast<const void*>(weight1) << "," << static_cast<const void*>(weight2)
              << " num_weights=" << numWeights << std::endl;
  int dimensions[3] = {dims[0], dims[1], dims[2]};
  // First and last index of each axis, both inclusive: a dimension of 64 gives 0..63, so the fill
  // spans the whole volume.
  const int bounds[6] = {0, dims[0] - 1, 0, dims[1] - 1, 0, dims[2] - 1};
  if (debug) {
    std::cout << "Image Dims = " << dims[0] << "," << dims[1] << "," << dims[2] << std::endl;
    std::cout << "Image Bounds = 0:" << bounds[1] << ", 0:" << bounds[3] << ", 0:" << bounds[5] << std::endl;
    // Only where the images hold a voxel 55.
    const int64_t counts[3] = {dims[0], dims[1], dims[2]};
    // Index 55 needs at least 56 voxels: 4 x 4 x 4 = 64 prints the pair, 3 x 3 x 3 = 27 skips it.
    if (kefBlock::checkedProduct(counts, 3) > 55)
      std::cout << " values at 55=" << image1[55] << "," << image2[55] << std::endl;
  }

  kefJointHistogram histogram("jointhisto");
  if (debug)
    std::cout << "Allocating histogram " << settings.numbinsx << "*" << settings.numbinsy
              << " with scale=" << settings.intscale << std::endl;
  histogram.initialize(settings.numbinsx, settings.numbinsy, settings.intscale);
  if (numWeights != 0) {
    if (debug) std::cout << "Calling weighted " << numWeights << std::endl;
    histogram.weightedFillHistogram(image1, image2, weight1, weight2, numWeights, 1, 1, dimensions, bounds);
  } else {
    if (debug) std::cout << "Calling unweighted" << std::endl;
    histogram.fillHistogram(image1, image2, 1, 1, dimensions, bounds);
  }

  // Leaves before any measure is computed or printed.
  if (returnHistogram) return histogram.exportHistogram("histo_matrix");

  const double ssd = histogram.computeSSD(), cc = histogram.computeCC();
  const double nmi = histogram.computeNMI(), mi = histogram.computeMI();
  const double ex = histogram.entropyX(), ey = histogram.entropyY(), joint = histogram.jointEntropy();
  const int64_t samples = histogram.getnumsamples();
  auto measures = std::make_unique<kefSimpleMatrix<float>>("simplematrix");
  measures->allocate(1, 8);
  // A host reads these by position: NMI sits at index 2 and MI at index 3, although the line
  // printed below shows MI first.
  const double values[8] = {ssd, cc, nmi, mi, ex, ey, joint, static_cast<double>(samples)};
  // A float holds every whole number only up to 16777216, so a larger sample total may be rounded
  // in the last slot.
  for (int k = 0; k < 8; k++) measures->getData()[k] = static_cast<float>(values[k]);
  // Three digits for these two lines; the precision is handed back after
  // them, so that the numbers later calls print keep their digits.
  const std::streamsize previous = std::cout.precision(3);
  std::cout << "Computed metrics: SSD=" << ssd << ", CC=" << cc << ", MI=" << mi << ", NMI=" << nmi
            << std::endl;
  std::cout << "Partials: e1=" << ex << ", e2=" << ey << ", joint=" << joint << ", numsamples=" << samples
            << std::endl;
  std::cout.precision(previous);
  return measures;
}
