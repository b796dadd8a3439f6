// Facts that differ between the deliverables, each checked in the build
// that has it: the Windows DLL keeps every block below 2 GiB and draws from
// the C library's generator (RAND_MAX 32767); the 32-bit WebAssembly module
// refuses what its address space cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/kefMemoryManagement.h"

namespace {

bool refusedAndUnregistered(int64_t size) {
  const int64_t before = kefMemoryManagement::numberOfBlocks();
  unsigned char* block = kefMemoryManagement::allocate_memory(size, "huge", "test", nullptr);
  if (block != nullptr) kefMemoryManagement::release_memory(block, "test");
  return block == nullptr && kefMemoryManagement::numberOfBlocks() == before;
}

}  // namespace

TEST(PlatformFacts, BlocksBeyondTheBuildsLimitAreRefused) {
#if defined(_WIN32)
  EXPECT_TRUE(refusedAndUnregistered(2147483648LL));  // exactly 2 GiB
  EXPECT_TRUE(refusedAndUnregistered(int64_t(1) << 40));
#elif defined(__EMSCRIPTEN__)
  EXPECT_TRUE(refusedAndUnregistered(int64_t(1) << 32));  // beyond a 32-bit size_t
  EXPECT_TRUE(refusedAndUnregistered(int64_t(3) << 30));  // beyond the 2 GiB memory
#else
  GTEST_SKIP() << "a 64-bit build has no limit below its address space";
#endif
}

TEST(PlatformFacts, WindowsDrawsFromTheCLibrarysGenerator) {
#if defined(_WIN32)
  EXPECT_EQ(RAND_MAX, 32767);
  std::srand(3);
  int highest = 0;
  for (int i = 0; i < 100000; i++) highest = std::max(highest, std::rand());
  EXPECT_LE(highest, 32767);
  EXPECT_GT(highest, 32000);
#else
  GTEST_SKIP() << "RAND_MAX is " << RAND_MAX << " here";
#endif
}
