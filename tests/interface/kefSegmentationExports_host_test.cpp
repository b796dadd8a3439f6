// Images without voxels through both segmentation exports, as a host sends
// them: a label image of the input's geometry without voxels comes back,
// nothing is fitted, and whatever the other sides claim is never walked.
#include <gtest/gtest.h>

#include "host/kefHostBlocks.h"

namespace {

kefHost::Image empty(int x, int y, int z, int frames, int typeCode) {
  kefHost::Image im;
  im.dims[0] = x, im.dims[1] = y, im.dims[2] = z, im.dims[3] = frames;
  im.typeCode = typeCode;
  return im;
}

}  // namespace

TEST(SegmentationExportsHost, ImagesWithoutVoxels) {
  const kefHost::Image inputs[] = {empty(0, 2000000, 16000000, 1, 16), empty(7, 6, 5, 0, 4),
                                   empty(4, 0, 3, 2, 2)};
  for (const kefHost::Image& im : inputs) {
    for (int which = 0; which < 2; which++) {
      unsigned char* block = kefHost::imageBlock(im);
      unsigned char* out = nullptr;
      const kefHost::Printed printed = kefHost::printedBy([&] {
        out = which == 0 ? segmentImageWASM(block, "{\"smoothness\": 2}", 0) : regularizeObjectmapWASM(block, "{}", 0);
      });
      ASSERT_NE(out, nullptr) << which << " " << printed.err;
      const kefHost::Image result = kefHost::readImage(out);
      EXPECT_EQ(result.count(), 0);
      EXPECT_EQ(result.typeCode, 4);
      EXPECT_EQ(result.dims[0], im.dims[0]);
      EXPECT_EQ(printed.err, "");
      if (which == 1) EXPECT_NE(printed.out.find("Input Range=-1"), std::string::npos) << printed.out;
      jsdel_array(out);
      jsdel_array(block);
    }
  }
}
