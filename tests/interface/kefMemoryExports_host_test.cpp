// The housekeeping exports as a host sees them, through the C interface only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "interface/quorvex.h"

namespace {

// Returns the whole of standard output written by print_memory, so the tests compare the report
// exactly, blank lines included.
std::string printed() {
  testing::internal::CaptureStdout();
  print_memory();
  return testing::internal::GetCapturedStdout();
}

// Decimal form of a pointer as the expected messages need it. On Windows only the low 32 bits are
// kept, as a signed number, so an address of 0x80000000 comes out as -2147483648.
std::string addr(const void* p) {
#if defined(_WIN32)
  return std::to_string(static_cast<int32_t>(reinterpret_cast<uintptr_t>(p)));
#else
  return std::to_string(reinterpret_cast<intptr_t>(p));
#endif
}

const std::string plus = "+++++++++++++++++++++++++++++++\n";
const std::string head = "\n" + plus + "+ Current Pointer Memory state \n" + plus;

}  // namespace

TEST(MemoryExports, AllocateListFreeTwice) {
  // Blocks left by earlier tests would add lines to the report, which is matched in full below.
  delete_all_memory();
  unsigned char* block = allocate_js_array(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(printed(), head + "P " + addr(block) + " : js_array (100) [ no owner ]\n" + plus + "\n");
  EXPECT_EQ(jsdel_array(block), 1);
  EXPECT_EQ(printed(), head + "P: No raw data\n" + plus + "\n");
  testing::internal::CaptureStderr();
  // A second delete also returns 1, so only the line on standard error tells it from the first.
  EXPECT_EQ(jsdel_array(block), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "*****\t (MEMORY ERR) Memory was not allocated here ... " + addr(block) + "\n");
}

TEST(MemoryExports, DeleteAllAndFailedAllocations) {
  EXPECT_EQ(allocate_js_array(-1), nullptr);
  unsigned char* zero = allocate_js_array(0);
  unsigned char* other = allocate_js_array(0);
  ASSERT_NE(zero, nullptr);
  // Two live blocks of size zero must still have distinct addresses, since jsdel_array finds a
  // block by its pointer.
  EXPECT_NE(zero, other);
  // The pointer is dropped, which leaves delete_all_memory as the only way to free this block.
  allocate_js_array(7);
  delete_all_memory();
  EXPECT_EQ(printed(), head + "P: No raw data\n" + plus + "\n");
  testing::internal::CaptureStderr();
  jsdel_array(zero);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(MEMORY ERR)"), std::string::npos);
}

TEST(MemoryExports, DebugModeTracesAllocations) {
  set_debug_memory_mode(1);
  testing::internal::CaptureStdout();
  unsigned char* block = allocate_js_array(12);
  jsdel_array(block);
  std::string out = testing::internal::GetCapturedStdout();
  // A negative mode counts as off: the allocation and delete of 3 bytes below must print nothing.
  set_debug_memory_mode(-3);
  EXPECT_EQ(out, "*****\t (MEMORY ALLOC) js_array (js_alloc) allocating =[12],  (loc=" + addr(block) +
                     ")  [ no owner ]\n*****\t (MEMORY DEL) js_array (js_del) deleting size=[12],  (loc=" +
                     addr(block) + ")  [ no owner ]\n");
  testing::internal::CaptureStdout();
  jsdel_array(allocate_js_array(3));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  set_debug_memory_mode(0);
}

// Callers rely on these numbers as the first integer of a block; matrixOf in the voxel tests
// writes 20002 there by hand.
TEST(MemoryExports, MagicCodes) {
  EXPECT_EQ(getVectorMagicCode(), 20001);
  EXPECT_EQ(getMatrixMagicCode(), 20002);
  EXPECT_EQ(getImageMagicCode(), 20003);
  EXPECT_EQ(getGridTransformMagicCode(), 20004);
  EXPECT_EQ(getComboTransformMagicCode(), 20005);
  EXPECT_EQ(getCollectionMagicCode(), 20006);
}
