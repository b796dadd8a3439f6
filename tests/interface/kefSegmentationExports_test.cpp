// segmentImageWASM and regularizeObjectmapWASM: defaults, types, the debug
// lines, and the refusals; every call leaves the registry as it was plus
// its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefBlock.h"
#include "core/kefMemoryManagement.h"
#include "core/kefSimpleMatrix.h"
#include "imaging/kefImagingTestUtil.h"
#include "interface/quorvex.h"
#include "segmentation/kefImageSegmentationAlgorithms.h"

using kefImagingTest::makeImage;

namespace {

// What one export call leaves behind. The caller owns result and hands it to takeLabels, which
// frees it.
struct CallRun {
  unsigned char* result = nullptr;
  kefTest::Output printed;
  bool registryKept = false;
};

// Counts the registered blocks around the call: a non-null result must add exactly one and a null
// result none, so a temporary left behind or an input freed on the way clears registryKept. Build
// inputs before calling this, or they count as leaks.
template <class F>
CallRun run(F&& call) {
  const int64_t before = kefMemoryManagement::numberOfBlocks();
  CallRun r;
  r.printed = kefTest::capture([&] { r.result = call(); });
  r.registryKept = kefMemoryManagement::numberOfBlocks() == before + (r.result != nullptr ? 1 : 0);
  return r;
}

// The labels of a result block (short image), and it freed.
std::vector<short> takeLabels(unsigned char* block, int* dims = nullptr) {
  EXPECT_NE(block, nullptr);
  // EXPECT_NE only records the failure, so this return keeps a null block from being read below.
  if (block == nullptr) return {};
  EXPECT_EQ(kefBlock::readInt(block, 0), 20003);
  EXPECT_EQ(kefBlock::readInt(block, 4), 4);
  EXPECT_EQ(kefBlock::readInt(block, 8), 40);
  // Five int dimensions start at byte 16, five float spacings at byte 36 and the voxels at byte
  // 56. The product of the dimensions is the voxel count, 1000 for 10 x 10 x 10 x 1 x 1.
  int64_t n = 1;
  for (int i = 0; i < 5; i++) {
    const int d = kefBlock::readInt(block, 16 + 4 * i);
    if (dims) dims[i] = d;
    n *= d;
  }
  std::vector<short> labels(static_cast<size_t>(n));
  std::memcpy(labels.data(), block + 56, labels.size() * sizeof(short));
  // The block is gone after this, so anything else wanted from its header must be read before
  // takeLabels is called.
  jsdel_array(block);
  return labels;
}

// resize fills only the new elements: values 0 to 499 stay 50 and values 500 to 999 become 200.
std::vector<double> twoValues() {
  std::vector<double> v(500, 50.0);
  v.resize(1000, 200.0);
  return v;
}

}  // namespace

TEST(SegmentationExports, DefaultsTypesAndClasses) {
  auto image = makeImage<float>({10, 10, 10, 1, 1}, twoValues(), {1.5f, 2, 2.5f, 1, 1});
  CallRun r = run([&] { return segmentImageWASM(image->getRawData(), "{}", 0); });
  EXPECT_TRUE(r.registryKept);
  EXPECT_EQ(r.printed.err, "");
  EXPECT_NE(r.printed.out.find("Computing Histogram"), std::string::npos);
  EXPECT_EQ(r.printed.out.find("MRF"), std::string::npos);
  // The second spacing, 2 in the input, has to survive into the result. The three spacings differ,
  // so a swapped axis would show.
  EXPECT_FLOAT_EQ(kefBlock::readFloat(r.result, 36 + 4), 2.0f);
  int dims[5];
  std::vector<short> labels = takeLabels(r.result, dims);
  EXPECT_EQ(dims[0], 10);
  // The same labels as the algorithm with the documented defaults.
  std::unique_ptr<kefSimpleImage<short>> expected;
  kefTest::capture([&] {
    expected = kefImageSegmentationAlgorithms::histogramSegmentation<float>(image.get(), 3, 0.2f, 30, 0.05f, 1, 256,
                                                                            1, 1, 0, 0);
  });
  EXPECT_EQ(labels, std::vector<short>(expected->getData(), expected->getData() + 1000));

  // "numclasses" 1 acts as 2 on every voxel type the block may hold.
  auto bytes = makeImage<unsigned char>({10, 10, 10, 1, 1}, twoValues());
  r = run([&] { return segmentImageWASM(bytes->getRawData(), R"({"numclasses": 1, "robust": false})", 1); });
  // The line shows the value as given, 1, although two classes are fitted. It expects 0.200 rather
  // than 0.2 because the segmentation above already left std::cout in fixed notation.
  EXPECT_NE(r.printed.out.find("\t numclasses=1 maxsigmaratio=0.200 maxiter=30 conv=0.050 numbins=256\n"),
            std::string::npos)
      << r.printed.out;
  labels = takeLabels(r.result);
  // The 500 voxels of 50 get label 0 and the 500 of 200 get label 1. ASSERT stops at the first
  // mismatch instead of reporting up to a thousand.
  for (int i = 0; i < 1000; i++) ASSERT_EQ(labels[i], i < 500 ? 0 : 1);

  // "numbins" 0 and -5 give the labels of "numbins" 1.
  std::vector<short> one;
  kefTest::capture([&] { one = takeLabels(segmentImageWASM(image->getRawData(), R"({"numbins": 1})", 0)); });
  for (const char* json : {R"({"numbins": 0})", R"({"numbins": -5})"}) {
    kefTest::Output o = kefTest::capture([&] { EXPECT_EQ(takeLabels(segmentImageWASM(image->getRawData(), json, 0)), one); });
    EXPECT_EQ(o.err, "");
  }
}

TEST(SegmentationExports, GoldenDebugLines) {
  // As in a fresh process: the parameters print before the histogram fit
  // leaves standard output in fixed notation with three decimals.
  std::cout.unsetf(std::ios::floatfield);
  std::cout.precision(6);
  auto image = makeImage<short>({8, 8, 8, 1, 1}, twoValues());
  CallRun r = run([&] {
    return segmentImageWASM(image->getRawData(), R"({"smoothness": 1, "mrfconvergence": 0.5, "mrfiterations": 1})", 1);
  });
  const std::string& out = r.printed.out;
  // Each entry must occur as one unbroken run of text, spacing and spelling included, but the
  // order of the entries is not checked. Smoothness prints as 1 in the first entry and as 1.000
  // once the histogram fit has changed the stream.
  const char* lines[] = {
      "Image Segmentation Parameters: smoothness=1\n"
      "Parsed parameters  frame=0 comp=0\n"
      "\t numclasses=3 maxsigmaratio=0.2 maxiter=30 conv=0.05 numbins=256\n"
      "\t robust=1 smoothisto=1\n"
      "\t MRF -- mrfiterations=1internaliter=4 noisesigma2=25 mrfconvergence=0.5\n"
      "-----------------------------------\n\n..... Begin Histogram Segmentation\n",
      "\n..... Histogram Segmentation done\n\n..... Begin MRF Segmentation\n",
      "----- Beginning MRF Segmentation: smoothnes=1.000, conv=0.500, noisevar=25.000\n\n",
      "___ M a s t e r  I t e r a t i o n :1/1\n___ doMaximization mode=0 (1= objectmap)\n",
      "\n..... MRF Segmentation done\n",
  };
  for (const char* line : lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n----\n" << out;
  EXPECT_TRUE(r.registryKept);
  takeLabels(r.result);

  // 6 x 6 x 6 voxels in 2 frames need 432 values. The result is expected to hold one frame only.
  auto map = makeImage<short>({6, 6, 6, 2, 1}, kefImagingTest::randomValues(432, 0, 3, true));
  r = run([&] { return regularizeObjectmapWASM(map->getRawData(), R"({"iterations": 1})", 1); });
  const char* objectmapLines[] = {
      "Objectmap Regularization Parameters: smoothness=2.000\n"
      "\t iterations=1internaliter=4 convergence=0.200\n"
      "-----------------------------------\n\n..... Begin Objectmap Regularization\n"
      "Input Range=0.000:2.000\n",
      "----- Beginning Objectmap Regularization: 3, smoothnes=2.000, conv=0.200\n\n",
      "___ doMaximization mode=1 (1= objectmap)\n___   M-step Regularization (2.000) \n",
      "\n..... Objectmap Regularization done \n",
  };
  for (const char* line : objectmapLines) EXPECT_NE(r.printed.out.find(line), std::string::npos) << line << "\n----\n" << r.printed.out;
  int dims[5];
  takeLabels(r.result, dims);
  EXPECT_EQ(dims[3], 1);
  EXPECT_TRUE(r.registryKept);
}

TEST(SegmentationExports, ObjectmapFromAnotherVoxelType) {
  // A float objectmap is converted to short (fractions dropped); the host's
  // block is left as it was.
  auto map = makeImage<float>({5, 5, 5, 1, 1}, std::vector<double>(125, 3.7));
  // Index 62 is the centre of the 5 x 5 x 5 image, 2 + 2 * 5 + 2 * 25, so this voxel differs from
  // all its neighbours.
  map->getData()[62] = 6.2f;
  std::vector<unsigned char> hostBytes(map->getRawData(), map->getRawData() + 56 + 125 * 4);
  std::vector<short> labels;
  kefTest::Output o = kefTest::capture([&] {
    // Zero iterations leave the plain conversion visible: 6.2 becomes 6 and 3.7 becomes 3.
    labels = takeLabels(regularizeObjectmapWASM(map->getRawData(), R"({"iterations": 0})", 0));
  });
  EXPECT_EQ(labels[62], 6);
  EXPECT_EQ(labels[0], 3);
  EXPECT_EQ(std::memcmp(hostBytes.data(), map->getRawData(), hostBytes.size()), 0);
  o = kefTest::capture([&] { labels = takeLabels(regularizeObjectmapWASM(map->getRawData(), "{}", 0)); });
  // With the default iterations the lone 6 takes the label 3 of the voxels around it.
  EXPECT_EQ(labels[62], 3);
  EXPECT_EQ(o.err, "");
}

TEST(SegmentationExports, Refusals) {
  auto image = makeImage<short>({4, 4, 4, 1, 1}, twoValues());
  // A copy of the header and the 64 shorts, so the type code can be overwritten while the rows
  // below still use the intact image.
  std::vector<unsigned char> wrongType(image->getRawData(), image->getRawData() + 56 + 64 * 2);
  kefBlock::writeInt(wrongType.data(), 4, 32);
  kefSimpleMatrix<float> matrix("matrix");
  matrix.allocate(2, 2);
  // A registered block cut short after its header.
  unsigned char* cut = kefMemoryManagement::allocate_memory(60, "cut", "test", nullptr);
  // 60 bytes hold the 56-byte header and two of the 64 voxels that its dimensions still claim.
  std::memcpy(cut, image->getRawData(), 60);
  unsigned char* tiny = kefMemoryManagement::allocate_memory(8, "tiny", "test", nullptr);
  std::memcpy(tiny, image->getRawData(), 8);

  using Export = unsigned char* (*)(unsigned char*, const char*, int);
  struct Refusal {
    const char* name;
    unsigned char* block;
    const char* json;
    // The number of lines expected on standard error. With 0 the refusal is silent there, and the
    // missing "Computing" line shows that no histogram was begun.
    int errorLines;
    bool objectmapToo;
  } refusals[] = {
      {"type_code_32", wrongType.data(), "{}", 0, false},
      {"wrong_magic", matrix.getRawData(), "{}", 1, true},
      {"truncated", cut, "{}", 1, true},
      {"shorter_than_a_header", tiny, "{}", 1, true},
      {"null_block", nullptr, "{}", 1, true},
      {"null_text", image->getRawData(), nullptr, 1, true},
      {"not_json", image->getRawData(), "{\"smoothness\": ", 1, true},
      {"not_an_object", image->getRawData(), "[1]", 1, true},
  };
  for (const Refusal& f : refusals) {
    for (Export e : {segmentImageWASM, regularizeObjectmapWASM}) {
      // Type code 32 is expected to be refused by the segmentation export only, so that row skips
      // the objectmap one.
      if (e == regularizeObjectmapWASM && !f.objectmapToo) continue;
      SCOPED_TRACE(std::string(f.name) + (e == segmentImageWASM ? " segment" : " objectmap"));
      CallRun r = run([&] { return e(f.block, f.json, 1); });
      EXPECT_EQ(r.result, nullptr);
      EXPECT_EQ(std::count(r.printed.err.begin(), r.printed.err.end(), '\n'), f.errorLines) << r.printed.err;
      if (f.errorLines == 0) EXPECT_EQ(r.printed.out.find("Computing"), std::string::npos);
      EXPECT_TRUE(r.registryKept);
    }
  }
  // Refused calls must leave their input registered, so both blocks are still here to release.
  kefMemoryManagement::release_memory(cut, "test");
  kefMemoryManagement::release_memory(tiny, "test");
}
