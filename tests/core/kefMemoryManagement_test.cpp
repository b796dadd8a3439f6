// The registry's and the live-object list's printed transcripts, compared as
// text, and their failure paths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefMemoryManagement.h"
#include "core/kefObject.h"
#include "core/kefSimpleImage.h"

namespace {

// Gives an address as a signed decimal number, the form the transcripts use; null becomes 0.
std::string addr(const void* p) { return std::to_string(reinterpret_cast<intptr_t>(p)); }

// Debug mode switched on for one test and off again whatever happens.
struct DebugMemory {
  DebugMemory() { kefMemoryManagement::setDebugMemoryMode(1); }
  // Sets 0 instead of bringing back an earlier mode, so a test that uses this must not count on
  // debug mode staying on afterwards.
  ~DebugMemory() { kefMemoryManagement::setDebugMemoryMode(0); }
};

// The rule line that both print_map and print_memory_map write.
const std::string plus = "+++++++++++++++++++++++++++++++\n";

}  // namespace

// The owner is created outside the captures, so its own debug line stays out of the compared text.
// It must still be alive at the release, because that line names it too. Afterwards the pointer
// serves only as a key to look up, and -1 means not registered.
TEST(MemoryRegistry, AllocateAndReleaseTranscript) {
  DebugMemory on;
  kefObject owner("holder");
  unsigned char* block = nullptr;
  auto alloc = kefTest::capture([&] { block = kefMemoryManagement::allocate_memory(24, "b", "why", &owner); });
  EXPECT_EQ(alloc.out, "*****\t (MEMORY ALLOC) b (why) allocating =[24],  (loc=" + addr(block) +
                           ")  [ kefObject, " + addr(&owner) + "]\n");
  auto del = kefTest::capture([&] { kefMemoryManagement::release_memory(block, "done"); });
  EXPECT_EQ(del.out, "*****\t (MEMORY DEL) b (done) deleting size=[24],  (loc=" + addr(block) +
                         ")  [ kefObject, " + addr(&owner) + "]\n");
  EXPECT_EQ(del.err, "");
  EXPECT_EQ(kefMemoryManagement::registeredSize(block), -1);
}

// A release that finds no entry reports on the error stream and, in debug mode, still prints the
// usual line with the name unknown and the size -1. In the second part nothing is allocated from
// the registry between the two releases, so the address cannot have been registered again.
TEST(MemoryRegistry, UnregisteredReleasesFreeNothing) {
  DebugMemory on;
  auto nul = kefTest::capture([] { kefMemoryManagement::release_memory(nullptr, "p"); });
  EXPECT_EQ(nul.err, "*****\t (MEMORY ERR) Memory was not allocated here ... 0\n");
  EXPECT_EQ(nul.out, "*****\t (MEMORY DEL) unknown (p) deleting size=[-1],  (loc=0)  [ no owner ]\n");

  unsigned char* block = kefMemoryManagement::allocate_memory(8, "twice", "t", nullptr);
  kefTest::capture([&] { kefMemoryManagement::release_memory(block, "first"); });
  auto second = kefTest::capture([&] { kefMemoryManagement::release_memory(block, "second"); });
  EXPECT_EQ(second.err, "*****\t (MEMORY ERR) Memory was not allocated here ... " + addr(block) + "\n");
}

// The getters give 1 for any mode above zero, not the number that was set. Both modes are shared
// by the whole program, so each is put back to 0 for the tests that follow.
TEST(MemoryRegistry, ModesAreOnOnlyAboveZero) {
  for (int mode : {-1, 0}) {
    kefMemoryManagement::setDebugMemoryMode(mode);
    EXPECT_EQ(kefMemoryManagement::debugMemory(), 0);
    auto out = kefTest::capture([] {
      kefMemoryManagement::release_memory(kefMemoryManagement::allocate_memory(4, "q", "q", nullptr), "q");
    });
    EXPECT_EQ(out.out, "");
  }
  kefMemoryManagement::setDebugMemoryMode(7);
  EXPECT_EQ(kefMemoryManagement::debugMemory(), 1);
  kefMemoryManagement::setDebugMemoryMode(0);
  kefMemoryManagement::setLargeMemoryMode(2);
  EXPECT_EQ(kefMemoryManagement::largeMemory(), 1);
  kefMemoryManagement::setLargeMemoryMode(0);
}

TEST(MemoryRegistry, FailedAllocationRegistersNothing) {
  // Compared with the count at the start and not with 0, since blocks from elsewhere may still be
  // registered.
  const int64_t before = kefMemoryManagement::numberOfBlocks();
  EXPECT_EQ(kefMemoryManagement::allocate_memory(-1, "neg", "x", nullptr), nullptr);
  EXPECT_EQ(kefMemoryManagement::allocate_memory(INT64_MAX, "huge", "x", nullptr), nullptr);
  EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), before);
}

TEST(MemoryRegistry, PrintMapListsBlocksThenObjects) {
  // The whole listing is compared as text, so blocks left by earlier tests have to go first. For
  // the same reason no other kefObject may be alive at this point.
  kefMemoryManagement::delete_all();
  auto empty = kefTest::capture([] { kefMemoryManagement::print_map(); });
  EXPECT_EQ(empty.out, "\n" + plus + "+ Current Pointer Memory state \n" + plus + "P: No raw data\n" + plus + "\n");

  // A request for 0 bytes is registered and listed like any other.
  unsigned char* zero = kefMemoryManagement::allocate_memory(0, "zero", "x", nullptr);
  auto obj = std::make_unique<kefObject>("lister");
  unsigned char* owned = kefMemoryManagement::allocate_memory(5, "owned", "x", obj.get());
  auto listing = kefTest::capture([] { kefMemoryManagement::print_map(); });
  std::string zeroLine = "P " + addr(zero) + " : zero (0) [ no owner ]\n";
  std::string ownedLine = "P " + addr(owned) + " : owned (5) [ kefObject, " + addr(obj.get()) + "]\n";
  // Blocks are listed by address, not in the order they were allocated, and which of the two lies
  // lower changes from run to run.
  std::string blocks = zero < owned ? zeroLine + ownedLine : ownedLine + zeroLine;
  EXPECT_EQ(listing.out, "\n" + plus + "+ Current Pointer Memory state \n" + plus + blocks + "O " +
                             addr(obj.get()) + " : lister (kefObject) \n" + plus + "\n");

  // The owner's death leaves its block registered without an owner.
  obj.reset();
  auto after = kefTest::capture([] { kefMemoryManagement::print_map(); });
  EXPECT_NE(after.out.find("P " + addr(owned) + " : owned (5) [ no owner ]\n"), std::string::npos);

  // The first call also frees the two blocks made above, which is why the test never releases
  // them. The second finds the registry empty and must do nothing.
  auto cleared = kefTest::capture([] {
    kefMemoryManagement::delete_all();
    kefMemoryManagement::delete_all();
  });
  EXPECT_EQ(cleared.out, "");
  EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), 0);
}

// The answer is the distance from the given address to the end of the block: 100 - 60 = 40. The
// address just past the end still belongs to the block and gives 0, while an address in no block
// gives -1.
TEST(MemoryRegistry, BytesAvailableInsideARegisteredBlock) {
  unsigned char* block = kefMemoryManagement::allocate_memory(100, "b", "x", nullptr);
  EXPECT_EQ(kefMemoryManagement::bytesAvailableAt(block), 100);
  EXPECT_EQ(kefMemoryManagement::bytesAvailableAt(block + 60), 40);
  EXPECT_EQ(kefMemoryManagement::bytesAvailableAt(block + 100), 0);
  unsigned char local[4];
  EXPECT_EQ(kefMemoryManagement::bytesAvailableAt(local), -1);
  kefMemoryManagement::release_memory(block, "x");
}

// Objects are listed in the order they were created, and one destroyed in between drops out
// without disturbing the others. The exact comparison needs a and c to be the only live objects.
TEST(LiveObjects, ListingOrderAndDebugLines) {
  kefObject a("a");
  auto b = std::make_unique<kefObject>("b");
  kefObject c("c");
  b.reset();
  auto listing = kefTest::capture([] { kefObject::print_memory_map(); });
  EXPECT_EQ(listing.out, "O " + addr(&a) + " : a (kefObject) \nO " + addr(&c) + " : c (kefObject) \n" + plus + "\n");

  // Declared after a and c, so it is destroyed before them and their own ends print no debug
  // lines.
  DebugMemory on;
  std::unique_ptr<kefSimpleImage<float>> img;
  auto born = kefTest::capture([&] { img = std::make_unique<kefSimpleImage<float>>("pic"); });
  EXPECT_EQ(born.out, "ooooo (OBJECT MEMORY ALLOC) pic (loc=" + addr(img.get()) + ")\n");
  // Taken now because the pointer is null once the image has been reset.
  const std::string where = addr(img.get());
  auto died = kefTest::capture([&] { img.reset(); });
  EXPECT_EQ(died.out, "\no+o+o deleting kefSimpleData\nooooo (OBJECT MEMORY DEL) pic (cl=kefSimpleImage)  (loc=" +
                          where + ") \n");
}

TEST(LiveObjects, SerializedBlockOutlivesItsObject) {
  unsigned char* block = nullptr;
  {
    // The inner scope ends the image's life while its block stays registered: the listing names
    // the image as owner inside the scope and no owner after it. Of the 64 bytes, the 2 * 2 shorts
    // take 8 and the header the other 56.
    kefSimpleImage<short> img("src");
    int d[5] = {2, 2, 1, 1, 1};
    float s[5] = {1, 1, 1, 1, 1};
    img.allocate(d, s);
    block = img.serialize();
    auto listing = kefTest::capture([] { kefMemoryManagement::print_map(); });
    EXPECT_NE(listing.out.find(" : src:serialized (64) [ kefSimpleImage, " + addr(&img) + "]"), std::string::npos);
  }
  auto listing = kefTest::capture([] { kefMemoryManagement::print_map(); });
  EXPECT_NE(listing.out.find("P " + addr(block) + " : src:serialized (64) [ no owner ]"), std::string::npos);
  kefMemoryManagement::release_memory(block, "test");
}

// Large blocks released are kept for the next large request: a kept block
// comes back holding zeros, as a freshly mapped one does, and the registry
// knows it by the size asked for, not the size kept.
// The WebAssembly heap reuses freed memory itself, uncleared: nothing is kept.
#if defined(__EMSCRIPTEN__)
constexpr bool kKeepsLargeBlocks = false;
#else
constexpr bool kKeepsLargeBlocks = true;
#endif

TEST(MemoryRegistry, LargeBlocksComeBackClearedAtTheSizeAsked) {
  const int64_t mib = int64_t(1) << 20;
  const int64_t before = kefMemoryManagement::numberOfBlocks();
  struct Step {
    int64_t size;
    bool release;
    bool fromKept;  // a released block fits it
  };
  // 16 MiB released, then 9 MiB (fits in it), 20 MiB (does not), 8 MiB and
  // 16 MiB (the two kept ones) held, 9 MiB (none kept); each filled with a
  // pattern before release.
  const Step steps[] = {{16 * mib, true, false}, {9 * mib, true, true},   {20 * mib, true, false},
                        {8 * mib, false, true},  {16 * mib, false, true}, {9 * mib, true, false}};
  std::vector<unsigned char*> held;
  for (const Step& s : steps) {
    unsigned char* block = kefMemoryManagement::allocate_memory(s.size, "large", "test", nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(kefMemoryManagement::registeredSize(block), s.size);
    // Only one byte may remain at the last byte asked for. A 9 MiB request served from a kept 16
    // MiB block would report over 7 MiB here if the kept size were the one registered.
    EXPECT_EQ(kefMemoryManagement::bytesAvailableAt(block + s.size - 1), 1);
    if (s.fromKept && kKeepsLargeBlocks) {
      // Counted first and checked once, so a failure gives one message and not one for each of
      // millions of bytes.
      int64_t nonzero = 0;
      for (int64_t i = 0; i < s.size; i++) nonzero += block[i] != 0;
      EXPECT_EQ(nonzero, 0) << s.size / mib << " MiB";
    }
    // Fills the block with nonzero bytes, so a later step finds zeros only if a kept block was
    // really cleared.
    std::memset(block, 0xA5, static_cast<size_t>(s.size));
    if (s.release)
      kefMemoryManagement::release_memory(block, "test");
    else
      held.push_back(block);
  }
  // Brings the count back to its start. Blocks kept for reuse must not be counted as registered,
  // or the check below would fail.
  for (unsigned char* block : held) kefMemoryManagement::release_memory(block, "test");
  EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), before);
}
