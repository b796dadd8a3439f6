// Tiny image fixtures and reference-tool plumbing for the imaging tests.
#ifndef KEF_IMAGING_TEST_UTIL_H
#define KEF_IMAGING_TEST_UTIL_H

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefSimpleImage.h"

namespace kefImagingTest {

using Dims = std::array<int, 5>;
using Spacing = std::array<float, 5>;

// An image of the given geometry holding `values` (converted to T) in
// storage order; missing values are 0.
template <class T>
std::unique_ptr<kefSimpleImage<T>> makeImage(const Dims& dims, const std::vector<double>& values,
                                             const Spacing& spacing = {1, 1, 1, 1, 1}) {
  auto image = std::make_unique<kefSimpleImage<T>>("fixture");
  image->allocate(dims.data(), spacing.data());
  T* data = image->getData();
  for (int64_t i = 0; i < image->getLength(); i++)
    data[i] = i < static_cast<int64_t>(values.size()) ? static_cast<T>(values[i]) : T(0);
  return image;
}

template <class T>
std::vector<double> valuesOf(const kefSimpleImage<T>& image) {
  std::vector<double> v(static_cast<size_t>(image.getLength()));
  for (int64_t i = 0; i < image.getLength(); i++) v[i] = static_cast<double>(image.getData()[i]);
  return v;
}

// Reproducible values in [low, high), rounded to integers when asked.
inline std::vector<double> randomValues(size_t n, double low, double high, bool integers,
                                        unsigned seed = 7) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> u(low, high);
  std::vector<double> v(n);
  for (double& x : v) x = integers ? static_cast<double>(static_cast<long>(u(generator))) : u(generator);
  return v;
}

// Python expression of a numpy array shaped (C, T, Z, Y, X): numpy axis 4
// is x, 3 is y and 2 is z.
inline std::string pyImage(const std::vector<double>& values, const Dims& d) {
  std::ostringstream s;
  s << "np.array(" << kefTest::pyList(values) << ", dtype=np.float64).reshape(" << d[4] << ","
    << d[3] << "," << d[2] << "," << d[1] << "," << d[0] << ")";
  return s.str();
}

}  // namespace kefImagingTest

#endif
