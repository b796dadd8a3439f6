// Inputs the simple-data fuzz target found faults with: blocks shorter than
// their own fixed header, and data byte counts that are not whole elements.
// Each is checked directly and replayed through the fuzz driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/kefTestUtil.h"
#include "fuzz/kefFuzzSimpleDataDriver.h"

namespace {

// A registered block of exactly the given bytes, as a host writes one.
unsigned char* hostBlock(const std::vector<uint8_t>& bytes) {
  unsigned char* b = kefMemoryManagement::allocate_memory(static_cast<int64_t>(bytes.size()),
                                                          "js_array", "js_alloc", nullptr);
  if (!bytes.empty()) std::memcpy(b, bytes.data(), bytes.size());
  return b;
}

std::vector<uint8_t> wordsBytes(const std::vector<int32_t>& words, size_t extra = 0) {
  std::vector<uint8_t> bytes(4 * words.size() + extra, 0);
  std::memcpy(bytes.data(), words.data(), 4 * words.size());
  return bytes;
}

struct Case {
  const char* what;
  int shape;  // 0 vector, 1 matrix, 2 image object
  std::vector<uint8_t> block;
  const char* message;
};

int linkAs(int shape, unsigned char* block, int copy) {
  if (shape == 0) return kefSimpleVector<int>("v").linkIntoPointer(block, copy);
  if (shape == 1) return kefSimpleMatrix<int>("m").linkIntoPointer(block, copy);
  return kefSimpleImage<int>("i").linkIntoPointer(block, copy);
}

}  // namespace

TEST(SimpleDataFuzzCases, MalformedBlocksAreRefusedWithOneLine) {
  const Case cases[] = {
      {"empty block, vector", 0, {}, "Invalid block: 0 bytes"},
      {"3 bytes, vector", 0, {0x21, 0x1a, 0x4e}, "Invalid block: 3 bytes"},
      {"15 bytes, matrix", 1, wordsBytes({20002, 8, 8}, 3), "Invalid block: 15 bytes"},
      {"15 bytes, image", 2, wordsBytes({20003, 8, 40}, 3), "Invalid block: 15 bytes"},
      // The mark asks for counts the 16-byte block does not hold.
      {"marked matrix without counts", 1, wordsBytes({20002, 8, 8, -4}), "Bad data set -4"},
      {"marked image without counts", 2, wordsBytes({20003, 8, 40, -4, 1}), "Bad data set -4"},
      {"2 data bytes of int, 0x3 matrix", 1, wordsBytes({20002, 8, 8, 2, 0, 3}, 2),
       "not whole elements"},
      {"6 data bytes of int, vector", 0, wordsBytes({20001, 8, 0, 6}, 6), "not whole elements"},
      {"3 data bytes of short, converted", 0, wordsBytes({20001, 4, 0, 3}, 3),
       "not whole elements"},
  };
  for (const Case& c : cases) {
    unsigned char* block = hostBlock(c.block);
    for (int copy : {0, 1}) {
      int ok = 1;
      const kefTest::Output out = kefTest::capture([&] { ok = linkAs(c.shape, block, copy); });
      EXPECT_EQ(ok, 0) << c.what;
      EXPECT_NE(out.err.find(c.message), std::string::npos) << c.what << ": " << out.err;
      EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << c.what << ": " << out.err;
    }
    kefMemoryManagement::release_memory(block, "test");
  }
}

TEST(SimpleDataFuzzCases, SavedInputsReplayCleanly) {
  // Selector byte, then the block (see kefFuzz::SimpleDataChoice).
  const std::vector<std::vector<uint8_t>> inputs = {
      // Unsigned-int vector object given a 3-byte block.
      {0x14, 0x21, 0x1a, 0x4e},
      // Int matrix object given an int block of 65539 x 0 elements and D = 2.
      {0x11, 0x22, 0x4e, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
       0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
       0x52, 0xff, 0xff, 0xff, 0xff, 0xdf, 0xff, 0xff, 0x03, 0x00, 0x00, 0x00, 0x00},
  };
  for (const auto& input : inputs) {
    kefFuzz::Outcome outcome;
    kefTest::capture([&] { outcome = kefFuzz::simpleData(input.data(), input.size()); });
    EXPECT_TRUE(outcome.ok) << outcome.fault;
  }
}
