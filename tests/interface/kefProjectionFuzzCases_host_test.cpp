// Inputs the projection fuzz target found faults with, as a host sends them:
// images without voxels whose other sides claim millions of rays or planes.
#include <gtest/gtest.h>

#include "host/kefHostBlocks.h"

namespace {

kefHost::Image empty(int x, int y, int z, int frames) {
  kefHost::Image im;
  im.dims[0] = x, im.dims[1] = y, im.dims[2] = z, im.dims[3] = frames;
  im.typeCode = 4;
  return im;
}

// Calls f on the blocks and expects a result without voxels, every block
// freed afterwards.
template <class F>
void expectEmptyResult(F&& f, std::vector<unsigned char*> blocks) {
  unsigned char* out = nullptr;
  kefHost::printedBy([&] { out = f(blocks); });
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(kefHost::readImage(out).count(), 0);
  jsdel_array(out);
  for (unsigned char* b : blocks) jsdel_array(b);
}

}  // namespace

// x of 0 with 2^21 x 2^24 planes: the overlay walked every (y, z) row.
TEST(ProjectionFuzzCases, GridOfAnImageWithoutVoxels) {
  expectEmptyResult([](auto& b) { return addGridToImageWASM(b[0], "{}", 0); },
                    {kefHost::imageBlock(empty(0, 2162688, 16777219, 1))});
}

// A volume of no voxels along the axis and a picture without frames fit,
// yet the painting walked all 2e6 x 1.6e7 rays.
TEST(ProjectionFuzzCases, BackProjectionOfRaysWithoutVoxels) {
  expectEmptyResult([](auto& b) { return backProjectImageWASM(b[0], b[1], "{\"axis\": 0}", 0); },
                    {kefHost::imageBlock(empty(0, 2000000, 16000000, 1)),
                     kefHost::imageBlock(empty(2000000, 16000000, 1, 0))});
}

// Without frames only the central ray's trace is left to find, on a ray
// of 2^31 - 1 voxels.
TEST(ProjectionFuzzCases, SurfaceTraceOfALongRayWithoutFrames) {
  expectEmptyResult([](auto& b) { return projectImageWASM(b[0], nullptr, "{}", 0); },
                    {kefHost::imageBlock(empty(1, 2147483647, 1, 0))});
}
