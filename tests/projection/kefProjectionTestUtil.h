// Fixtures shared by the projection tests: the image helpers of the imaging
// tests, a quiet call (the projections print their progress always), and
// the numpy code that lays an image out as rays.
#ifndef KEF_PROJECTION_TEST_UTIL_H
#define KEF_PROJECTION_TEST_UTIL_H

#include <string>

#include "common/kefTestUtil.h"
#include "imaging/kefImagingTestUtil.h"
#include "projection/kefAdvancedImageAlgorithms.h"

namespace kefProjectionTest {

using namespace kefImagingTest;
using KAA = kefAdvancedImageAlgorithms;

// The eight voxel types, for the typed suites.
using VoxelTypes = ::testing::Types<double, float, int, unsigned int, short, unsigned short, signed char,
                                    unsigned char>;

// Runs f with the projection's progress lines captured; returns them.
template <class F>
kefTest::Output quietly(F&& f) {
  return kefTest::capture([&] { f(); });
}

// numpy: `rays(volume, axis)` turns a (Z, Y, X) volume into (rows, columns,
// length) as the views walk it: along x rows are z and columns y; along y
// rows z and columns x; along z rows y and columns x. `lps_rows(axis, lps)`
// tells whether the rows are shown reversed.
inline const char* raysPrelude() {
  return "import numpy as np\n"
         "def rays(v, axis):\n"
         "    return {0: v, 1: v.transpose(0, 2, 1), 2: v.transpose(1, 2, 0)}[axis]\n"
         "def lps_rows(axis, lps):\n"
         "    return bool(lps) and axis in (0, 1)\n"
         "def out(a):\n"
         "    print(' '.join(repr(float(v)) for v in np.asarray(a).ravel()))\n";
}

}  // namespace kefProjectionTest

#endif
