#include "imaging/kefROIMeans.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <type_traits>
#include <vector>

#include "imaging/kefImageGeometry.h"

namespace {

// The sums live in the single-precision output; a double voxel is added in
// double and the sum rounded back.
template <class T>
inline void addToSum(float& sum, T value) {
  if constexpr (std::is_same_v<T, double>)
    sum = static_cast<float>(static_cast<double>(sum) + value);
  else
    sum += static_cast<float>(value);
}

}  // namespace

template <class T>
int kefROIMeans::computeROIMean(kefSimpleImage<T>* image, kefSimpleImage<short>* labels,
                                Eigen::MatrixXf& output, int storeCentroids) {
  if (!kefImageGeometry::doImagesHaveSameSize(image, labels, 0)) return 0;

  const short* label = labels->getData();
  const int64_t numLabelValues = labels->getLength();
  double smallest = 0.0, largest = 0.0;
  if (numLabelValues > 0) {
    smallest = largest = label[0];
    for (int64_t i = 1; i < numLabelValues; i++) {
      smallest = std::min(smallest, static_cast<double>(label[i]));
      largest = std::max(largest, static_cast<double>(label[i]));
    }
  }
  if (smallest < -3.0 || largest > 999.0) {
    std::cerr << "Bad ROI Image. It has largest value > 999 (max=" << largest
              << ") or min value <-3 ( min=" << smallest << ")" << std::endl;
    return 0;
  }

  // No positive label (or no label at all) gives no column, never a
  // negative count.
  const int numROIs = largest > 0.0 ? static_cast<int>(largest) : 0;
  const int* dims = image->getDimensions();
  // A header may claim a huge grid with no frames; the checked product
  // (-1 past 2^62) keeps the voxel walk below from trusting it.
  const int64_t spatialDims[3] = {dims[0], dims[1], dims[2]};
  const int64_t volumeSize = kefBlock::checkedProduct(spatialDims, 3);
  const int numFrames = std::max(dims[3], 0);
  const int markerRow = numFrames;
  output.setZero(numFrames + (storeCentroids ? 5 : 0), numROIs);
  std::vector<int64_t> counts(static_cast<size_t>(numROIs), 0);

  std::cout << "\t Computing ROI: volsize=" << volumeSize << " numrois=" << numROIs
            << " numframes=" << numFrames << " range=" << smallest << ":" << largest << std::endl;

  // Frames the data really hold (a block may carry fewer than its header
  // claims); the label image needs at least one whole volume.
  const T* data = image->getData();
  const int64_t framesHeld =
      volumeSize > 0 ? std::min<int64_t>(numFrames, image->getLength() / volumeSize) : 0;
  if (volumeSize > 0 && numLabelValues >= volumeSize) {
    int64_t v = 0;
    for (int z = 0; z < dims[2]; z++) {
      for (int y = 0; y < dims[1]; y++) {
        for (int x = 0; x < dims[0]; x++, v++) {
          const int l = label[v];
          if (l <= 0) continue;
          const int c = l - 1;
          counts[c]++;
          float* column = output.col(c).data();
          for (int64_t f = 0; f < framesHeld; f++) addToSum(column[f], data[v + f * volumeSize]);
          if (storeCentroids) {
            column[markerRow + 2] += static_cast<float>(x);
            column[markerRow + 3] += static_cast<float>(y);
            column[markerRow + 4] += static_cast<float>(z);
          }
        }
      }
    }
  }

  for (int c = 0; c < numROIs; c++) {
    float* column = output.col(c).data();
    const int64_t n = counts[c];
    if (n > 0) {
      const float fn = static_cast<float>(n);
      for (int f = 0; f < numFrames; f++) column[f] /= fn;
      if (storeCentroids) {
        for (int r = markerRow + 2; r <= markerRow + 4; r++) column[r] /= fn;
        column[markerRow + 1] = fn;
        column[markerRow] = -1.0f;
      }
    } else if (storeCentroids) {
      column[markerRow] = -1.0f;
    }
  }
  return 1;
}

#define KEF_INSTANTIATE_ROI_MEAN(T)                                                \
  template int kefROIMeans::computeROIMean<T>(kefSimpleImage<T>*, kefSimpleImage<short>*, \
                                              Eigen::MatrixXf&, int);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_ROI_MEAN)
