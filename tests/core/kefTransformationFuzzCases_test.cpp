// Transformation blocks the fuzz target found faults with, checked directly
// and replayed through the fuzz driver.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefDataObjectFactory.h"
#include "fuzz/kefFuzzTransformationDriver.h"

namespace {

std::vector<uint8_t> wordsBytes(const std::vector<int32_t>& words, size_t extra = 0) {
  std::vector<uint8_t> bytes(4 * words.size() + extra, 0);
  std::memcpy(bytes.data(), words.data(), 4 * words.size());
  return bytes;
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
