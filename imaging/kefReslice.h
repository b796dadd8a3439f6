// Reslicing through a transformation and resampling to new voxel sizes.
// Instantiated for the voxel types in kefReslice.cpp.
//
// The loops visit the output a run of voxels of one row at a time: the run's
// input positions are computed first (one transformation evaluation per
// voxel, shared by every volume) and sorted into sampled and background,
// then sampled. The kernel is chosen once per call and is a template
// argument, so neither a virtual call nor a function pointer sits between
// the voxels and the kernel arithmetic; the nearest and linear kernels also
// prepare their taps for the whole run in vectorized loops.
#ifndef KEF_RESLICE_H
#define KEF_RESLICE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/kefAbstractTransformation.h"
#include "core/kefIdentityTransformation.h"
#include "core/kefMatrixTransformation.h"
#include "core/kefUtil.h"
#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImageDetail.h"

namespace kefResliceDetail {

constexpr int kRun = 256;

// The per-run helpers (map, placeAxis) stay out of the kernels' voxel loops.
// Inlined there, the module's whole reslice was one function, their vector
// loops' splatted constants (matrix, spacings, limits) among its values, and
// V8's optimizing compiler on x86-64 kept the cubic kernel's running sum on
// the stack: a store and a reload on each of the 64 taps, nearly twice the
// cubic reslice's time without -msimd128. A call per run of kRun voxels
// costs nothing to be seen. emscripten's optimizer ignores noinline but
// inlines a function with loops only where it has a single caller, and every
// voxel type and kernel calls these.
#define KEF_RUN_HELPER __attribute__((noinline))

// Maps runs of output voxels to input voxel coordinates. The identity and
// the matrix kinds (the linear transformation transforms by its inherited
// matrix) are evaluated here with the very arithmetic of their
// transformPointToVoxel; any other kind is asked a run at a time.
class PointMapper {
 public:
  PointMapper(kefAbstractTransformation* transformation, const float* inputSpacing,
              const float* outputSpacing)
      : transformation_(transformation) {
    for (int a = 0; a < 3; a++) {
      inputSpacing_[a] = inputSpacing[a];
      outputSpacing_[a] = outputSpacing[a];
    }
    if (dynamic_cast<kefIdentityTransformation*>(transformation) != nullptr) {
      kind_ = Kind::identity;
    } else if (auto* matrix = dynamic_cast<kefMatrixTransformation*>(transformation)) {
      matrix->getMatrix(m_);
      kind_ = Kind::matrix;
    }
  }

  // Input coordinates of output voxels (i0 + c, y, z) for c < count, where
  // y and z are the row's position in millimetres. Not inlined: see
  // KEF_RUN_HELPER.
  KEF_RUN_HELPER void map(int i0, int count, float y, float z, float* qx, float* qy, float* qz) const {
    const float sx = outputSpacing_[0];
    if (kind_ == Kind::identity) {
      for (int c = 0; c < count; c++) {
        qx[c] = static_cast<float>(i0 + c) * sx / inputSpacing_[0];
        qy[c] = y / inputSpacing_[1];
        qz[c] = z / inputSpacing_[2];
      }
      return;
    }
    if (kind_ == Kind::matrix) {
      for (int c = 0; c < count; c++) {
        const float x = static_cast<float>(i0 + c) * sx;
        qx[c] = (((m_[0][0] * x + m_[0][1] * y) + m_[0][2] * z) + m_[0][3]) / inputSpacing_[0];
        qy[c] = (((m_[1][0] * x + m_[1][1] * y) + m_[1][2] * z) + m_[1][3]) / inputSpacing_[1];
        qz[c] = (((m_[2][0] * x + m_[2][1] * y) + m_[2][2] * z) + m_[2][3]) / inputSpacing_[2];
      }
      return;
    }
    transformation_->transformRowToVoxel(i0, count, sx, y, z, inputSpacing_, qx, qy, qz);
  }

  float outputSpacing(int a) const { return outputSpacing_[a]; }

 private:
  enum class Kind { generic, identity, matrix };
  kefAbstractTransformation* transformation_;
  Kind kind_ = Kind::generic;
  float m_[4][4] = {};
  float inputSpacing_[3];
  float outputSpacing_[3];
};

// Per-axis limits of the input: the largest index, the largest float not
// above it (equal to it below 2^24 voxels, and never past the last voxel
// above), and the outer edge of the half-voxel margin as the largest float
// whose double value does not pass (D - 1) + 0.5, so that the margin test
// runs in single precision with the result of the double one.
struct AxisLimits {
  int maxIndex[3] = {0, 0, 0};
  float upper[3] = {0, 0, 0};
  float margin[3] = {0, 0, 0};
  AxisLimits(const int* dims, int axes) {
    for (int a = 0; a < axes; a++) {
      maxIndex[a] = dims[a] - 1;
      upper[a] = largestFloatNotAbove(static_cast<double>(maxIndex[a]));
      margin[a] = largestFloatNotAbove(static_cast<double>(maxIndex[a]) + 0.5);
    }
  }
  static float largestFloatNotAbove(double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v) f = std::nextafter(f, -1.0f);
    return f;
  }
};

// One axis of placeRun: clears the flag of a position outside the input and
// its half-voxel margin, and clamps the position onto the grid. Its own
// function so that the restrict parameters tell the compiler the arrays are
// apart, and it vectorizes the loop without run-time overlap tests.
KEF_RUN_HELPER inline void placeAxis(float* __restrict v, int* __restrict sample, int count, float margin,
                                     float upper) {
  for (int c = 0; c < count; c++) {
    const float x = v[c];
    sample[c] &= static_cast<int>(x >= -0.5f) & static_cast<int>(x <= margin);
    v[c] = !(x >= 0.0f) ? 0.0f : (x > upper ? upper : x);
  }
}

// Sorts a run of input positions: a position inside the input or within half
// a voxel of it is clamped onto the grid (a no-op inside) and gets flag 1;
// any other, a coordinate that is not a number included, gets flag 0
// (background). Every position ends on the grid, NaN on 0, so the kernels'
// index arithmetic is sound for the whole run.
template <int Axes>
inline void placeRun(const AxisLimits& limits, int count, float* const* q, int* sample) {
  std::fill_n(sample, count, 1);
  for (int a = 0; a < Axes; a++) placeAxis(q[a], sample, count, limits.margin[a], limits.upper[a]);
}

// Clamps the bounds in place, each against the one before it.
inline void clampBounds(int* bounds, const int* outDims, int axes) {
  for (int a = 0; a < axes; a++) {
    bounds[2 * a] = kefUtil::irange(bounds[2 * a], 0, outDims[a] - 1);
    bounds[2 * a + 1] = kefUtil::irange(bounds[2 * a + 1], bounds[2 * a], outDims[a] - 1);
  }
}

// Visits the output voxels inside the bounds a run of one row at a time:
// maps the run's positions, marks which of them may be sampled, and hands
// the run to writeRun(offset, count, qx, qy, qz, sample), offset being the
// run's first output voxel in volume 0.
template <class WriteRun>
void forEachRun(const int* outDims, const AxisLimits& limits, const PointMapper& mapper, const int* b,
                WriteRun&& writeRun) {
  const int64_t outRow = outDims[0], outSlice = outRow * outDims[1];
  float qx[kRun], qy[kRun], qz[kRun];
  float* q[3] = {qx, qy, qz};
  int sample[kRun];
  for (int k = b[4]; k <= b[5]; k++) {
    const float z = static_cast<float>(k) * mapper.outputSpacing(2);
    for (int j = b[2]; j <= b[3]; j++) {
      const float y = static_cast<float>(j) * mapper.outputSpacing(1);
      for (int i0 = b[0]; i0 <= b[1]; i0 += kRun) {
        const int count = std::min(kRun, b[1] - i0 + 1);
        mapper.map(i0, count, y, z, qx, qy, qz);
        placeRun<3>(limits, count, q, sample);
        writeRun(k * outSlice + j * outRow + i0, count, qx, qy, qz, sample);
      }
    }
  }
}

// Strides of the input and output volumes and the background as stored.
template <class T>
struct VolumeStrides {
  VolumeStrides(const kefSimpleImage<T>* input, const kefSimpleImage<T>* output, double background)
      : limits(input->getDimensions(), 3) {
    const int* inDims = input->getDimensions();
    const int* outDims = output->getDimensions();
    R = inDims[0];
    S = R * inDims[1];
    V = S * inDims[2];
    outV = static_cast<int64_t>(outDims[0]) * outDims[1] * outDims[2];
    fill = kefImageDetail::truncated<T>(background);
  }
  AxisLimits limits;
  int64_t R, S, V, outV;
  T fill;
};

template <class T, kefImageAlgorithms::VolumeKernel<T> Kernel>
void resliceVolumes(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                    const PointMapper& mapper, const int* b, int64_t volumes, double background) {
  const VolumeStrides<T> g(input, output, background);
  const T* in = input->getData();
  T* out = output->getData();
  forEachRun(output->getDimensions(), g.limits, mapper, b,
             [&](int64_t offset, int count, const float* qx, const float* qy, const float* qz, const int* sample) {
               T* o = out + offset;
               for (int c = 0; c < count; c++) {
                 const float p[3] = {qx[c], qy[c], qz[c]};
                 if (!sample[c]) {
                   for (int64_t v = 0; v < volumes; v++) o[v * g.outV + c] = g.fill;
                   continue;
                 }
                 for (int64_t v = 0; v < volumes; v++)
                   o[v * g.outV + c] =
                       kefConvert::rounded<T>(Kernel(in, p, g.limits.maxIndex, g.R, g.S, v * g.V));
               }
             });
}

// The linear kernel over a run, in two steps: the axis taps and weights of
// the whole run first (the same functions the kernel uses, in a loop the
// compiler vectorizes), then the corners of each voxel.
template <class T>
void resliceVolumesLinear(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                          const PointMapper& mapper, const int* b, int64_t volumes,
                          double background) {
  using namespace kefInterpolationDetail;
  const VolumeStrides<T> g(input, output, background);
  const T* in = input->getData();
  T* out = output->getData();
  int ix[kRun], iy[kRun], iz[kRun], sx[kRun], sy[kRun], sz[kRun];
  double wx[kRun], wy[kRun], wz[kRun];
  const int mx = g.limits.maxIndex[0], my = g.limits.maxIndex[1], mz = g.limits.maxIndex[2];
  forEachRun(output->getDimensions(), g.limits, mapper, b,
             [&](int64_t offset, int count, const float* qx, const float* qy, const float* qz, const int* sample) {
               for (int c = 0; c < count; c++) linearAxis(qx[c], mx, ix[c], sx[c], wx[c]);
               for (int c = 0; c < count; c++) linearAxis(qy[c], my, iy[c], sy[c], wy[c]);
               for (int c = 0; c < count; c++) linearAxis(qz[c], mz, iz[c], sz[c], wz[c]);
               T* o = out + offset;
               if (volumes == 1) {
                 for (int c = 0; c < count; c++) {
                   o[c] = sample[c] ? kefConvert::rounded<T>(linearCorners(in + iz[c] * g.S + iy[c] * g.R + ix[c],
                                                                           sx[c], sy[c] * g.R, sz[c] * g.S,
                                                                           wx[c], wy[c], wz[c]))
                                    : g.fill;
                 }
                 return;
               }
               for (int c = 0; c < count; c++) {
                 if (!sample[c]) {
                   for (int64_t v = 0; v < volumes; v++) o[v * g.outV + c] = g.fill;
                   continue;
                 }
                 const T* base = in + iz[c] * g.S + iy[c] * g.R + ix[c];
                 const int64_t dy = sy[c] * g.R, dz = sz[c] * g.S;
                 for (int64_t v = 0; v < volumes; v++)
                   o[v * g.outV + c] = kefConvert::rounded<T>(
                       linearCorners(base + v * g.V, sx[c], dy, dz, wx[c], wy[c], wz[c]));
               }
             });
}

// The nearest-neighbour kernel over a run: the rounded indices of the whole
// run first (the kernel's own rounding, in a vectorized loop), then one read
// per voxel and volume.
template <class T>
void resliceVolumesNearest(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                           const PointMapper& mapper, const int* b, int64_t volumes,
                           double background) {
  using kefInterpolationDetail::nearestIndex;
  const VolumeStrides<T> g(input, output, background);
  const T* in = input->getData();
  T* out = output->getData();
  // Pointer-sized: an element index of one volume fits, and the module's
  // vector loop then multiplies 32-bit lanes (64-bit lane products have no
  // instruction of their own there).
  std::ptrdiff_t index[kRun];
  const std::ptrdiff_t R = g.R, S = g.S;
  forEachRun(output->getDimensions(), g.limits, mapper, b,
             [&](int64_t offset, int count, const float* qx, const float* qy, const float* qz, const int* sample) {
               for (int c = 0; c < count; c++)
                 index[c] = static_cast<std::ptrdiff_t>(nearestIndex(qz[c])) * S +
                            static_cast<std::ptrdiff_t>(nearestIndex(qy[c])) * R +
                            static_cast<std::ptrdiff_t>(nearestIndex(qx[c]));
               T* o = out + offset;
               for (int64_t v = 0; v < volumes; v++) {
                 const T* volume = in + v * g.V;
                 T* ov = o + v * g.outV;
                 for (int c = 0; c < count; c++)
                   ov[c] = sample[c] ? kefConvert::rounded<T>(static_cast<double>(volume[index[c]])) : g.fill;
               }
             });
}

template <class T, kefImageAlgorithms::SliceKernel<T> Kernel>
void resliceSlices(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                   const PointMapper& mapper, const int* b, int64_t volumes, double background) {
  const int* inDims = input->getDimensions();
  const int* outDims = output->getDimensions();
  const AxisLimits limits(inDims, 2);
  const int64_t R = inDims[0], V = R * inDims[1] * inDims[2];
  const int64_t outRow = outDims[0];
  const int64_t outV = outRow * outDims[1] * outDims[2];
  const T* in = input->getData();
  T* out = output->getData();
  const T fill = kefImageDetail::truncated<T>(background);
  float qx[kRun], qy[kRun], qz[kRun];
  float* q[2] = {qx, qy};
  int sample[kRun];
  for (int j = b[2]; j <= b[3]; j++) {
    const float y = static_cast<float>(j) * mapper.outputSpacing(1);
    for (int i0 = b[0]; i0 <= b[1]; i0 += kRun) {
      const int count = std::min(kRun, b[1] - i0 + 1);
      mapper.map(i0, count, y, 0.0f, qx, qy, qz);
      placeRun<2>(limits, count, q, sample);
      T* o = out + j * outRow + i0;
      for (int c = 0; c < count; c++) {
        const float p[2] = {qx[c], qy[c]};
        if (!sample[c]) {
          for (int64_t v = 0; v < volumes; v++) o[v * outV + c] = fill;
          continue;
        }
        for (int64_t v = 0; v < volumes; v++)
          o[v * outV + c] = kefConvert::rounded<T>(Kernel(in, p, limits.maxIndex, R, v * V));
      }
    }
  }
}

}  // namespace kefResliceDetail

template <class T>
int kefImageAlgorithms::resliceImageWithBounds2D(const kefSimpleImage<T>* input,
                                                 kefSimpleImage<T>* output,
                                                 kefAbstractTransformation* transformation,
                                                 int* bounds, kefInterpolationMode interpolation, double background) {
  using namespace kefResliceDetail;
  if (kefImageDetail::elementCount(input) == 0 || kefImageDetail::elementCount(output) == 0)
    return 0;
  clampBounds(bounds, output->getDimensions(), 2);
  const int64_t volumes =
      std::min(kefImageDetail::volumeCount(input), kefImageDetail::volumeCount(output));
  const PointMapper mapper(transformation, input->getSpacing(), output->getSpacing());
  switch (interpolation) {
    case kefInterpolationMode::nearest:
      resliceSlices<T, &nearestInterpolationFunction2D<T>>(input, output, mapper, bounds, volumes,
                                                           background);
      break;
    case kefInterpolationMode::cubic:
      resliceSlices<T, &cubicInterpolationFunction2D<T>>(input, output, mapper, bounds, volumes,
                                                         background);
      break;
    case kefInterpolationMode::linear:
      resliceSlices<T, &linearInterpolationFunction2D<T>>(input, output, mapper, bounds, volumes,
                                                          background);
      break;
  }
  return 1;
}

template <class T>
int kefImageAlgorithms::resliceImageWithBounds(const kefSimpleImage<T>* input,
                                               kefSimpleImage<T>* output,
                                               kefAbstractTransformation* transformation,
                                               int* bounds, kefInterpolationMode interpolation, double background) {
  using namespace kefResliceDetail;
  if (kefImageDetail::elementCount(input) == 0 || kefImageDetail::elementCount(output) == 0)
    return 0;
  if (input->getDimensions()[2] <= 1)
    return resliceImageWithBounds2D(input, output, transformation, bounds, interpolation,
                                    background);
  clampBounds(bounds, output->getDimensions(), 3);
  const int64_t volumes =
      std::min(kefImageDetail::volumeCount(input), kefImageDetail::volumeCount(output));
  const PointMapper mapper(transformation, input->getSpacing(), output->getSpacing());
  switch (interpolation) {
    case kefInterpolationMode::nearest:
      resliceVolumesNearest<T>(input, output, mapper, bounds, volumes, background);
      break;
    case kefInterpolationMode::cubic:
      resliceVolumes<T, &cubicInterpolationFunction<T>>(input, output, mapper, bounds, volumes,
                                                        background);
      break;
    case kefInterpolationMode::linear:
      resliceVolumesLinear<T>(input, output, mapper, bounds, volumes, background);
      break;
  }
  return 1;
}

template <class T>
std::unique_ptr<kefSimpleImage<T>> kefImageAlgorithms::resampleImage(
    const kefSimpleImage<T>* input, const float* newSpacing, kefInterpolationMode interpolation, double background,
    kefAbstractTransformation* transformation) {
  if (kefImageDetail::elementCount(input) == 0) return nullptr;
  const int* d = input->getDimensions();
  const float* s = input->getSpacing();
  int dims[5] = {0, 0, 0, d[3], d[4]};
  float spacing[5] = {newSpacing[0], newSpacing[1], newSpacing[2], s[3], s[4]};
  for (int a = 0; a < 3; a++) {
    if (!(newSpacing[a] > 0.0f)) return nullptr;
    const float extent = static_cast<float>(d[a] - 1) * s[a];
    const double steps = static_cast<double>(extent) / static_cast<double>(newSpacing[a]);
    // A negative or non-numeric input spacing, or a grid beyond int range,
    // has no output grid.
    if (!(steps >= 0.0 && steps < 2147483646.0)) return nullptr;
    dims[a] = static_cast<int>(steps) + 1;
  }
  auto result = std::make_unique<kefSimpleImage<T>>("resampleImage");
  result->allocate(dims, spacing);
  int bounds[6] = {0, dims[0] - 1, 0, dims[1] - 1, 0, dims[2] - 1};
  if (transformation != nullptr) {
    resliceImageWithBounds(input, result.get(), transformation, bounds, interpolation, background);
  } else {
    kefIdentityTransformation identity("identityxform");
    resliceImageWithBounds(input, result.get(), &identity, bounds, interpolation, background);
  }
  return result;
}

#endif
