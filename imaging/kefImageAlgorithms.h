// The image operations every exported operation and every later algorithm
// builds on: interpolation and reslicing, resampling, frame and slice
// extraction, robust range and normalization, separable convolution,
// Gaussian smoothing, gradients and the preparation of images for
// registration.
//
// All members are static templates over the voxel type. The kernels are
// defined inline (kefInterpolation.h) so hot loops elsewhere can inline them;
// the rest is defined in kefReslice.h, kefExtraction.h, kefSmoothing.h and
// kefRegistrationPreparation.h and instantiated once for the eight voxel
// types in the matching .cpp files, so a caller needs only this header.
#ifndef KEF_IMAGE_ALGORITHMS_H
#define KEF_IMAGE_ALGORITHMS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/kefSimpleImage.h"
#include "core/kefVoxelTypes.h"
#include "imaging/kefBorder.h"
#include "imaging/kefInterpolationMode.h"

class kefAbstractTransformation;


class kefImageAlgorithms {
 public:
  kefImageAlgorithms() = delete;

  // ---- Interpolation kernels -------------------------------------------
  // Sample one volume at a position in voxel units. Element (x, y, z) is
  // data[offset + z * sliceStride + y * rowStride + x]. Precondition on every
  // axis: 0 <= position <= maxIndex; the caller checks, the kernels do not.
  template <class T>
  using VolumeKernel = double (*)(const T* data, const float* position, const int* maxIndex,
                                  int64_t rowStride, int64_t sliceStride, int64_t offset);
  template <class T>
  using SliceKernel = double (*)(const T* data, const float* position, const int* maxIndex,
                                 int64_t rowStride, int64_t offset);

  template <class T>
  static double nearestInterpolationFunction(const T* data, const float* position,
                                             const int* maxIndex, int64_t rowStride,
                                             int64_t sliceStride, int64_t offset);
  template <class T>
  static double linearInterpolationFunction(const T* data, const float* position,
                                            const int* maxIndex, int64_t rowStride,
                                            int64_t sliceStride, int64_t offset);
  template <class T>
  static double cubicInterpolationFunction(const T* data, const float* position,
                                           const int* maxIndex, int64_t rowStride,
                                           int64_t sliceStride, int64_t offset);
  template <class T>
  static double nearestInterpolationFunction2D(const T* data, const float* position,
                                               const int* maxIndex, int64_t rowStride,
                                               int64_t offset);
  template <class T>
  static double linearInterpolationFunction2D(const T* data, const float* position,
                                              const int* maxIndex, int64_t rowStride,
                                              int64_t offset);
  template <class T>
  static double cubicInterpolationFunction2D(const T* data, const float* position,
                                             const int* maxIndex, int64_t rowStride,
                                             int64_t offset);

  template <class T>
  static VolumeKernel<T> volumeKernel(kefInterpolationMode interpolation);
  template <class T>
  static SliceKernel<T> sliceKernel(kefInterpolationMode interpolation);

  // ---- Reslicing and resampling -----------------------------------------
  // Fills the output voxels inside `bounds` (first/last x, y, z; clamped to
  // the output grid and written back) with the input sampled at the
  // transformed positions; beyond half a voxel outside the input they get
  // `background`. Returns 0 and touches nothing when input or output holds
  // no voxel, else 1. An input of one slice takes the single-slice form.
  template <class T>
  static int resliceImageWithBounds(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                                    kefAbstractTransformation* transformation, int* bounds,
                                    kefInterpolationMode interpolation, double background);
  // Single-slice form: writes only the first slice of each output volume and
  // uses bounds entries 0 to 3.
  template <class T>
  static int resliceImageWithBounds2D(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                                      kefAbstractTransformation* transformation, int* bounds,
                                      kefInterpolationMode interpolation, double background);

  // A new image "resampleImage" covering the input's extent with voxel sizes
  // newSpacing[0..2], filled by reslicing (identity when no transformation).
  // Null for an empty input or a voxel size that is not a positive number.
  template <class T>
  static std::unique_ptr<kefSimpleImage<T>> resampleImage(
      const kefSimpleImage<T>* input, const float* newSpacing, kefInterpolationMode interpolation,
      double background, kefAbstractTransformation* transformation = nullptr);

  // ---- Frame and slice extraction --------------------------------------
  // Copy of volume (frame, component), indices clamped, named "extract_frame";
  // null for an image without voxels.
  template <class T>
  static std::unique_ptr<kefSimpleImage<T>> imageExtractFrame(const kefSimpleImage<T>* input,
                                                              int frame, int component);
  // One axis-aligned plane (0 cuts x, 1 y, 2 z) of one volume into `output`,
  // reallocated only when its geometry differs. A negative slice means the
  // middle one. Returns 0 for a null or empty input or a null output.
  template <class T>
  static int imageExtractSlice(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                               int plane, int slice, int frame, int component);

  // ---- Robust range and normalization ------------------------------------
  // The values at cumulative fractions lo and hi of all finite elements, from
  // a 256-bin histogram. Returns 0 (range 0, 0) when no element is finite.
  template <class T>
  static int imageRobustRange(const kefSimpleImage<T>* input, float lo, float hi, double* range);
  // Maps the robust range linearly onto 0 .. maxValue (at most 16384) into a
  // new short image named `name`; `range` receives the range used. Null for
  // an empty input.
  template <class T>
  static std::unique_ptr<kefSimpleImage<short>> imageNormalize(const kefSimpleImage<T>* input,
                                                               float lo, float hi, short maxValue,
                                                               double* range,
                                                               const std::string& name);

  // ---- Cropping, flipping, blanking --------------------------------------
  // Voxels are copied bit for bit into a new image of the same type; every
  // voxel not copied is 0. Boxes hold first and last index per axis, both
  // inclusive.

  // Cuts box = x0, x1, y0, y1, z0, z1, t0, t1 out of the input with steps =
  // dx, dy, dz, dt ("crop_result"). Steps are clamped to 1 .. max(extent, 1)
  // and written back; the box is clamped to -100 .. extent + 100 along x, y,
  // z (sources outside the input give zero padding) and to 0 .. frames
  // along t. An extent that comes out below 0 gives 0: an image without
  // voxels. Null (after one line on standard error) only when an extent
  // cannot be held by an image header.
  template <class T>
  static std::unique_ptr<kefSimpleImage<T>> cropImage(const kefSimpleImage<T>* input, const int* box,
                                                      int* steps);
  // Mirrors every volume along each axis whose flag (x, y, z) is non-zero
  // ("flip_result").
  template <class T>
  static std::unique_ptr<kefSimpleImage<T>> flipImage(const kefSimpleImage<T>* input, const int* flags);
  // Keeps box = x0, x1, y0, y1, z0, z1 in every volume and zeroes the rest
  // ("blank_result"). The box is clamped to the image and written back; a
  // start above its end keeps nothing.
  template <class T>
  static std::unique_ptr<kefSimpleImage<T>> blankImage(const kefSimpleImage<T>* input, int* box);

  // ---- Clusters --------------------------------------------------------------
  // Numbers the clusters of one volume (frame, component; both clamped):
  // a voxel with |value| >= threshold seeds a cluster of its sign, which
  // collects the connected voxels whose value times that sign reaches the
  // threshold. oneConnected >= 1 joins face neighbours only, else all 26
  // (4 or 8 in a single slice). Clusters are numbered in scan order of
  // their first voxel, z outermost. `labels` becomes (X, Y, Z, 1, 1) with
  // the input's spacings (kept when it already matches) holding 0 or the
  // cluster's number; `sizes` gets 0 and then the size of every cluster in
  // scan order. With minSize >= 1 only clusters of at least minSize voxels
  // keep a label, renumbered from 1, and the result is their count; else
  // the result is the largest cluster's size. Counting is exact for any
  // number of clusters; -1, after one line on standard error, when a label
  // to be written passes 32767 or the input holds no voxels to read.
  // Prints its progress on standard output.
  template <class T>
  static int64_t createClusterNumberImage(const kefSimpleImage<T>* input, float threshold, int oneConnected,
                                          int minSize, kefSimpleImage<short>* labels,
                                          std::vector<int64_t>& sizes, int frame, int component);
  // A copy of the input ("cluster_filtered_image") keeping, in every frame
  // and component, only the voxels whose cluster in the analysed volume has
  // at least minSize voxels; every other voxel is 0. Prints its progress.
  template <class T>
  static std::unique_ptr<kefSimpleImage<T>> clusterFilter(const kefSimpleImage<T>* input, int minSize,
                                                          float threshold, int oneConnected, int frame,
                                                          int component);

  // ---- Intensity scaling ---------------------------------------------------
  // out = (in + shift) * scale in double precision, stored into U by the
  // library's conversion rule (kefConvert::value): float rounds, integer
  // types truncate toward zero. Named "threshold_result".
  template <class T, class U>
  static std::unique_ptr<kefSimpleImage<U>> shiftScaleImage(const kefSimpleImage<T>* input,
                                                            double shift, double scale);
  // (v - median) / IQR into a new float image "normalized_image", with the
  // quartiles (ranks M/4, M/2, 3M/4, no averaging) of the M voxels of the
  // first volume that are numbers; an IQR below 0.001 becomes 0.001. NaN
  // voxels give NaN, and a first volume without numbers NaN everywhere.
  // With debug it prints the ranks and the quartiles.
  template <class T>
  static std::unique_ptr<kefSimpleImage<float>> medianNormalizeImage(const kefSimpleImage<T>* input,
                                                                     int debug);

  // ---- Masks ---------------------------------------------------------------
  // An unsigned 8-bit mask of the image's five dimensions and spacings:
  // element i is 1 (100 with `large`) where image element i >= t, else 0.
  // t is `threshold` itself with `absolute`, otherwise min + f (max - min)
  // with f = threshold clamped to 0..1 and min, max over every finite
  // element (NaN elements are 0 in the mask). Only the float instance
  // exists.
  template <class T>
  static std::unique_ptr<kefSimpleImage<unsigned char>> createMaskImage(const kefSimpleImage<T>* image,
                                                                        float threshold, int absolute,
                                                                        int large);

  // ---- Convolution, smoothing, gradient ---------------------------------
  // Gaussian kernel of 2r + 1 taps, r = max(1, trunc(sigma * radiusFactor));
  // a copy kernel for sigma <= 0.01 voxel.
  static std::vector<float> createGaussianKernel(float sigma, float radiusFactor);
  // Derivative-of-Gaussian kernel of the same length, normalized so that the
  // absolute taps sum to 1 (r = 1 gives 0.5, 0, -0.5).
  static std::vector<float> createGaussianDerivativeKernel(float sigma, float radiusFactor);

  // Correlates every line along `axis` (1 y, 2 z, else x) of every volume
  // with the kernel (not reversed); taps past the ends follow the border.
  // Input and output are distinct buffers of dims[0] * ... * dims[4] elements.
  template <class T>
  static void oneDConvolution(const T* input, T* output, const int* dims,
                              const std::vector<float>& kernel, int axis, kefBorder border);

  // Separable Gaussian smoothing into `output` (which may be the input).
  // sigmas in voxels, or in millimetres when inmm != 0; the voxel sigmas
  // used go to outsigmas. Returns 0 when the output holds fewer elements than
  // the input, or the input none (outsigmas are written in every case).
  template <class T>
  static int gaussianSmoothImage(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                                 const float* sigmas, float* outsigmas, int inmm,
                                 float radiusfactor, kefBorder border);
  // The same into a new image "gradImage"; null for an empty input.
  template <class T>
  static std::unique_ptr<kefSimpleImage<T>> gaussianSmoothImage(const kefSimpleImage<T>* input,
                                                                const float* sigmas,
                                                                float* outsigmas, int inmm,
                                                                float radiusfactor = 1.5f,
                                                                kefBorder border = kefBorder::clampToEdge);

  // Gaussian-derivative gradient (minus the slope, as the correlation does
  // not reverse the kernel) into an output of 3 * frames frames: the x block,
  // then y, then z. Float only. Returns 0 when the output is too small or the
  // input empty.
  template <class T>
  static int gradientImage(const kefSimpleImage<T>* input, kefSimpleImage<T>* output,
                           const float* sigmas, float* outsigmas, int inmm, float radiusfactor);

  // ---- Preparation for registration --------------------------------------
  // One frame, smoothed (FWHM `smoothing` output voxels), resampled to cubic
  // voxels of min spacing * resolution and normalized into 0 .. numbins *
  // intscale - 1; NaN and infinite voxels are first set to the mean of
  // their finite face neighbours. Null for an empty input.
  template <class T>
  static std::unique_ptr<kefSimpleImage<short>> prepareImageForRegistration(
      const kefSimpleImage<T>* input, int numbins, int normalize, float resolution,
      float smoothing, int intscale, int frame, std::string name, int debug);
  template <class T>
  static std::unique_ptr<kefSimpleImage<T>> prepareImageForRegistrationExtractFrameAndSmooth(
      const kefSimpleImage<T>* input, const float* sigmas, int frame, std::string name, int debug);
  // The frame smoothed (FWHM `smoothing` output voxels per axis), resliced
  // linearly through the transformation onto the grid of dims and spacing
  // (five each; background 0 more than half a voxel outside) and
  // normalized like prepareImageForRegistration. Null for an empty input.
  template <class T>
  static std::unique_ptr<kefSimpleImage<short>> prepareAndResliceImageForRegistration(
      const kefSimpleImage<T>* input, kefAbstractTransformation* transformation, const int* dims,
      const float* spacing, int numbins, int normalize, float smoothing, int intscale, int frame,
      std::string name, int debug);

  // Prints " dim=(..) spa=(..) rng=(low:high) " with three decimals and
  // leaves standard output in fixed notation with precision 3.
  static void print_image(const int* dims, const float* spacing, const double* range);
  // Smallest and largest element (the first starts both); (-1, -2) for none.
  template <class T>
  static void imageValueRange(const kefSimpleImage<T>* input, double* range);
};

#include "imaging/kefInterpolation.h"

#endif
