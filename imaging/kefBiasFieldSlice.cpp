// Slice bias field along one axis.
#include <cmath>
#include <iostream>
#include <sstream>

#include "core/kefUtil.h"
#include "imaging/kefBiasFieldAlgorithms.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

namespace {

// Per-slice line: intensity in slice s ~ offset[s] + scale[s] * intensity in
// the middle slice. The middle slice keeps (0, 0) and is left uncorrected.
struct SliceModel {
  std::vector<float> offset, scale;
};

// Combines a forward fit (c ~ a1 + b1 p) with the inverted backward fit
// (p ~ a2 + b2 c) into one step; (0, 1) when the pair is not trustworthy.
void combineFits(int64_t forwardCount, float a1, float b1, int64_t backwardCount, float a2,
                 float b2, float& a, float& b) {
  a = 0.0f;
  b = 1.0f;
  const float product = b1 * b2;
  if (!(forwardCount > 0 && backwardCount > 0 && product > 0.5f)) return;
  a = (a1 - a2 / b2) * 0.5f;
  b = 0.5f * static_cast<float>(1.0 / static_cast<double>(b2) + static_cast<double>(b1));
  if (b > 1.5f || b < 0.666f) {
    // A steeper step than this is not a bias field; keep the bound only.
    b = kefUtil::frange(b, 0.666f, 1.5f);
    a = 0.0f;
  } else if (std::isnan(a) || std::isnan(b)) {
    a = 0.0f;
    b = 1.0f;
  }
}

// Walks outward from the middle slice. The four slice images are made once
// and refilled at every step; their blocks stay as the geometry never changes.
template <class T>
struct SliceWalker {
  SliceWalker(const kefSimpleImage<T>* image_, const kefSimpleImage<float>* weights_, int axis_,
              int64_t sliceSize_, float threshold_)
      : image(image_), weights(weights_), axis(axis_), sliceSize(sliceSize_),
        threshold(threshold_), scratchX(static_cast<size_t>(sliceSize_), 0.0f),
        scratchY(static_cast<size_t>(sliceSize_), 0.0f) {}

  const kefSimpleImage<T>* image;
  const kefSimpleImage<float>* weights;
  int axis;
  int64_t sliceSize;
  float threshold;
  kefSimpleImage<T> current{"simpleimage"}, previous{"simpleimage"};
  kefSimpleImage<float> currentWeight{"simpleimage"}, previousWeight{"simpleimage"};
  std::vector<float> scratchX, scratchY;

  // One pass outward from the middle slice h, filling the model.
  void pass(int h, int start, int end, int step, int n, SliceModel& model) {
    const int count = (start < 0 || start >= n) ? -1 : std::abs(end - start);
    std::cout << "Slice=" << start << " endslice=" << end << " increm=" << step
              << " maxcount=" << count << std::endl;
    double runningOffset = 0.0, runningScale = 1.0;
    int p = h;
    for (int done = 0; done < count; done++) {
      const int c = p + step;
      kefImageAlgorithms::imageExtractSlice<T>(image, &current, axis, c, 0, 0);
      kefImageAlgorithms::imageExtractSlice<float>(weights, &currentWeight, axis, c, 0, 0);
      kefImageAlgorithms::imageExtractSlice<T>(image, &previous, axis, p, 0, 0);
      kefImageAlgorithms::imageExtractSlice<float>(weights, &previousWeight, axis, p, 0, 0);
      float a1 = 0, b1 = 1, a2 = 0, b2 = 1;
      const int64_t forward = kefBiasFieldAlgorithms::computeWeightedImageRatio<T>(
          previous.getData(), current.getData(), previousWeight.getData(), currentWeight.getData(),
          sliceSize, threshold, scratchX, scratchY, a1, b1);
      const int64_t backward = kefBiasFieldAlgorithms::computeWeightedImageRatio<T>(
          current.getData(), previous.getData(), currentWeight.getData(), previousWeight.getData(),
          sliceSize, threshold, scratchX, scratchY, a2, b2);
      float a, b;
      combineFits(forward, a1, b1, backward, a2, b2, a, b);
      runningOffset = runningOffset * b + a;
      runningScale = runningScale * b;
      model.offset[c] = static_cast<float>(runningOffset);
      model.scale[c] = static_cast<float>(runningScale);
      p = c;
    }
  }
};

}  // namespace

template <class T>
std::unique_ptr<kefSimpleImage<float>> kefBiasFieldAlgorithms::computeSliceBiasField(
    const kefSimpleImage<T>* image, int axis, float threshold) {
  axis = kefUtil::irange(axis, 0, 2);
  const int* dims = image->getDimensions();
  const int64_t nx = dims[0], ny = dims[1], nz = dims[2];
  const int64_t volume = image->getVolumeSize();
  if (!holdsVoxels(image, 3)) {
    std::cerr << "Can not compute bias field, image has no voxels" << std::endl;
    return nullptr;
  }
  const int n = dims[axis];

  const int outDims[5] = {dims[0], dims[1], dims[2], 1, 1};
  auto field = std::make_unique<kefSimpleImage<float>>("simpleimage");
  field->allocate(outDims, image->getSpacing());
  float* out = field->getData();
  if (n < 2) {
    for (int64_t v = 0; v < volume; v++) out[v] = 100.0f;
    return field;
  }

  std::unique_ptr<kefSimpleImage<float>> weights = createWeightImage<T>(image);
  if (!weights) return nullptr;

  // The range of the voxels that hold numbers: one NaN or infinite voxel
  // would make the threshold, and so every slice's fit, meaningless.
  const T* in = image->getData();
  const int64_t length = image->getLength();
  bool any = false;
  double lowest = 0.0, highest = 0.0;
  for (int64_t i = 0; i < length; i++) {
    if (!kefImageDetail::isFiniteVoxel(in[i])) continue;
    const double v = static_cast<double>(in[i]);
    if (!any) {
      lowest = highest = v;
      any = true;
    } else if (v > highest) {
      highest = v;
    } else if (v < lowest) {
      lowest = v;
    }
  }
  const float t = static_cast<float>(highest) * threshold +
                  static_cast<float>(lowest) * (1.0f - threshold);

  const int64_t sliceSize = static_cast<int64_t>(dims[(axis + 1) % 3]) * dims[(axis + 2) % 3];
  SliceModel model{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  {
    SliceWalker<T> walker(image, weights.get(), axis, sliceSize, t);
    const int h = n / 2;
    walker.pass(h, h + 1, n, 1, n, model);
    walker.pass(h, h - 1, -1, -1, n, model);
  }
  weights.reset();

  // Undo each slice's line; the sums rescale the result to the input's total.
  const double limit = t;
  double valueSum = 0.0, correctedSum = 0.0;
  for (int64_t k = 0; k < nz; k++)
    for (int64_t j = 0; j < ny; j++) {
      const int64_t row = nx * (j + ny * k);
      const int64_t along = axis == 2 ? k : (axis == 1 ? j : -1);
      for (int64_t i = 0; i < nx; i++) {
        const int64_t s = along < 0 ? i : along;
        const double v = static_cast<double>(in[row + i]);
        if (model.scale[s] > 0.0f && v > limit && std::isfinite(v)) {
          const double c = (v - static_cast<double>(model.offset[s])) /
                           static_cast<double>(model.scale[s]);
          valueSum += v;
          correctedSum += c;
          out[row + i] = static_cast<float>(c);
        } else {
          out[row + i] = static_cast<float>(v);
        }
      }
    }

  const double overall = valueSum / correctedSum;
  std::ostringstream line;  // the general six-digit form, whatever cout's state
  line << "\t Overall scale=" << overall;
  std::cout << line.str() << std::endl;

  // A NaN or infinite voxel gets the neutral 100, as one without a ratio.
  for (int64_t v = 0; v < volume; v++) {
    const double q = static_cast<double>(out[v]) * overall;
    out[v] = q > 0.0 && kefImageDetail::isFiniteVoxel(in[v])
                 ? static_cast<float>(static_cast<double>(in[v]) * 100.0 / q)
                 : 100.0f;
  }
  return field;
}

#define KEF_INSTANTIATE_SLICE_FIELD(T)                                     \
  template std::unique_ptr<kefSimpleImage<float>>                         \
  kefBiasFieldAlgorithms::computeSliceBiasField<T>(const kefSimpleImage<T>*, int, float);
KEF_FOR_EACH_VOXEL_TYPE(KEF_INSTANTIATE_SLICE_FIELD)
