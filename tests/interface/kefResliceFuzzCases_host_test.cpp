// Inputs the reslice fuzz target found faults with, as a host sends them.
#include <gtest/gtest.h>

#include "host/kefHostBlocks.h"

// An image of 2 x 2 x 1 voxels and 0 frames holds no voxel at all, yet the
// debug probes of the input's first frame read one past the block.
TEST(ResliceFuzzCases, ImageWithoutFramesAtDebugTwo) {
  kefHost::Image im;
  im.dims[0] = 2;
  im.dims[1] = 2;
  im.dims[3] = 0;
  unsigned char* image = kefHost::imageBlock(im);
  unsigned char* xform = kefHost::matrixBlock(kefHost::identity4());
  unsigned char* out = nullptr;
  kefHost::printedBy([&] { out = resliceImageWASM(image, xform, "{}", 2); });
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(kefHost::readImage(out).count(), 0);
  jsdel_array(out);
  jsdel_array(xform);
  jsdel_array(image);
}
