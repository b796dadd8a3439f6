// Preparation of images for registration: values and the debug transcript.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "imaging/kefImageAlgorithms.h"
#include "imaging/kefImagingTestUtil.h"

using kefImagingTest::makeImage;
using kefImagingTest::randomValues;
using kefImagingTest::valuesOf;
using KA = kefImageAlgorithms;

namespace {

// The summary fixes the formatting of standard output for good; each test
// starts from and returns to the stream's defaults.
class Preparation : public ::testing::Test {
 protected:
  // std::cout is shared by the whole process, so the state is reset on both sides: no test
  // inherits another's formatting or passes its own on.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    // Assigning all flags, instead of adding some, is what clears a fixed notation left behind by
    // the summary.
    std::cout.flags(std::ios_base::fmtflags(std::ios_base::dec | std::ios_base::skipws));
    std::cout.precision(6);
  }
};

// getline drops the newline and yields no empty last entry, so a transcript of six lines that ends
// in a newline gives six strings.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace

TEST_F(Preparation, TranscriptWithoutSmoothing) {
  // Frame 1 of a two-frame short image: values 10 .. 33, then 100 .. 123.
  std::vector<double> v;
  for (int i = 0; i < 24; i++) v.push_back(10 + i);
  for (int i = 0; i < 24; i++) v.push_back(100 + i);
  auto image = makeImage<short>({4, 3, 2, 2, 1}, v);
  std::unique_ptr<kefSimpleImage<short>> result;
  const kefTest::Output o = kefTest::capture([&] {
    // The third argument picks the percentiles seen after Normalizing: 0 gives 0.000:1.000 here
    // and 1 gives 0.010:0.990 in the next test. The smoothing of -1 comes out as sigmas of zero.
    result = KA::prepareImageForRegistration(image.get(), 64, 0, 1.0f, -1.0f, 1, 1, "ref", 1);
  });
  ASSERT_TRUE(result);
  const std::string want =
      "+ +\n"
      "+ +  Preprocessing Step1 ref:\n"
      "+ +  \t Extracting frame =1  dim=(4,3,2) spa=(1.000,1.000,1.000) rng=(100.000:123.000) \n"
      "+ +  \t Smoothing (0.000,0.000,0.000) --> dim=(4,3,2) spa=(1.000,1.000,1.000) "
      "rng=(100.000:123.000)  vx-sigmas=(0.000,0.000,0.000)\n"
      "+ +  \t Resampling (1.000,1.000,1.000) -> dim=(4,3,2) spa=(1.000,1.000,1.000) "
      "rng=(100.000:123.000) \n"
      "+ +  \t Normalizing (0.000:1.000) 63 --> dim=(4,3,2) spa=(1.000,1.000,1.000) "
      "rng=(0.000:63.000)  robust 1:99 %, info=100.000,123.000 numbins=64\n";
  EXPECT_EQ(o.out, want);
  EXPECT_EQ(o.err, "");
  // Worked through the formula below, i = 1 gives 2.74 + 0.5 = 3.24, stored as 3, and i = 23 gives
  // 63.5, stored as 63.
  EXPECT_EQ(result->getName(), "ref");
  // (v - 100) * 63 / 23 + 0.5, truncated.
  for (int i = 0; i < 24; i++) EXPECT_EQ(result->getData()[i], static_cast<short>(i * 63.0 / 23.0 + 0.5)) << i;
}

TEST_F(Preparation, TranscriptWithSmoothingAndResampling) {
  auto image = makeImage<float>({7, 6, 4, 1, 1}, randomValues(168, 0, 100, false, 2), {1, 1, 2, 1, 1});
  std::unique_ptr<kefSimpleImage<short>> result;
  const kefTest::Output o = kefTest::capture([&] {
    result = KA::prepareImageForRegistration(image.get(), 32, 1, 1.5f, 2.0f, 2, 0, "moving", 1);
  });
  ASSERT_TRUE(result);
  const std::vector<std::string> l = lines(o.out);
  ASSERT_EQ(l.size(), 6u) << o.out;
  EXPECT_EQ(l[0], "+ +");
  EXPECT_EQ(l[1], "+ +  Preprocessing Step1 moving:");
  // rfind with position 0 matches only at the start of the line. Just the prefix is compared,
  // since the range that follows depends on the random values.
  EXPECT_EQ(l[2].rfind("+ +  \t Extracting frame =0  dim=(7,6,4) spa=(1.000,1.000,2.000) rng=(", 0), 0u) << l[2];
  // sigma = 1.5 * 0.4247 * 2 mm; in voxels 1.274, 1.274 and 0.637.
  EXPECT_EQ(l[3].rfind("+ +  \t Smoothing (1.274,1.274,1.274) --> dim=(7,6,4) spa=(1.000,1.000,2.000) rng=(", 0), 0u) << l[3];
  EXPECT_NE(l[3].find(")  vx-sigmas=(1.274,1.274,0.637)"), std::string::npos) << l[3];
  // Extents 6, 5 and 6 mm on 1.5 mm voxels.
  EXPECT_EQ(l[4].rfind("+ +  \t Resampling (1.500,1.500,1.500) -> dim=(5,4,5) spa=(1.500,1.500,1.500) rng=(", 0), 0u) << l[4];
  EXPECT_EQ(l[5].rfind("+ +  \t Normalizing (0.010:0.990) 63 --> dim=(5,4,5) spa=(1.500,1.500,1.500) rng=(0.000:63.000)  robust 1:99 %, info=", 0), 0u) << l[5];
  // The upper limit of 63 is 32 * 2 - 1, bins times the intensity scale less one, while numbins
  // reports the bins alone.
  EXPECT_NE(l[5].find(" numbins=32"), std::string::npos);
  for (int i = 0; i < 3; i++) EXPECT_EQ(result->getDimensions()[i], i == 1 ? 4 : 5);
  for (int i = 0; i < 3; i++) EXPECT_EQ(result->getSpacing()[i], 1.5f);
}

TEST_F(Preparation, QuietRunLeavesOutputAlone) {
  auto image = makeImage<unsigned char>({6, 5, 4, 1, 1}, randomValues(120, 0, 255, true, 4));
  // With the last argument 0 nothing is printed, and the stream's formatting must stay as it was.
  const std::ios_base::fmtflags before = std::cout.flags();
  const kefTest::Output o = kefTest::capture([&] {
    auto r = KA::prepareImageForRegistration(image.get(), 64, 1, 1.0f, 1.0f, 1, 0, "q", 0);
    EXPECT_TRUE(r);
  });
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(std::cout.flags(), before);
  EXPECT_EQ(std::cout.precision(), 6);
}

TEST_F(Preparation, ValueScales) {
  std::vector<double> v = randomValues(5 * 4 * 3, -500, 500, true, 9);
  // Component 1 holds values far outside component 0's range.
  for (int i = 0; i < 60; i++) v.push_back(1e6);
  auto image = makeImage<int>({5, 4, 3, 1, 2}, v);
  struct Case {
    int numbins, intscale;
    short max;
  };
  // The highest value is numbins * intscale - 1, so 63 and 255 for the first two. The third would
  // reach 32767 and is held at 16384.
  for (const Case& c : std::vector<Case>{{64, 1, 63}, {128, 2, 255}, {1024, 32, 16384}}) {
    // With percentiles off and no smoothing, the frame's own extremes land exactly on 0 and the
    // maximum; had component 1 set the range, component 0 would stay far below it.
    auto r = KA::prepareImageForRegistration(image.get(), c.numbins, 0, 1.0f, 0.0f, c.intscale, 0, "s", 0);
    ASSERT_TRUE(r);
    short lo = 32767, hi = -32768;
    for (int64_t i = 0; i < r->getLength(); i++) {
      lo = std::min(lo, r->getData()[i]);
      hi = std::max(hi, r->getData()[i]);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, c.max) << c.numbins << " x " << c.intscale;
    EXPECT_EQ(r->getDimensions()[4], 1);
  }
  // Without smoothing the values pass on unchanged: normalizing the frame
  // directly gives the same image.
  auto frame = KA::imageExtractFrame(image.get(), 0, 0);
  double range[2];
  auto direct = KA::imageNormalize(frame.get(), 0.01f, 0.99f, 63, range, "d");
  // The smoothing of 0.02 is small enough to leave the values equal to those of the direct route,
  // which uses the same percentiles and 64 - 1 = 63 as its top.
  auto prepared = KA::prepareImageForRegistration(image.get(), 64, 1, 1.0f, 0.02f, 1, 0, "p", 0);
  EXPECT_EQ(valuesOf(*prepared), valuesOf(*direct));
}

// An image with zero frames has no frame 0 to extract; both the full preparation and the
// extract-and-smooth call return null.
TEST_F(Preparation, EmptyInputFails) {
  auto image = makeImage<float>({5, 4, 3, 0, 1}, {});
  EXPECT_FALSE(KA::prepareImageForRegistration(image.get(), 64, 1, 1.0f, 1.0f, 1, 0, "e", 0));
  const float sigmas[3] = {1, 1, 1};
  EXPECT_FALSE(KA::prepareImageForRegistrationExtractFrameAndSmooth(image.get(), sigmas, 0, "e", 0));
}

// An image without voxels has no range, and the minimum of -1 above the maximum of -2 marks that.
// print_image prints the pair as it is, with no line break after it.
TEST_F(Preparation, SummaryOfAnEmptyImage) {
  auto image = makeImage<float>({0, 2, 2, 1, 1}, {});
  double range[2];
  KA::imageValueRange(image.get(), range);
  EXPECT_EQ(range[0], -1.0);
  EXPECT_EQ(range[1], -2.0);
  const kefTest::Output o = kefTest::capture([&] { KA::print_image(image->getDimensions(), image->getSpacing(), range); });
  EXPECT_EQ(o.out, " dim=(0,2,2) spa=(1.000,1.000,1.000) rng=(-1.000:-2.000) ");
}
