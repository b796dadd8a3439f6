// The mixture fit on the histogram and the labelling by cut points.
#include <cmath>
#include <iomanip>
#include <iostream>

#include "core/kefUtil.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"
#include "segmentation/kefImageSegmentationAlgorithms.h"

namespace {

// At least two classes means at least one cut point, which the labelling reads as t[0] without a
// further check.
constexpr int kMinClasses = 2;
constexpr int kMaxClasses = 20;

// One pass of hard assignment of whole bins and the update of the class
// parameters; returns the largest move of a class mean (a move that is not a
// number is ignored).
float fitIteration(const std::vector<float>& histogram, float origin, float spacing, int usevariance,
                   float maxsigmaratio, std::vector<float>& means, std::vector<float>& variances,
                   std::vector<float>& counts, int iteration) {
  const int n = static_cast<int>(means.size());
  std::vector<float> sums(n, 0.0f), squares(n, 0.0f);
  // The caller keeps this vector across passes, so the weights of the previous pass must be
  // cleared first.
  std::fill(counts.begin(), counts.end(), 0.0f);
  float total = 0.0f;
  for (size_t i = 0; i < histogram.size(); i++) {
    // The value a bin stands for: with origin 10 and spacing 4, bin 3 stands for 22.
    const float v = static_cast<float>(i) * spacing + origin;
    // One NaN bin would otherwise spoil the sums of its class and the total.
    const float w = std::isnan(histogram[i]) ? 0.0f : histogram[i];
    // A bin for which no class has a density above zero goes to class 0, and equal densities keep
    // the lower index.
    int best = 0;
    double bestDensity = 0.0;
    for (int c = 0; c < n; c++) {
      // Without usevariance all classes share the variance of class 0, so their densities differ
      // only through the means.
      const double density = kefUtil::gaussian(v, means[c], usevariance ? variances[c] : variances[0]);
      if (density > bestDensity) {
        bestDensity = density;
        best = c;
      }
    }
    counts[best] += w;
    sums[best] += v * w;
    squares[best] += v * v * w;
    total += w;
  }

  std::cout << "It=" << iteration << "\t";
  float error = 0.0f, largestSigma = 0.0f;
  for (int c = 0; c < n; c++) {
    // Avoids a division by zero: a class that received no weight ends with mean 0 and the variance
    // floor below instead of NaN.
    if (counts[c] < 1.0f) counts[c] = 1.0f;
    const float m = sums[c] / counts[c];
    error = kefUtil::fmax(std::fabs(m - means[c]), error);
    means[c] = m;
    // Mean of the squares minus the square of the mean: values 10 and 14 with weight 1 each give
    // 296 / 2 - 144 = 4.
    float variance = squares[c] / counts[c] - m * m;
    // Rounding can push the difference below zero, and the negated test catches NaN as well. The
    // floor keeps each sigma at about 1.41 or more, so the next pass never divides by a vanishing
    // width.
    if (!(variance >= 2.0f)) variance = 2.0f;
    variances[c] = variance;
    largestSigma = std::max(largestSigma, std::sqrt(variance));
  }
  // Needs the largest sigma of all classes, hence a second loop. With a ratio of 0.2 and a largest
  // sigma of 30, a class narrower than 6 is widened to variance 36, so no class becomes too narrow
  // to win bins.
  const float smallestSigma = maxsigmaratio * largestSigma;
  for (int c = 0; c < n; c++) {
    if (std::sqrt(variances[c]) < smallestSigma) variances[c] = smallestSigma * smallestSigma;
    std::cout << std::setw(8) << means[c] << " +- " << std::setw(6) << std::sqrt(variances[c]) << " ("
              << std::setw(6) << 100.0 * static_cast<double>(counts[c]) / static_cast<double>(total)
              << "%) \t";
  }
  std::cout << "usevar= " << usevariance << " error=" << error << std::endl;
  return error;
}

}  // namespace

// Fits the classes to the histogram of one frame and component, orders them by rising mean and
// places one cut between each pair of neighbours. If no volume can be extracted the result stays
// empty, which histogramSegmentation recognizes by its empty thresholds.
template <class T>
kefSegmentationClasses kefImageSegmentationAlgorithms::fitHistogramClasses(
    const kefSimpleImage<T>* image, int numclasses, float maxsigmaratio, int maxiterations,
    float convergence, int usevariance, int numbins, int robust, int smoothhisto, int frame,
    int component) {
  kefSegmentationClasses result;
  maxsigmaratio = kefUtil::frange(maxsigmaratio, 0.01f, 1.0f);
  const int n = kefUtil::irange(numclasses, kMinClasses, kMaxClasses);
  auto volume = kefImageAlgorithms::imageExtractFrame<T>(image, frame, component);
  if (!volume) return result;

  float origin = 0.0f, spacing = 1.0f;
  const std::vector<float> histogram = createHistogram<T>(volume.get(), numbins, robust, smoothhisto, origin, spacing);
  // The fit needs only the histogram from here on, so the extracted volume is released before the
  // passes begin.
  volume.reset();
  std::vector<float> means(n, 0.0f), variances(n, 0.0f), counts(n, 0.0f);
  initializeParameters(static_cast<int>(histogram.size()), origin, spacing, n, means, variances);

  std::cout << std::endl;
  std::cout << "**** Initial Parameters (maxsigmaratio=" << maxsigmaratio << ")" << std::endl;
  for (int c = 0; c < n; c++)
    std::cout << "\t c=" << c + 1 << " mean=" << means[c] << " sigma=" << std::sqrt(variances[c]) << std::endl;

  // Starts above the limit so that a first pass runs; if maxiterations is below 1, the initial
  // parameters are used as they are.
  float error = convergence + 1.0f;
  for (int iteration = 1; error > convergence && iteration <= maxiterations; iteration++)
    error = fitIteration(histogram, origin, spacing, usevariance, maxsigmaratio, means, variances, counts,
                         iteration);

  // Selection by mean; a class whose mean equals the smallest remaining one
  // keeps its own position ahead of a lower-indexed twin.
  std::vector<float> remaining = means;
  result.means.resize(n);
  result.sigmas.resize(n);
  // Means 50, 10, 30 are picked as 10, 30, 50, each with the sigma of its own class.
  for (int i = 0; i < n; i++) {
    int chosen = i;
    for (int j = 0; j < n; j++)
      if (remaining[j] < remaining[chosen]) chosen = j;
    result.means[i] = means[chosen];
    result.sigmas[i] = std::sqrt(variances[chosen]);
    // Marks the class as taken; this works as long as real means stay well below 1e10.
    remaining[chosen] = 1e10f;
  }

  // The standard deviations stand where the cut expects variances: stored
  // label maps depend on these cuts, and they still fall between the means.
  result.thresholds.resize(n - 1);
  std::cout << std::endl << "\t thresholds=";
  for (int i = 0; i + 1 < n; i++) {
    result.thresholds[i] = static_cast<float>(kefUtil::getGaussianThreshold(
        result.means[i], result.means[i + 1], result.sigmas[i], result.sigmas[i + 1]));
    std::cout << result.thresholds[i] << " ";
  }
  std::cout << std::endl;
  return result;
}

// The cuts come from the chosen frame and component alone, but the labelling loop runs over the
// data of the whole input image. Labels go from 0 to n - 1 in order of rising class mean.
template <class T>
std::unique_ptr<kefSimpleImage<short>> kefImageSegmentationAlgorithms::histogramSegmentation(
    const kefSimpleImage<T>* image, int numclasses, float maxsigmaratio, int maxiterations,
    float convergence, int usevariance, int numbins, int robust, int smoothhisto, int frame,
    int component) {
  // Stream formatting persists, so it also shapes the numbers printed by fitHistogramClasses and
  // fitIteration.
  std::cout << std::fixed << std::setprecision(3);
  // Must be the same clamp as in fitHistogramClasses, because the loop below expects exactly n - 1
  // thresholds.
  const int n = kefUtil::irange(numclasses, kMinClasses, kMaxClasses);
  const kefSegmentationClasses classes =
      fitHistogramClasses<T>(image, n, maxsigmaratio, maxiterations, convergence, usevariance, numbins,
                             robust, smoothhisto, frame, component);

  auto labels = std::make_unique<kefSimpleImage<short>>("simpleimage");
  labels->allocate(image->getDimensions(), image->getSpacing());
  const int64_t count = kefImageDetail::elementCount(image);
  if (classes.thresholds.empty() || count == 0) {
    std::fill_n(labels->getData(), labels->getLength(), short(0));
    return labels;
  }
  const T* data = image->getData();
  short* out = labels->getData();
  const std::vector<float>& t = classes.thresholds;
  const double first = t[0];
  for (int64_t i = 0; i < count; i++) {
    const double x = static_cast<double>(data[i]);
    short label = 0;
    // Starts from the highest class and takes the first later cut above x. With cuts 20 and 40, 20
    // gets label 0, 30 gets 1 and 40 gets 2: a value equal to the first cut stays below it, while
    // one equal to a later cut moves up. A NaN fails the test and keeps label 0.
    if (x > first) {
      label = static_cast<short>(n - 1);
      for (int j = 1; j + 1 < n; j++)
        if (static_cast<double>(t[j]) > x) {
          label = static_cast<short>(j);
          break;
        }
    }
    out[i] = label;
  }
  return labels;
}

// The template bodies live in this source file, so other files can link only against the voxel
// types instantiated here. A change to either parameter list has to be repeated in this macro.
#define KEF_INSTANTIATE_HISTOGRAM_SEGMENTATION(T)                                                          \
  template kefSegmentationClasses kefImageSegmentationAlgorithms::fitHistogramClasses<T>(                  \
      const kefSimpleImage<T>*, int, float, int, float, int, int, int, int, int, int);                     \
  template std::unique_ptr<kefSimpleImage<short>> kefImageSegmentationAlgorithms::histogramSegmentation<T>( \
      const kefSimpleImage<T>*, int, float, int, float, int, int, int, int, int, int);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_HISTOGRAM_SEGMENTATION)
