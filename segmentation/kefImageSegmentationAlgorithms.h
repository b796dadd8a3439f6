// Tissue segmentation and objectmap regularization.
//
// The histogram segmentation fits a one-dimensional mixture of Gaussian
// classes to the histogram of one volume (hard assignment of whole bins),
// orders the classes by mean and labels every voxel by the cut points
// between neighbouring classes. The MRF refinement then alternates a
// relabelling of the interior voxels on a checkerboard (the "M-step": data
// term plus weighted unlike 6-neighbours) with a re-estimation of the class
// statistics from the labels (the "E-step"). The objectmap regularization
// runs the same relabelling in objectmap mode, where a label's cost is its
// unlike neighbours plus one for departing from a reference map.
//
// Every function prints its progress on standard output whatever a caller's
// debug flag. Process-wide state: the histogram segmentation leaves standard
// output in fixed notation with three decimals, and the order of the two
// half-sweeps of each relabelling pass comes from the C library's rand().
// The families are instantiated once for the eight voxel types.
#ifndef KEF_IMAGE_SEGMENTATION_ALGORITHMS_H
#define KEF_IMAGE_SEGMENTATION_ALGORITHMS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/kefSimpleImage.h"
#include "core/kefVoxelTypes.h"

// The fitted classes in increasing order of mean, with the cut points
// between neighbours (numclasses - 1 of them).
struct kefSegmentationClasses {
  std::vector<float> means;
  std::vector<float> sigmas;
  std::vector<float> thresholds;
};

class kefImageSegmentationAlgorithms {
 public:
  kefImageSegmentationAlgorithms() = delete;

  // Histogram of every element of `image` (the caller passes one volume):
  // 4 .. 1024 bins of a whole-number width `spacing` from `origin` (the
  // value of bin 0), over the robust range 0.2 % .. 99.8 % or the plain
  // minimum .. maximum of the finite elements, optionally 5-tap smoothed.
  // A requested count below 1 is taken as 1.
  template <class T>
  static std::vector<float> createHistogram(const kefSimpleImage<T>* image, int numbins, int robust,
                                            int smooth, float& origin, float& spacing);

  // Starting means spread evenly over the histogram's numbins bins, equal
  // variances (the square of a class width). Always 1.
  static int initializeParameters(int numbins, float origin, float spacing, int numclasses,
                                  std::vector<float>& means, std::vector<float>& variances);

  // The mixture fit of one volume (frame, component), printed as it goes;
  // the classes come back ordered with their cut points. Nothing is fitted
  // for an image without voxels (the result is then empty).
  template <class T>
  static kefSegmentationClasses fitHistogramClasses(const kefSimpleImage<T>* image, int numclasses,
                                                    float maxsigmaratio, int maxiterations,
                                                    float convergence, int usevariance, int numbins,
                                                    int robust, int smoothhisto, int frame,
                                                    int component);

  // Labels 0 .. numclasses - 1 (numclasses clamped to 2 .. 20) of every
  // element of every volume, darkest class first, in a new short image
  // "simpleimage" of the input's geometry.
  template <class T>
  static std::unique_ptr<kefSimpleImage<short>> histogramSegmentation(
      const kefSimpleImage<T>* image, int numclasses, float maxsigmaratio, int maxiterations,
      float convergence, int usevariance, int numbins, int robust, int smoothhisto, int frame,
      int component);

  // ---- MRF ------------------------------------------------------------------
  // Index steps and weights of the six neighbours (-x, +x, -y, +y, -z, +z),
  // the weights 1/spacing normalized to sum 1; z steps and weights are 0 for
  // a single slice.
  static void computeMRFIncrementsAndWeights(const int* dimensions, const float* spacing,
                                             int64_t* increments, float* weights);

  // Relabels interior voxel v with the class of least cost; 1 when its label
  // changed. Mode 0 weighs the intensity against the class statistics (a NaN
  // or infinite voxel keeps its label); any other mode is the objectmap mode
  // (intensities hold the reference map).
  template <class T>
  static int doHardClassification(short* labels, const T* intensities, int64_t v,
                                  const std::vector<float>& means, const std::vector<float>& variances,
                                  float noisesigma2, float smoothness, const int64_t* increments,
                                  const float* weights, int mode);

  // Up to internaliterations passes of two checkerboard half-sweeps over the
  // interior voxels of `volume`'s geometry (one pass when smoothness is
  // below 0.001); the sum of the passes' changed percentages.
  template <class T>
  static float doMaximizationStep(kefSimpleImage<short>* labels, const kefSimpleImage<T>* volume,
                                  float noisesigma2, const std::vector<float>& means,
                                  const std::vector<float>& variances, float convergence,
                                  float smoothness, int internaliterations, int mode);

  // Class means, variances (at least 1) and voxel counts from the first
  // volume's labels and its finite voxels; the class count is means.size().
  template <class T>
  static void doExpectationStep(const kefSimpleImage<short>* labels, const kefSimpleImage<T>* volume,
                                std::vector<float>& means, std::vector<float>& variances,
                                std::vector<float>& counts);

  // Refines the first volume of `labels` in place; the last M-step's sum of
  // changed percentages (0 when none ran). Labels are left untouched when
  // they cannot name classes of this volume: fewer labels than one volume,
  // no voxel, or a negative label.
  template <class T>
  static float doMRFSegmentation(const kefSimpleImage<T>* image, kefSimpleImage<short>* labels,
                                 float smoothness, float noisesigma2, float convergence,
                                 int mrfiterations, int internaliterations, int frame, int component);

  // ---- Objectmaps -----------------------------------------------------------
  // Regularizes the first volume of `objectmap` into a new short image
  // "simpleimage" (x, y, z, 1, 1); an objectmap without voxels gives a
  // result without voxels.
  static std::unique_ptr<kefSimpleImage<short>> doObjectMapRegularization(
      const kefSimpleImage<short>* objectmap, float smoothness, float convergence, int iterations,
      int internaliterations);
};

#define KEF_DECLARE_SEGMENTATION(T)                                                              \
  extern template std::vector<float> kefImageSegmentationAlgorithms::createHistogram<T>(         \
      const kefSimpleImage<T>*, int, int, int, float&, float&);                                  \
  extern template kefSegmentationClasses kefImageSegmentationAlgorithms::fitHistogramClasses<T>( \
      const kefSimpleImage<T>*, int, float, int, float, int, int, int, int, int, int);           \
  extern template std::unique_ptr<kefSimpleImage<short>>                                         \
  kefImageSegmentationAlgorithms::histogramSegmentation<T>(const kefSimpleImage<T>*, int, float, \
                                                           int, float, int, int, int, int, int,  \
                                                           int);                                 \
  extern template int kefImageSegmentationAlgorithms::doHardClassification<T>(                   \
      short*, const T*, int64_t, const std::vector<float>&, const std::vector<float>&, float,    \
      float, const int64_t*, const float*, int);                                                 \
  extern template float kefImageSegmentationAlgorithms::doMaximizationStep<T>(                   \
      kefSimpleImage<short>*, const kefSimpleImage<T>*, float, const std::vector<float>&,        \
      const std::vector<float>&, float, float, int, int);                                        \
  extern template void kefImageSegmentationAlgorithms::doExpectationStep<T>(                     \
      const kefSimpleImage<short>*, const kefSimpleImage<T>*, std::vector<float>&,               \
      std::vector<float>&, std::vector<float>&);                                                 \
  extern template float kefImageSegmentationAlgorithms::doMRFSegmentation<T>(                    \
      const kefSimpleImage<T>*, kefSimpleImage<short>*, float, float, float, int, int, int, int);
KEF_FOR_EACH_VOXEL_TYPE(KEF_DECLARE_SEGMENTATION)
#undef KEF_DECLARE_SEGMENTATION

#endif
