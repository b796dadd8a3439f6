#include <gtest/gtest.h>

#include "core/kefSimpleImage.h"

TEST(SimpleImage, AllocateWritesHeader) {
  kefSimpleImage<float> img("img");
  int d[5] = {10, 10, 1, 1, 1};
  float s[5] = {1, 1, 1, 1, 1};
  img.allocate(d, s);
  EXPECT_EQ(img.getRawSize(), 456);
}
