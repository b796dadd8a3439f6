// The ray walk every view of kefAdvancedImageAlgorithms shares: the axis
// set-up, the order of the output rows, the search for the surface voxel,
// the window at the surface and the shaded window mean. Written once here so
// the threshold projection, the mask projection and the back-projection see
// the same rays in the same order.
#ifndef KEF_PROJECTION_RAYS_H
#define KEF_PROJECTION_RAYS_H

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <type_traits>

#include "core/kefConvert.h"
#include "imaging/kefBorder.h"
#include "projection/kefAdvancedImageAlgorithms.h"

namespace kefProjectionRays {

// The rays along the resolved axis: `columns` x `rows` of them (the view's
// x and y), each `length` voxels long. Indices are 64-bit throughout.
struct Rays {
  int axis = 0;
  int axes[2] = {1, 2};
  int64_t offsets[2] = {0, 0};
  int64_t incr = 1;
  int64_t columns = 0, rows = 0, length = 0;

  // Element of ray (i, j) at k = 0 in the first volume.
  int64_t base(int64_t i, int64_t j) const { return i * offsets[0] + j * offsets[1]; }
};

Rays setUp(const int* dimensions, int axis);

// "LPS" shows the highest z on the view's first row; it applies only when
// the view's y is the image's z.
inline bool rowsReversed(const Rays& rays, int lps) { return lps != 0 && rays.axes[1] == 2; }

// The volume line shown on view row `row` (and painted from picture row
// `row` by the back-projection).
inline int64_t volumeLine(int64_t row, int64_t rows, bool reversed) {
  return reversed ? rows - 1 - row : row;
}

// A window spans up to radius + 1 voxels; "window" 1 or less still takes 2.
inline int64_t windowRadius(int window) { return window >= 2 ? static_cast<int64_t>(window) - 1 : 1; }

struct Window {
  int64_t first, last;  // both included, first <= last
  int64_t count() const { return last - first + 1; }
};

// Without flip the rays are searched from their far end down to index 1
// (index 0 is never a surface); with flip from 0 up. Returns the first k
// that `marked(k)` accepts, or -1.
template <class Marked>
int64_t findSurface(int64_t length, int flip, Marked&& marked) {
  if (flip) {
    for (int64_t k = 0; k < length; k++)
      if (marked(k)) return k;
  } else {
    for (int64_t k = length - 1; k >= 1; k--)
      if (marked(k)) return k;
  }
  return -1;
}

// The window reaches from the surface into the object, cut at the ray's
// ends by the border rule: toward index 0 without flip, toward the far end
// with it.
inline Window windowAt(int64_t surface, int64_t radius, int64_t length, int flip) {
  const kefBorderRule::Window cut = kefBorderRule::window(surface, radius, length);
  return flip ? Window{surface, cut.last} : Window{cut.first, surface};
}

// A gradient sigma of 0.1 x voxels or less means "no shading". The
// comparison is made in float so that 0.1 itself (0.1f is a little above
// the double 0.1) shades nothing.
constexpr float kNoGradient = 0.1f;

// A sigma in x voxels as a sigma in voxels of each axis; false when one of
// them is not finite (a zero spacing), which no kernel radius can follow.
bool sigmasPerAxis(float sigma, const float* spacing, float* perAxis);

// The view of an input: (columns, rows, 1, frames, components), spacing of
// the in-plane axes, 1, then the input's frame and component spacing.
template <class Out, class In>
void allocateView(kefSimpleImage<Out>* view, const kefSimpleImage<In>* input, const Rays& rays) {
  const int* d = input->getDimensions();
  const float* s = input->getSpacing();
  const int dims[5] = {static_cast<int>(rays.columns), static_cast<int>(rays.rows), 1, d[3], d[4]};
  const float spacing[5] = {s[rays.axes[0]], s[rays.axes[1]], 1.0f, s[3], s[4]};
  view->allocate(dims, spacing);
  std::cout << "Output Dimensions = " << rays.columns << "," << rays.rows << "," << 1 << std::endl;
}

// The shading gradient of a surface field (the frame mean or the mask),
// "smooth_output_float" of three frames; the z frame of a single slice is
// 0. The progress lines are printed by printGradientLines.
std::unique_ptr<kefSimpleImage<float>> surfaceGradient(const kefSimpleImage<float>* field,
                                                       const float* sigmas);
void printGradientLines(const float* sigmas, const int* dims);

// "Original X*Y,Z,F,C axis=a" of the surface views and the back-projection.
void printOriginal(const int* dims, const Rays& rays);
// "Beginning", "  Axes = " and "  Offsets=" lines of every view.
void printRayLines(const Rays& rays);
// "  Winradius= " and "  NumFrameComp = " of the surface views.
void printWindowLines(int64_t radius, int64_t volumes);
// The trace of the central ray's window and its surface intensity.
void printTrace(const Rays& rays, const Window& window, double intensity);

// The window sum in a float accumulator; double elements are added in
// double and the sum rounded back to float at every step.
template <class T>
inline void accumulate(float& sum, T value) {
  if constexpr (std::is_same_v<T, double>)
    sum = static_cast<float>(static_cast<double>(sum) + value);
  else
    sum += static_cast<float>(value);
}

// The shaded surface view: for every ray in row order, the surface found
// by marked(element of the first volume), the window at it, the shading
// from the gradient at the window's lower index, and in every volume n the
// shaded window mean of `values` into output element n * pixels + p. The
// central ray's window is traced with intensity(surface element).
template <class T, class Out, class Marked, class Intensity>
void projectSurfaces(const Rays& rays, bool reversed, int flip, int64_t radius, const T* values,
                     int64_t volumeSize, int64_t volumes, const float* gradient, Out* output,
                     Marked&& marked, Intensity&& intensity) {
  const int64_t pixels = rays.columns * rays.rows;
  int64_t p = 0;
  for (int64_t row = 0; row < rays.rows; row++) {
    const int64_t j = volumeLine(row, rays.rows, reversed);
    for (int64_t i = 0; i < rays.columns; i++, p++) {
      const int64_t b = rays.base(i, j);
      const int64_t f = findSurface(rays.length, flip, [&](int64_t k) { return marked(b + k * rays.incr); });
      if (f < 0) {
        for (int64_t n = 0; n < volumes; n++) output[n * pixels + p] = Out(0);
        continue;
      }
      const Window w = windowAt(f, radius, rays.length, flip);
      const float shading = kefAdvancedImageAlgorithms::compute_shading(
          gradient, rays.axis, flip, b + w.first * rays.incr, volumeSize);
      if (j == rays.rows / 2 && i == rays.columns / 2) printTrace(rays, w, intensity(b + f * rays.incr));
      const float count = static_cast<float>(w.count());
      for (int64_t n = 0; n < volumes; n++) {
        const T* ray = values + n * volumeSize + b;
        float sum = 0.0f;
        for (int64_t k = w.first; k <= w.last; k++) accumulate(sum, ray[k * rays.incr]);
        output[n * pixels + p] = kefConvert::value<Out>((sum * shading) / count);
      }
    }
  }
}

}  // namespace kefProjectionRays

#endif
