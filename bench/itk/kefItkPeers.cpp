// ITK's counterparts of the library's operations on the same synthetic
// input (bench/kefBenchInputs.h), for bench/compare.
//
//   kefItkPeers THREADS [REPEATS]
//
// Runs every operation REPEATS times (default 3) with THREADS threads and
// prints one JSON object a line: {"op", "seconds" (best wall time),
// "cpu_ratio" (process CPU time / wall time of the best run: about 1 when
// single-threaded), "detail"}.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "bench/kefBenchInputs.h"
#include "itkAffineTransform.h"
#include "itkBSplineInterpolateImageFunction.h"
#include "itkBinaryThresholdImageFilter.h"
#include "itkDiscreteGaussianDerivativeImageFilter.h"
#include "itkDiscreteGaussianImageFilter.h"
#include "itkGaussianDerivativeOperator.h"
#include "itkGaussianOperator.h"
#include "itkGradientRecursiveGaussianImageFilter.h"
#include "itkIdentityTransform.h"
#include "itkImage.h"
#include "itkLinearInterpolateImageFunction.h"
#include "itkMultiThreaderBase.h"
#include "itkNearestNeighborInterpolateImageFunction.h"
#include "itkResampleImageFilter.h"
#include "itkWindowedSincInterpolateImageFunction.h"

namespace {

using Image = itk::Image<float, 3>;
using Mask = itk::Image<unsigned char, 3>;

// Sets only the region, so ITK's defaults of unit spacing, zero origin and identity direction
// hold, and a physical point equals its voxel index. Allocate leaves the buffer unset; fillInput
// then writes all side^3 values, x fastest, which is also ITK's buffer order.
Image::Pointer makeImage(int side) {
  auto image = Image::New();
  Image::SizeType size;
  size.Fill(side);
  image->SetRegions(Image::RegionType(size));
  image->Allocate();
  kefBench::fillInput(image->GetBufferPointer(), side);
  return image;
}

// The huge starting time lets the first measured run replace it, so no separate flag for "nothing
// timed yet" is needed.
struct Timing {
  double seconds = 1e300;
  double cpuRatio = 0;
};

// Best of `repeats` runs of `run`, each call doing `calls` operations; a
// slow peer is not repeated once 8 s have gone.
Timing timeBest(int repeats, int calls, const std::function<void()>& run) {
  Timing best;
  double spent = 0;
  // The budget is checked before a run and never cuts one short: with runs of 5 s and three
  // repeats, the second starts at 5 s and the third is skipped at 10 s.
  for (int r = 0; r < repeats && spent < 8.0; r++) {
    // On POSIX systems std::clock adds up the CPU time of all threads of the process, so four busy
    // threads give a ratio near 4.
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    for (int c = 0; c < calls; c++) run();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    spent += wall;
    // Runs are compared by time per call, so 2000 calls in 0.5 s count as 0.00025 s. The ratio
    // needs no such division, since both of its times cover the same calls.
    if (wall / calls < best.seconds) {
      best.seconds = wall / calls;
      best.cpuRatio = cpu / wall;
    }
  }
  return best;
}

// The strings go into the JSON as they are, without escaping, so op and detail must hold no
// quotes, backslashes or line breaks.
void report(const char* op, const Timing& t, const std::string& detail) {
  std::printf("{\"op\": \"%s\", \"seconds\": %.6g, \"cpu_ratio\": %.3f, \"detail\": \"%s\"}\n", op,
              t.seconds, t.cpuRatio, detail.c_str());
  // When stdout is a pipe it is block buffered; flushing hands each result on as soon as its
  // operation ends.
  std::fflush(stdout);
}

// The maximum error and kernel width that give an ITK Gaussian (or
// Gaussian-derivative) operator of exactly `radius` taps on each side, as
// the library's kernel has; {-1, 0} when none does.
template <class Operator>
std::pair<double, int> settingsForRadius(double variance, int radius, int order) {
  // Tried from loose to tight, with every width for one error before the next error. The first
  // pair that gives the radius wins, so the result is the loosest listed error that works, with
  // its smallest width.
  const double errors[] = {0.5, 0.4, 0.3, 0.2, 0.15, 0.1, 0.05, 0.02, 0.01, 1e-3, 1e-4, 1e-6};
  for (double e : errors) {
    for (int width = 1; width <= radius + 2; width++) {
      Operator op;
      // Only the derivative operator has SetOrder. The constexpr test drops the call for the plain
      // Gaussian, which would not compile otherwise and for which `order` has no effect.
      if constexpr (std::is_same_v<Operator, itk::GaussianDerivativeOperator<double, 3>>) op.SetOrder(order);
      op.SetVariance(variance);
      op.SetMaximumError(e);
      op.SetMaximumKernelWidth(width);
      op.SetDirection(0);
      // The radius is known only once the coefficients have been generated, so this must come
      // before GetRadius.
      op.CreateDirectional();
      if (static_cast<int>(op.GetRadius(0)) == radius) return {e, width};
    }
  }
  // Widths start at 1 in the search, so a width of 0 can only mean failure; callers test for that.
  return {-1.0, 0};
}

// Times one affine reslice of the input onto its own grid. The interpolator type is the only thing
// that differs between calls, so the results compare interpolation costs.
template <class Interpolator>
void reslice(const char* op, Image* input, int repeats, const std::string& detail) {
  float m[4][4];
  kefBench::affineMatrix(m);
  using Transform = itk::AffineTransform<double, 3>;
  auto transform = Transform::New();
  Transform::MatrixType matrix;
  Transform::OutputVectorType offset;
  for (int r = 0; r < 3; r++) {
    // ITK's resampling transform takes output points to input points, the same direction as
    // affineMatrix, so the matrix is copied without inversion. The last column becomes the offset,
    // and the constant fourth row is not needed.
    for (int c = 0; c < 3; c++) matrix(r, c) = m[r][c];
    offset[r] = m[r][3];
  }
  transform->SetMatrix(matrix);
  transform->SetOffset(offset);
  auto filter = itk::ResampleImageFilter<Image, Image, double>::New();
  filter->SetInput(input);
  filter->SetTransform(transform);
  filter->SetInterpolator(Interpolator::New());
  // Size, spacing and origin have to be set by hand, since the filter does not take its output
  // grid from the input by itself.
  filter->SetSize(input->GetLargestPossibleRegion().GetSize());
  filter->SetOutputSpacing(input->GetSpacing());
  filter->SetOutputOrigin(input->GetOrigin());
  filter->SetDefaultPixelValue(0);
  report(op, timeBest(repeats, 1, [&] {
           // Update does nothing on a filter that is already up to date. Without Modified, every
           // repeat after the first would time an empty call and win as the best.
           filter->Modified();
           filter->Update();
         }),
         detail);
}

void resample(Image* input, int repeats) {
  // The count of samples that stay inside the volume: 255 / 1.5 = 170 steps, plus one, gives 171
  // per axis, and the last sample falls on voxel 255.
  const int side = static_cast<int>((kefBench::kSide - 1) / kefBench::kResampleSpacing) + 1;
  auto filter = itk::ResampleImageFilter<Image, Image, double>::New();
  filter->SetInput(input);
  filter->SetTransform(itk::IdentityTransform<double, 3>::New());
  filter->SetInterpolator(itk::LinearInterpolateImageFunction<Image, double>::New());
  Image::SizeType size;
  size.Fill(side);
  filter->SetSize(size);
  Image::SpacingType spacing;
  // The transform is the identity, so the change of resolution comes from the output spacing
  // alone.
  spacing.Fill(kefBench::kResampleSpacing);
  filter->SetOutputSpacing(spacing);
  filter->SetOutputOrigin(input->GetOrigin());
  report("resample_linear", timeBest(repeats, 1, [&] {
           filter->Modified();
           filter->Update();
         }),
         "ResampleImageFilter identity, spacing 1.5, " + std::to_string(side) + "^3, linear");
}

void smooth(Image* input, float sigma, int repeats) {
  // Sigmas 1, 2 and 3 give radii 1, 3 and 4. ITK has no direct setting for the radius, so the
  // search turns it into an error and a width for the filter.
  const int radius = kefBench::kernelRadius(sigma);
  const auto settings = settingsForRadius<itk::GaussianOperator<double, 3>>(sigma * sigma, radius, 0);
  auto filter = itk::DiscreteGaussianImageFilter<Image, Image>::New();
  filter->SetInput(input);
  // The variance is then in voxel units, the same units in which the radius was worked out.
  filter->SetUseImageSpacing(false);
  filter->SetVariance(sigma * sigma);
  filter->SetMaximumError(settings.first);
  filter->SetMaximumKernelWidth(settings.second);
  // The name keeps only the whole part of sigma, so sigmas 1 and 1.5 would report under the same
  // name.
  const std::string op = "smooth_sigma" + std::to_string(static_cast<int>(sigma));
  report(op.c_str(), timeBest(repeats, 1, [&] {
           filter->Modified();
           filter->Update();
         }),
         "DiscreteGaussianImageFilter radius " + std::to_string(radius) +
             (settings.second == 0 ? " NOT MATCHED" : "") + ", Bessel weights, double intermediates");
}

void gradientDiscrete(Image* input, float sigma, int repeats) {
  const int radius = kefBench::kernelRadius(sigma);
  using Derivative = itk::GaussianDerivativeOperator<double, 3>;
  // The derivative taps (order 1) and the smoothing taps (order 0) can need different settings for
  // the same radius, so both are searched.
  const auto settings = settingsForRadius<Derivative>(sigma * sigma, radius, 1);
  const auto smoothing = settingsForRadius<Derivative>(sigma * sigma, radius, 0);
  using Filter = itk::DiscreteGaussianDerivativeImageFilter<Image, Image>;
  Filter::Pointer filters[3];
  for (int d = 0; d < 3; d++) {
    // Each filter yields one gradient component: first order along axis d and plain smoothing
    // along the other two.
    filters[d] = Filter::New();
    filters[d]->SetInput(input);
    Filter::OrderArrayType order;
    order.Fill(0);
    order[d] = 1;
    filters[d]->SetOrder(order);
    filters[d]->SetVariance(sigma * sigma);
    filters[d]->SetUseImageSpacing(false);
    // Keeps the derivatives per voxel instead of scaling them with sigma.
    filters[d]->SetNormalizeAcrossScale(false);
    // One width and error for every axis: those of the derivative taps.
    filters[d]->SetMaximumError(settings.first);
    filters[d]->SetMaximumKernelWidth(settings.second);
  }
  // The filters receive the derivative settings only, so the radius is known to hold on all axes
  // just when both searches returned the same pair.
  const bool matched = settings.second != 0 && smoothing == settings;
  // One run updates all three filters, so the time is that of a whole gradient. The reported name
  // is fixed at sigma 2, whatever sigma is passed.
  report("gradient_sigma2_discrete", timeBest(repeats, 1, [&] {
           for (auto& f : filters) {
             f->Modified();
             f->Update();
           }
         }),
         "3 x DiscreteGaussianDerivativeImageFilter, radius " + std::to_string(radius) +
             (matched ? "" : " (derivative axis only)"));
}

// A single filter yields all three components here. Sigma is in physical units, which equal voxels
// at the input's unit spacing.
void gradientRecursive(Image* input, float sigma, int repeats) {
  using Filter = itk::GradientRecursiveGaussianImageFilter<Image>;
  auto filter = Filter::New();
  filter->SetInput(input);
  filter->SetSigma(sigma);
  filter->SetUseImageDirection(false);
  report("gradient_sigma2_recursive", timeBest(repeats, 1, [&] {
           filter->Modified();
           filter->Update();
         }),
         "GradientRecursiveGaussianImageFilter (IIR, cost independent of sigma)");
}

void threshold(Image* input, int repeats) {
  auto filter = itk::BinaryThresholdImageFilter<Image, Mask>::New();
  filter->SetInput(input);
  // Both bounds are inclusive: values 60 and 190 become 1, while 59 and 191 become 0.
  filter->SetLowerThreshold(kefBench::kThresholdLow);
  filter->SetUpperThreshold(kefBench::kThresholdHigh);
  filter->SetInsideValue(1);
  filter->SetOutsideValue(0);
  report("threshold", timeBest(repeats, 1, [&] {
           filter->Modified();
           filter->Update();
         }),
         "BinaryThresholdImageFilter to unsigned char");
}

// A whole filter call on 8^3 voxels: ITK's pipeline cost per call.
void tinyReslice(int repeats) {
  auto tiny = makeImage(8);
  float m[4][4];
  // The side is passed so that the rotation centre is that of the small volume, 3.5 instead of
  // 127.5.
  kefBench::affineMatrix(m, 8);
  using Transform = itk::AffineTransform<double, 3>;
  auto transform = Transform::New();
  Transform::MatrixType matrix;
  Transform::OutputVectorType offset;
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) matrix(r, c) = m[r][c];
    offset[r] = m[r][3];
  }
  transform->SetMatrix(matrix);
  transform->SetOffset(offset);
  auto filter = itk::ResampleImageFilter<Image, Image, double>::New();
  filter->SetInput(tiny);
  filter->SetTransform(transform);
  filter->SetInterpolator(itk::LinearInterpolateImageFunction<Image, double>::New());
  // Spacing and origin keep the filter's defaults of 1 and 0, which are also those of the image
  // from makeImage.
  filter->SetSize(tiny->GetLargestPossibleRegion().GetSize());
  // A single call is too short to time well, so each run makes 2000 calls and timeBest divides by
  // that number.
  report("tiny_reslice", timeBest(repeats, 2000, [&] {
           filter->Modified();
           filter->Update();
         }),
         "ResampleImageFilter on 8^3, linear, per call");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s THREADS [REPEATS]\n", argv[0]);
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  // atoi gives 0 for text that is not a number, so such arguments also end here with status 2.
  if (threads < 1 || repeats < 1) return 2;
  // The maximum goes first because ITK clamps the default to it. Both precede the filters, which
  // take their thread count when they are constructed.
  itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(std::max(threads, 1));
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
  // The radius search tries widths that cut kernels short, and ITK would print a warning for such
  // attempts.
  itk::Object::GlobalWarningDisplayOff();

  auto input = makeImage(kefBench::kSide);
  using NearestT = itk::NearestNeighborInterpolateImageFunction<Image, double>;
  using LinearT = itk::LinearInterpolateImageFunction<Image, double>;
  using BSplineT = itk::BSplineInterpolateImageFunction<Image, double, double>;
  using SincT = itk::WindowedSincInterpolateImageFunction<
      Image, 2, itk::Function::HammingWindowFunction<2, double, double>,
      itk::ZeroFluxNeumannBoundaryCondition<Image>, double>;
  reslice<NearestT>("reslice_nearest", input, repeats, "ResampleImageFilter, nearest neighbour");
  reslice<LinearT>("reslice_linear", input, repeats, "ResampleImageFilter, linear");
  reslice<BSplineT>("reslice_bspline3", input, repeats,
                    "ResampleImageFilter, cubic B-spline (prefilter included)");
  reslice<SincT>("reslice_sinc2", input, repeats,
                 "ResampleImageFilter, Hamming windowed sinc radius 2 (4^3 taps, as cubic)");
  resample(input, repeats);
  for (float sigma : {1.0f, 2.0f, 3.0f}) smooth(input, sigma, repeats);
  gradientDiscrete(input, 2.0f, repeats);
  gradientRecursive(input, 2.0f, repeats);
  threshold(input, repeats);
  tinyReslice(repeats);
  return 0;
}
