/*
 * Cuts a volume into parallel rays and supplies the shading of the surface they meet. setUp takes
 * the axis and strides from processInfo, after which voxel k of ray (i, j) lies at i * offsets[0]
 * + j * offsets[1] + k * incr. For shading, sigmasPerAxis scales one sigma to each axis,
 * surfaceGradient uses the result to make three gradient volumes, and compute_shading turns one
 * voxel of these into a factor from 0.1 to 1. The print functions only report progress.
 */
#include "projection/kefProjectionRays.h"

#include <cmath>

#include "imaging/kefImageAlgorithms.h"

void kefAdvancedImageAlgorithms::processInfo(const int* dimensions, int& axis, int64_t& incr,
                                             int64_t* offsets, int* axes) {
  // An axis outside 0 to 2 is replaced, through the reference, by one chosen from the dimensions:
  // 256*256*128 gives z, 100*80*90 gives y. The tests are strict, so a cube falls through to x.
  if (axis < 0 || axis > 2) {
    if (dimensions[2] < std::min(dimensions[0], dimensions[1]))
      axis = 2;
    else if (dimensions[1] < dimensions[0])
      axis = 1;
    else
      axis = 0;
  }
  const int64_t X = dimensions[0];
  const int64_t XY = X * dimensions[1];
  // For 10*20*30 voxels and axis 1, the offsets are 1 and 200 and incr is 10: one step along the
  // ray skips a whole row of x.
  switch (axis) {
    case 0:
      axes[0] = 1, axes[1] = 2, offsets[0] = X, offsets[1] = XY, incr = 1;
      break;
    case 1:
      axes[0] = 0, axes[1] = 2, offsets[0] = 1, offsets[1] = XY, incr = X;
      break;
    default:
      axes[0] = 0, axes[1] = 1, offsets[0] = 1, offsets[1] = X, incr = XY;
      break;
  }
}

float kefAdvancedImageAlgorithms::compute_shading(const float* gradient, int axis, int flip,
                                                  int64_t index, int64_t volsize) {
  if (gradient == nullptr) return 1.0f;
  // The x, y and z components are stored as whole volumes one after another, so index must lie in
  // the first of them.
  const float g[3] = {gradient[index], gradient[index + volsize], gradient[index + 2 * volsize]};
  const float length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  // A gradient without a direction (flat or not finite) cannot dim the
  // pixel: it is shaded as if there were no gradient.
  if (!(length > 0.0f) || !std::isfinite(length)) return 1.0f;
  // This is the cosine between the gradient and the ray axis: (0, 3, 4) along z gives 0.8. With
  // flip it becomes -0.8, which the floor below raises to 0.1, so a surface turned away stays
  // faintly visible instead of going negative.
  float s = g[axis] / length;
  if (flip) s = -s;
  if (static_cast<double>(s) < 0.1) s = 0.1f;
  return s;
}

namespace kefProjectionRays {

Rays setUp(const int* dimensions, int axis) {
  Rays rays;
  rays.axis = axis;
  kefAdvancedImageAlgorithms::processInfo(dimensions, rays.axis, rays.incr, rays.offsets, rays.axes);
  // The sizes are read only after processInfo, which may have replaced the axis.
  rays.columns = dimensions[rays.axes[0]];
  rays.rows = dimensions[rays.axes[1]];
  rays.length = dimensions[rays.axis];
  return rays;
}

bool sigmasPerAxis(float sigma, const float* spacing, float* perAxis) {
  bool finite = true;
  for (int a = 0; a < 3; a++) {
    // Equal physical width on each axis: sigma 2 on spacing 1, 1, 4 becomes 2, 2, 0.5 voxels.
    perAxis[a] = (sigma * spacing[0]) / spacing[a];
    finite = finite && std::isfinite(perAxis[a]);
  }
  return finite;
}

std::unique_ptr<kefSimpleImage<float>> surfaceGradient(const kefSimpleImage<float>* field,
                                                       const float* sigmas) {
  const int* d = field->getDimensions();
  const int dims[5] = {d[0], d[1], d[2], 3, 1};
  auto gradient = std::make_unique<kefSimpleImage<float>>("smooth_output_float");
  gradient->allocate(dims, field->getSpacing());
  float* data = gradient->getData();
  // A single slice has no z neighbour, so the data starts at 0 and any element the gradient leaves
  // unwritten stays 0.
  if (d[2] < 2) std::fill(data, data + gradient->getLength(), 0.0f);
  float used[3];
  kefImageAlgorithms::gradientImage<float>(field, gradient.get(), sigmas, used, 0, 2.0f);
  return gradient;
}

void printGradientLines(const float* sigmas, const int* dims) {
  std::cout << "Computing gradient" << sigmas[0] << "," << sigmas[1] << "," << sigmas[2] << std::endl;
  std::cout << "        dims=" << dims[0] << "," << dims[1] << "," << dims[2] << ", nf=" << 3 << std::endl;
}

void printOriginal(const int* dims, const Rays& rays) {
  std::cout << "Original " << dims[0] << "*" << dims[1] << "," << dims[2] << "," << dims[3] << ","
            << dims[4] << " axis=" << rays.axis << std::endl;
}

void printWindowLines(int64_t radius, int64_t volumes) {
  std::cout << "  Winradius= " << radius << std::endl;
  std::cout << "  NumFrameComp = " << volumes << std::endl;
}

void printRayLines(const Rays& rays) {
  std::cout << "Beginning " << rays.columns << "*" << rays.rows << "," << rays.length << std::endl;
  std::cout << "  Axes = " << rays.axes[0] << "," << rays.axes[1] << "," << rays.axis << std::endl;
  std::cout << "  Offsets=" << rays.offsets[0] << "," << rays.offsets[1] << ",  incr=" << rays.incr
            << std::endl;
}

void printTrace(const Rays& rays, const Window& window, double intensity) {
  std::cout << " First,Second,Third= " << rays.columns / 2 << "," << rays.rows / 2 << ","
            << window.first << ":" << window.last << " intensity=" << intensity << std::endl;
}

}  // namespace kefProjectionRays
