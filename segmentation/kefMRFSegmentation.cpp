// The MRF refinement: checkerboard relabelling (M-step), class statistics
// from the labels (E-step), and the loop that alternates them. The M-step
// serves the objectmap regularization too (mode 1).
#include <cmath>
#include <iomanip>
#include <iostream>

#include "core/kefUtil.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"
#include "segmentation/kefImageSegmentationAlgorithms.h"

namespace {

const char* const kRule = "___________________________";
const int kNoInterior[3] = {0, 0, 0};

// The interior of a volume: 1 .. d-2 along x and y, and along z too unless
// the volume is a single slice, whose only slice is interior.
struct Interior {
  int64_t z0, z1, y1, x1;  // inclusive upper bounds; empty when z1 < z0 etc.
  bool singleSlice;
  bool empty() const { return z1 < z0 || y1 < 1 || x1 < 1; }
  int64_t voxels() const { return empty() ? 0 : (z1 - z0 + 1) * y1 * x1; }
};

Interior interiorOf(const int* d) {
  Interior in;
  in.singleSlice = d[2] == 1;
  in.z0 = in.singleSlice ? 0 : 1;
  in.z1 = in.singleSlice ? 0 : static_cast<int64_t>(d[2]) - 2;
  in.y1 = static_cast<int64_t>(d[1]) - 2;
  in.x1 = static_cast<int64_t>(d[0]) - 2;
  return in;
}

// The labels of the six neighbours of v, read once per relabelling.
inline void neighbourLabels(const short* labels, int64_t v, const int64_t* increments, int* out) {
  for (int k = 0; k < 6; k++) out[k] = labels[v + increments[k]];
}

// The weighted share of the six neighbours whose label is not c; the
// weights are added in neighbour order, so every label that no neighbour
// holds gets exactly the same share.
inline float unlikeShare(const int* neighbours, int c, const float* weights) {
  float m = 0.0f;
  for (int k = 0; k < 6; k++)
    if (neighbours[k] != c) m += weights[k];
  return m;
}

inline float objectmapCost(const int* neighbours, int c, float reference, float smoothness, const float* weights) {
  float cost = smoothness > 0.0f ? smoothness * unlikeShare(neighbours, c, weights) : 0.0f;
  if (std::fabs(static_cast<double>(static_cast<float>(c) - reference)) > 0.0001) cost += 1.0f;
  return cost;
}

// Insertion sort of the (at most eight, distinct) candidates: std::sort over
// the fixed array draws a false -Warray-bounds from g++ 12.
inline void sortCandidates(int* candidates, int count) {
  for (int i = 1; i < count; i++) {
    const int c = candidates[i];
    int j = i;
    for (; j > 0 && candidates[j - 1] > c; j--) candidates[j] = candidates[j - 1];
    candidates[j] = c;
  }
}

// Objectmap mode with up to 32768 labels: every label that is neither a
// neighbour's nor the reference's costs the same, so the lowest of them
// stands for all; with the neighbours' and the reference's labels it makes
// at most eight candidates, chosen among as a scan over every label would.
int bestObjectmapLabel(const int* neighbours, int n, float reference, float smoothness, const float* weights) {
  // Inside a region (every neighbour holds the reference label) that label
  // costs 0 and every other at least 1: the common case, decided at once.
  // Not for an infinite smoothness, whose 0 share makes a cost that is not
  // a number.
  const int own = neighbours[0];
  if (std::isfinite(smoothness) && own >= 0 && own < n && static_cast<float>(own) == reference &&
      neighbours[1] == own && neighbours[2] == own && neighbours[3] == own && neighbours[4] == own &&
      neighbours[5] == own)
    return own;
  int candidates[8];
  int count = 0;
  auto has = [&](int c) {
    for (int j = 0; j < count; j++)
      if (candidates[j] == c) return true;
    return false;
  };
  auto add = [&](int c) {
    if (c >= 0 && c < n && !has(c)) candidates[count++] = c;
  };
  for (int k = 0; k < 6; k++) add(neighbours[k]);
  // A reference that is not a whole label (or lies outside 0 .. n-1) is no
  // candidate's own: every label pays the departure there.
  const float r = std::nearbyint(reference);
  if (std::fabs(static_cast<double>(r - reference)) <= 0.0001 && r >= 0.0f && r < static_cast<float>(n))
    add(static_cast<int>(r));
  int freeLabel = 0;
  while (freeLabel < n && has(freeLabel)) freeLabel++;
  add(freeLabel);

  // Finite costs: the least cost, the lower label on a tie, is what a scan
  // in increasing order keeps. Costs that are not numbers (an infinite
  // smoothness) keep whatever that scan keeps: the lowest label tried
  // first, replaced only by a strictly lower cost.
  if (!std::isfinite(smoothness)) sortCandidates(candidates, count);
  int best = candidates[0];
  float bestCost = objectmapCost(neighbours, best, reference, smoothness, weights);
  for (int j = 1; j < count; j++) {
    const int c = candidates[j];
    const float cost = objectmapCost(neighbours, c, reference, smoothness, weights);
    if (cost < bestCost || (cost == bestCost && c < best)) {
      bestCost = cost;
      best = c;
    }
  }
  return best;
}

}  // namespace

void kefImageSegmentationAlgorithms::computeMRFIncrementsAndWeights(const int* dimensions,
                                                                    const float* spacing,
                                                                    int64_t* increments, float* weights) {
  const int64_t dx = dimensions[0];
  const int64_t slice = dx * static_cast<int64_t>(dimensions[1]);
  const bool volume = dimensions[2] >= 2;
  const int64_t steps[6] = {-1, 1, -dx, dx, volume ? -slice : 0, volume ? slice : 0};
  const float raw[6] = {1.0f / spacing[0], 1.0f / spacing[0], 1.0f / spacing[1], 1.0f / spacing[1],
                        volume ? 1.0f / spacing[2] : 0.0f, volume ? 1.0f / spacing[2] : 0.0f};
  float sum = 0.0f;
  for (int k = 0; k < 6; k++) sum += raw[k];
  for (int k = 0; k < 6; k++) {
    increments[k] = steps[k];
    weights[k] = raw[k] / sum;
  }
}

template <class T>
int kefImageSegmentationAlgorithms::doHardClassification(short* labels, const T* intensities, int64_t v,
                                                         const std::vector<float>& means,
                                                         const std::vector<float>& variances,
                                                         float noisesigma2, float smoothness,
                                                         const int64_t* increments, const float* weights,
                                                         int mode) {
  // A NaN or infinite voxel has no data term to weigh: it keeps the label it
  // came with.
  if (mode == 0 && !kefImageDetail::isFiniteVoxel(intensities[v])) return 0;
  const int n = static_cast<int>(means.size());
  const float x = static_cast<float>(intensities[v]);
  int best = 0;
  // Without smoothing the neighbours take no part, and none is read.
  int neighbours[6] = {0, 0, 0, 0, 0, 0};
  if (smoothness > 0.0f) neighbourLabels(labels, v, increments, neighbours);
  if (mode != 0) {
    if (n > 0) best = bestObjectmapLabel(neighbours, n, x, smoothness, weights);
  } else {
    float bestCost = 0.0f;
    for (int c = 0; c < n; c++) {
      const float m = smoothness > 0.0f ? unlikeShare(neighbours, c, weights) : 0.0f;
      const float d = x - means[c];
      const float cost = smoothness * m + d * d / (2.0f * variances[c] + noisesigma2);
      if (c == 0 || cost < bestCost) {
        bestCost = cost;
        best = c;
      }
    }
  }
  if (labels[v] == best) return 0;
  labels[v] = static_cast<short>(best);
  return 1;
}

template <class T>
float kefImageSegmentationAlgorithms::doMaximizationStep(kefSimpleImage<short>* labelImage,
                                                         const kefSimpleImage<T>* volume, float noisesigma2,
                                                         const std::vector<float>& means,
                                                         const std::vector<float>& variances,
                                                         float convergence, float smoothness,
                                                         int internaliterations, int mode) {
  std::cout << "___ doMaximization mode=" << mode << " (1= objectmap)" << std::endl;
  const int* d = volume->getDimensions();
  int64_t increments[6];
  float weights[6];
  computeMRFIncrementsAndWeights(d, volume->getSpacing(), increments, weights);
  const int cap = static_cast<double>(smoothness) < 0.001 ? 1 : internaliterations;
  std::cout << "___   M-step Regularization (" << smoothness << ") " << std::endl;

  const int64_t N = volume->getVolumeSize();
  const int64_t dotInterval = N / 11;
  // A label image shorter than the volume is left alone.
  const Interior in = kefImageDetail::elementCount(labelImage) < N ? interiorOf(kNoInterior) : interiorOf(d);
  const int64_t dx = d[0], slice = dx * static_cast<int64_t>(d[1]);
  short* labels = labelImage->getData();
  const T* intensities = volume->getData();

  float total = 0.0f;
  for (int k = 1; k <= cap; k++) {
    const int order = kefUtil::getDoubleRandom() > 0.5 ? 1 : 0;
    std::cout << "___  \t M_iter=" << k << "( order=" << order << ")";
    int64_t changed = 0, calls = 0;
    if (!in.empty()) {
      for (int half = 0; half < 2; half++) {
        const int64_t colour = half == 0 ? 1 - order : order;
        for (int64_t z = in.z0; z <= in.z1; z++)
          for (int64_t y = 1; y <= in.y1; y++) {
            // Colour (x + y + z) mod 2, or (x + y + 1) mod 2 for one slice:
            // the first x of this row with the half-sweep's colour.
            const int64_t rowParity = (y + (in.singleSlice ? 1 : z)) & 1;
            const int64_t xStart = 1 + ((colour - rowParity - 1) & 1);
            const int64_t row = z * slice + y * dx;
            for (int64_t x = xStart; x <= in.x1; x += 2) {
              changed += doHardClassification<T>(labels, intensities, row + x, means, variances, noisesigma2,
                                                 smoothness, increments, weights, mode);
              calls++;
            }
          }
      }
    }
    // One dot each time the count of interior positions stepped over (each
    // position is stepped over in both half-sweeps) reaches the interval.
    if (dotInterval > 0)
      for (int64_t dots = 2 * in.voxels() / dotInterval; dots > 0; dots--) std::cout << ".";
    const float p = static_cast<float>(changed) * 100.0f / static_cast<float>(calls);
    std::cout << " changed= " << p << "%" << std::endl;
    total += p;
    if (convergence > p) break;
  }
  std::cout << "___   M-step done. Changed= " << total << "%" << std::endl;
  return total;
}

template <class T>
void kefImageSegmentationAlgorithms::doExpectationStep(const kefSimpleImage<short>* labelImage,
                                                       const kefSimpleImage<T>* volume,
                                                       std::vector<float>& means, std::vector<float>& variances,
                                                       std::vector<float>& counts) {
  const size_t n = means.size();
  for (size_t i = 0; i < n; i++) means[i] = variances[i] = counts[i] = 0.0f;
  const int64_t N = volume->getVolumeSize();
  const short* labels = labelImage->getData();
  const T* data = volume->getData();
  for (int64_t v = 0; v < N; v++) {
    if (labels[v] < 0 || static_cast<size_t>(labels[v]) >= n) continue;  // names no class
    // One NaN or infinite voxel would make its class's mean, and so that
    // class's cost at every voxel, not a number.
    if (!kefImageDetail::isFiniteVoxel(data[v])) continue;
    const size_t l = static_cast<size_t>(labels[v]);
    const float x = static_cast<float>(data[v]);
    means[l] += x;
    variances[l] += x * x;
    counts[l] += 1.0f;
  }
  std::cout << "___   E-Result: ";
  for (size_t i = 0; i < n; i++) {
    if (counts[i] > 0.0f) {
      means[i] = means[i] / counts[i];
      variances[i] = variances[i] / counts[i] - means[i] * means[i];
      if (variances[i] < 1.0f) variances[i] = 1.0f;
    } else {
      means[i] = 0.0f;
      variances[i] = 1.0f;
      counts[i] = 0.0f;
    }
    std::cout << std::setw(8) << means[i] << " +- " << std::setw(6) << std::sqrt(variances[i]) << " ("
              << std::setw(6) << counts[i] * 100.0f / static_cast<float>(N) << "%) \t";
  }
  std::cout << std::endl;
}

template <class T>
float kefImageSegmentationAlgorithms::doMRFSegmentation(const kefSimpleImage<T>* image,
                                                        kefSimpleImage<short>* labelImage, float smoothness,
                                                        float noisesigma2, float convergence, int mrfiterations,
                                                        int internaliterations, int frame, int component) {
  auto volume = kefImageAlgorithms::imageExtractFrame<T>(image, frame, component);
  const int64_t total = kefImageDetail::elementCount(labelImage);
  if (!volume || total < volume->getVolumeSize()) return 0.0f;
  const short* labels = labelImage->getData();
  short largest = labels[0];
  for (int64_t i = 0; i < total; i++) {
    if (labels[i] < 0) return 0.0f;  // no class to re-estimate it into
    if (labels[i] > largest) largest = labels[i];
  }
  const size_t n = static_cast<size_t>(static_cast<double>(largest) + 1.0);
  std::vector<float> means(n, 0.0f), variances(n, 0.0f), counts(n, 0.0f);

  std::cout << std::endl << kRule << std::endl;
  std::cout << "----- Beginning MRF Segmentation: " << "smoothnes=" << smoothness << ", conv=" << convergence
            << ", noisevar=" << noisesigma2 << std::endl
            << std::endl;
  doExpectationStep<T>(labelImage, volume.get(), means, variances, counts);

  float p = 0.0f;
  for (int i = 1; i <= mrfiterations; i++) {
    std::cout << std::endl << "___ M a s t e r  I t e r a t i o n :" << i << "/" << mrfiterations << std::endl;
    p = doMaximizationStep<T>(labelImage, volume.get(), noisesigma2, means, variances, convergence, smoothness,
                              internaliterations, 0);
    doExpectationStep<T>(labelImage, volume.get(), means, variances, counts);
    if (convergence > p) break;
  }
  std::cout << std::endl;
  return p;
}

#define KEF_INSTANTIATE_MRF_SEGMENTATION(T)                                                              \
  template int kefImageSegmentationAlgorithms::doHardClassification<T>(                                  \
      short*, const T*, int64_t, const std::vector<float>&, const std::vector<float>&, float, float,    \
      const int64_t*, const float*, int);                                                                \
  template float kefImageSegmentationAlgorithms::doMaximizationStep<T>(                                  \
      kefSimpleImage<short>*, const kefSimpleImage<T>*, float, const std::vector<float>&,                \
      const std::vector<float>&, float, float, int, int);                                                \
  template void kefImageSegmentationAlgorithms::doExpectationStep<T>(                                    \
      const kefSimpleImage<short>*, const kefSimpleImage<T>*, std::vector<float>&, std::vector<float>&, \
      std::vector<float>&);                                                                              \
  template float kefImageSegmentationAlgorithms::doMRFSegmentation<T>(                                   \
      const kefSimpleImage<T>*, kefSimpleImage<short>*, float, float, float, int, int, int, int);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_MRF_SEGMENTATION)
