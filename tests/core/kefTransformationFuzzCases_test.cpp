// Transformation blocks the fuzz target found faults with, checked directly
// and replayed through the fuzz driver.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefComboTransformation.h"
#include "core/kefDataObjectFactory.h"
#include "core/kefMatrixTransformation.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefTransformationCollection.h"
#include "fuzz/kefFuzzTransformationDriver.h"
#include "kefTransformTestBlocks.h"

namespace {

std::vector<uint8_t> wordsBytes(const std::vector<int32_t>& words, size_t extra = 0) {
  std::vector<uint8_t> bytes(4 * words.size() + extra, 0);
  std::memcpy(bytes.data(), words.data(), 4 * words.size());
  return bytes;
}

// A 4x4 matrix block of element type T: a translation by (10, -5, 2).
template <class T>
std::vector<uint8_t> translationBlock() {
  kefSimpleMatrix<T> m("m");
  m.allocate(4, 4);
  for (int i = 0; i < 16; i++) m.getData()[i] = T(i % 5 == 0 ? 1 : 0);
  m.at(0, 3) = T(10);
  m.at(1, 3) = T(-5);
  m.at(2, 3) = T(2);
  std::vector<uint8_t> b(static_cast<size_t>(m.getRawSize()));
  m.serializeInPlace(b.data());
  return b;
}

std::vector<float> mapped(const kefAbstractTransformation& t, std::vector<float> p) {
  std::vector<float> out(3);
  t.transformPoint(p.data(), out.data());
  return out;
}

}  // namespace

// A matrix block carrying the large-size mark -2^31 with 2^20 x 2^20
// elements: the byte count the transformation reader worked out from it
// overflowed 64 bits before it was compared with the block.
TEST(TransformationFuzzCases, MarkedMatrixWithHugeCountIsRefused) {
  for (int32_t type : {16, 0x40000400}) {
    const std::vector<uint8_t> block = wordsBytes({20002, type, 8, INT_MIN, 1 << 20, 1 << 20}, 8);
    kefFuzz::HostBlock host(block.data(), block.size());
    std::shared_ptr<kefAbstractTransformation> t;
    std::shared_ptr<kefDataObject> o;
    kefTest::capture([&] {
      t = kefDataObjectFactory::deserializeTransformation(host.get(), "x");
      o = kefDataObjectFactory::deserializeObject(host.get(), "x");
    });
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(o, nullptr);

    std::vector<uint8_t> input(1 + block.size(), 0);
    std::memcpy(input.data() + 1, block.data(), block.size());
    for (uint8_t selector : {0, 1}) {
      input[0] = selector;
      kefFuzz::Outcome outcome;
      kefTest::capture([&] { outcome = kefFuzz::transformation(input.data(), input.size()); });
      EXPECT_TRUE(outcome.ok) << outcome.fault;
    }
  }
}

namespace {

// The largest request a reader made, and the size of the block it read.
std::pair<int64_t, int64_t> largestRequest;
void recordRequest(int64_t bytes, int64_t blockBytes) {
  if (bytes > largestRequest.first) largestRequest = {bytes, blockBytes};
}

}  // namespace

// A grid block stating D = -1 with dimensions whose 12 d0 d1 d2 passes
// 2^62: the checked product's overflow mark -1 matched D, and the reader
// asked for about 8.3e18 bytes instead of refusing the header. D = -2 was
// always refused. Alone, inside a collection, and the kept fuzz input that
// reaches it.
TEST(TransformationFuzzCases, GridByteCountEqualToTheOverflowMarkIsRefused) {
  for (int32_t dataBytes : {-1, -2}) {
    kefTest::Bytes grid;
    grid.i32(20004).i32(16).i32(40).i32(dataBytes).i32(1).i32(32511).i32(67317856).i32(316623);
    for (int i = 0; i < 6; i++) grid.f32(1.0f);
    kefTest::Bytes collection;
    collection.i32(20006).i32(16).i32(4).i32(int32_t(grid.b.size())).i32(1).raw(grid.b);
    for (const std::vector<unsigned char>* block : {&grid.b, &collection.b}) {
      kefFuzz::HostBlock host(block->data(), block->size());
      std::shared_ptr<kefAbstractTransformation> t;
      largestRequest = {0, 0};
      kefMemoryManagement::setHeaderSizedObserver(recordRequest);
      const kefTest::Output printed =
          kefTest::capture([&] { t = kefDataObjectFactory::deserializeTransformation(host.get(), "g"); });
      kefMemoryManagement::setHeaderSizedObserver(nullptr);
      EXPECT_EQ(t, nullptr) << dataBytes;
      // What the fuzz targets report as a finding: more than the block could need.
      EXPECT_LE(largestRequest.first, 8 * int64_t(block->size()) + 4096)
          << "from a block of " << largestRequest.second << " bytes";
      EXPECT_NE(printed.err.find("Not enough data .. can not deserialize pointer as kefGridTransform"),
                std::string::npos)
          << dataBytes << ": " << printed.err;
    }
  }
  const std::vector<uint8_t> kept = kefTest::readFile(
      std::string(QV_TEST_SOURCE_DIR) + "/core/fuzz-inputs/transformation-grid-data-count-equal-to-overflow-mark.bin");
  ASSERT_EQ(kept.size(), 57u);
  kefFuzz::HostBlock host(kept.data() + 1, kept.size() - 1);
  std::shared_ptr<kefAbstractTransformation> t;
  const kefTest::Output printed =
      kefTest::capture([&] { t = kefDataObjectFactory::deserializeTransformation(host.get(), "g"); });
  EXPECT_EQ(t, nullptr);
  EXPECT_NE(printed.err.find("Not enough data"), std::string::npos) << printed.err;
}

// A collection whose items end at an odd offset (a combo whose head claims
// a byte more than its pieces fill), so the matrix after it starts at an
// address that is not a multiple of 4: its floats were loaded through a
// misaligned float pointer. The input a long fuzz run saved, replayed at
// every offset the driver can give it, and a small fixture of the same kind.
TEST(TransformationFuzzCases, MatrixAtAnOddOffsetInsideACollectionReads) {
  std::vector<uint8_t> input =
      kefTest::readFile(std::string(QV_TEST_SOURCE_DIR) + "/core/fuzz-inputs/transformation-unaligned-matrix.bin");
  ASSERT_EQ(input.size(), 789u);
  for (int offset = 0; offset < 4; offset++) {
    for (int asObject = 0; asObject < 2; asObject++) {
      kefFuzz::TransformationChoice c = kefFuzz::TransformationChoice::decode(input[0]);
      c.offset = offset;
      c.asObject = asObject != 0;
      input[0] = c.encode();
      kefFuzz::Outcome outcome;
      kefTest::capture([&] { outcome = kefFuzz::transformation(input.data(), input.size()); });
      EXPECT_TRUE(outcome.ok) << "offset " << offset << ": " << outcome.fault;
    }
  }

  kefComboTransformation combo("combo");
  std::vector<uint8_t> comboBlock;
  kefTest::capture([&] { comboBlock = kefTest::serialized(combo); });
  kefBlock::writeInt(comboBlock.data(), 12, kefBlock::readInt(comboBlock.data(), 12) + 1);
  comboBlock.push_back(0);
  const std::vector<uint8_t> matrix = translationBlock<float>();
  kefTest::Bytes collection;
  collection.i32(20006).i32(16).i32(4).i32(int32_t(comboBlock.size() + matrix.size())).i32(2);
  collection.raw(comboBlock).raw(matrix);
  for (size_t offset = 0; offset < 4; offset++) {
    kefTest::PlacedBlock placed(collection.b, offset);
    const int64_t blocks = kefMemoryManagement::numberOfBlocks();
    std::shared_ptr<kefAbstractTransformation> t;
    const kefTest::Output printed =
        kefTest::capture([&] { t = kefDataObjectFactory::deserializeTransformation(placed.get(), "c"); });
    ASSERT_NE(t, nullptr) << offset << ": " << printed.err;
    EXPECT_EQ(printed.err, "");
    EXPECT_EQ(mapped(*t, {1, 2, 3}), (std::vector<float>{11, -3, 5})) << offset;
    auto* c = dynamic_cast<kefTransformationCollection*>(t.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getTransformation(1)->getName(), "transformation_2");
    t.reset();
    EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), blocks) << "the aligned copy is released";
  }
}

// A 4x4 matrix transformation block handed over at any address reads the
// same matrix, in place, as a copy or as a conversion from double.
TEST(TransformationFuzzCases, MatrixBlockReadsAtEveryAddress) {
  const std::vector<uint8_t> blocks[] = {translationBlock<float>(), translationBlock<double>(),
                                         translationBlock<short>()};
  for (const std::vector<uint8_t>& block : blocks) {
    for (size_t offset = 0; offset < 8; offset++) {
      kefTest::PlacedBlock placed(block, offset);
      std::shared_ptr<kefAbstractTransformation> t;
      const kefTest::Output printed =
          kefTest::capture([&] { t = kefDataObjectFactory::deserializeTransformation(placed.get(), "m"); });
      ASSERT_NE(t, nullptr) << kefBlock::readInt(block.data(), 4) << " at " << offset << ": "
                            << printed.err;
      EXPECT_EQ(printed.err, "");
      float m[4][4];
      dynamic_cast<kefMatrixTransformation&>(*t).getMatrix(m);
      EXPECT_EQ(m[0][3], 10.0f);
      EXPECT_EQ(m[1][3], -5.0f);
      EXPECT_EQ(m[2][3], 2.0f);
      EXPECT_EQ(m[3][3], 1.0f);
      EXPECT_EQ(m[0][1], 0.0f);
    }
  }
}
