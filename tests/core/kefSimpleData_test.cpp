// Block layouts of vectors, matrices and images, the three ways of linking a
// block, the large-size mark, and the refusal of blocks that do not add up.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/kefTestUtil.h"
#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefSimpleVector.h"

namespace {

// Copies the first n header words out with memcpy, so the block needs no particular alignment.
// Nothing checks its length: the caller must know that 4 * n bytes are there.
std::vector<int32_t> words(const unsigned char* block, int n) {
  std::vector<int32_t> w(n);
  std::memcpy(w.data(), block, 4 * n);
  return w;
}

// A registered block holding exactly the given header words and data bytes,
// the way a host writes one into a buffer from allocate_js_array.
unsigned char* hostBlock(const std::vector<int32_t>& head, int64_t dataBytes) {
  int64_t size = 4 * static_cast<int64_t>(head.size()) + dataBytes;
  unsigned char* b = kefMemoryManagement::allocate_memory(size, "js_array", "js_alloc", nullptr);
  // Zeroing first gives the data bytes a defined value; the header words then overwrite the front.
  std::memset(b, 0, size);
  std::memcpy(b, head.data(), 4 * head.size());
  return b;
}

}  // namespace

TEST(SimpleDataLayout, GoldenHeaders) {
  kefSimpleImage<float> img("img");
  int d[5] = {10, 10, 1, 1, 1};
  float s[5] = {1, 1, 1, 1, 1};
  img.allocate(d, s);
  // 16 bytes of leading words, 40 of image header (five dimensions and five spacings) and 10 * 10
  // floats of 4 bytes: 16 + 40 + 400 = 456.
  EXPECT_EQ(img.getRawSize(), 456);
  EXPECT_EQ(kefMemoryManagement::registeredSize(img.getRawData()), 456);
  EXPECT_EQ(words(img.getRawData(), 9), (std::vector<int32_t>{20003, 16, 40, 400, 10, 10, 1, 1, 1}));
  // The spacings follow the five dimensions, so the first lies at 16 + 5 * 4 = 36.
  EXPECT_EQ(kefBlock::readFloat(img.getRawData(), 36), 1.0f);

  kefSimpleMatrix<double> m("m");
  m.allocate(3, 5);
  EXPECT_EQ(words(m.getRawData(), 6), (std::vector<int32_t>{20002, 64, 8, 120, 3, 5}));
  // Rows are stored one after another: row 1, column 2 with five columns is element 1 * 5 + 2 = 7.
  EXPECT_EQ(&m.at(1, 2), m.getData() + 7);

  kefSimpleVector<short> v("v");
  v.allocate(0);
  // An empty vector still owns a block, made of the four leading words alone.
  EXPECT_EQ(words(v.getRawData(), 4), (std::vector<int32_t>{20001, 4, 0, 0}));
  EXPECT_EQ(kefMemoryManagement::registeredSize(v.getRawData()), 16);

  // Large-memory mode marks D with minus the element size.
  kefSimpleVector<float> big("big");
  big.allocate(10);
  // The mode is switched on only after the allocation, so the mark checked below is the one
  // serializeInPlace writes. The setting is global and must go back to 0, or later tests would
  // write marked blocks.
  kefMemoryManagement::setLargeMemoryMode(1);
  std::vector<unsigned char> out(big.getRawSize());
  big.serializeInPlace(out.data());
  kefMemoryManagement::setLargeMemoryMode(0);
  EXPECT_EQ(words(out.data(), 4), (std::vector<int32_t>{20001, 16, 0, -4}));
}

// Each voxel holds its own index, so a value read back names the position it came from. The link
// is in place, and `img` is declared first so that it outlives `linked`.
TEST(SimpleDataLayout, VoxelOrderIsXFastest) {
  kefSimpleImage<int> img("img");
  int d[5] = {4, 3, 2, 5, 1};
  float s[5] = {1, 1, 1, 1, 1};
  img.allocate(d, s);
  for (int64_t i = 0; i < img.getLength(); i++) img.getData()[i] = static_cast<int>(i);
  kefSimpleImage<int> linked("linked");
  ASSERT_EQ(linked.linkIntoPointer(img.getRawData(), 0), 1);
  // The voxel at x 1, y 2, z 1 and fourth index 3: 1 + 2 * 3 = 7, then 2 + 3 * 7 = 23, then 1 + 4
  // * 23 = 93.
  EXPECT_EQ(linked.getData()[1 + 4 * (2 + 3 * (1 + 2 * 3))], 93);
}

TEST(SimpleDataLink, InPlaceCopyAndConversion) {
  kefSimpleImage<float> src("src");
  int d[5] = {2, 2, 2, 1, 1};
  float s[5] = {1, 2, 3, 1, 1};
  src.allocate(d, s);
  for (int i = 0; i < 8; i++) src.getData()[i] = i * 1.5f;
  unsigned char* block = src.getRawData();

  // Each scope below drops its object at the closing brace, so the count must be back at this
  // value at the end, whichever way the block was linked.
  const int64_t before = kefMemoryManagement::numberOfBlocks();
  {
    kefSimpleImage<float> inPlace("inplace");
    ASSERT_EQ(inPlace.linkIntoPointer(block, 0), 1);
    // The elements start after the 16 leading bytes and the 40-byte image header, inside the
    // host's block.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(inPlace.getData()), block + 56);
    EXPECT_EQ(inPlace.ownsData(), 0);
    EXPECT_EQ(inPlace.getSpacing()[2], 3.0f);
    EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), before);
  }
  {
    kefSimpleImage<float> copy("copy");
    ASSERT_EQ(copy.linkIntoPointer(block, 1), 1);
    EXPECT_NE(copy.getRawData(), block);
    EXPECT_EQ(std::memcmp(copy.getRawData(), block, src.getRawSize()), 0);
    auto listing = kefTest::capture([] { kefMemoryManagement::print_map(); });
    // The copy is registered under the object's name with ":raw" added, and its size is 56 bytes
    // of header plus 8 floats, 88 in all.
    EXPECT_NE(listing.out.find(" : copy:raw (88) [ kefSimpleImage"), std::string::npos);
  }
  // The copy flag makes no difference when the element type changes: the object ends up with a
  // converted block of its own either way.
  for (int copy : {0, 1}) {
    kefSimpleImage<short> conv("conv");
    ASSERT_EQ(conv.linkIntoPointer(block, copy), 1);
    EXPECT_EQ(conv.ownsData(), 1);
    // Eight shorts take 16 bytes where the floats took 32, so the size must be worked out from the
    // new type and not taken over from the source.
    EXPECT_EQ(conv.getRawSize(), 16 + 40 + 16);
    EXPECT_EQ(kefBlock::readInt(conv.getRawData(), 4), 4);
    EXPECT_EQ(conv.getData()[3], 4);  // 4.5 truncated
  }
  EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), before);
}

// An object given its own block again: whatever it makes from the block (a
// copy, a conversion) is made before it lets go of what it holds, and a link
// in place keeps the block it owns. Nothing is leaked or read after release.
TEST(SimpleDataLink, RelinkingItsOwnBlock) {
  struct Case {
    const char* name;
    int copy;
    int relabelAs;  // 0: the block keeps its own type code
    bool newBlock;
  } cases[] = {
      {"copy", 1, 0, true},
      {"in place", 0, 0, false},
      {"conversion of a block relabelled int32", 0, kefDataTypes::INT, true},
  };
  for (const Case& c : cases) {
    kefSimpleImage<float> image("image");
    const int d[5] = {4, 2, 1, 1, 1};
    const float s[5] = {1, 2, 3, 1, 1};
    image.allocate(d, s);
    for (int i = 0; i < 8; i++) {
      if (c.relabelAs == 0) {
        image.getData()[i] = 0.5f * i;
      } else {
        // Stores the bits of an int32 in a float slot. Both are 4 bytes wide, so after the type
        // word is changed the sizes in the header still add up and the link has to convert 10 * i
        // to a float.
        const int32_t v = 10 * i;
        std::memcpy(image.getData() + i, &v, 4);
      }
    }
    if (c.relabelAs != 0) kefBlock::writeInt(image.getRawData(), 4, c.relabelAs);
    // After a link that makes a new block this pointer may be stale; it is compared below but not
    // read through. The new block is made while the old one is still held, so the two addresses
    // cannot coincide.
    unsigned char* own = image.getRawData();
    const int64_t blocks = kefMemoryManagement::numberOfBlocks();

    ASSERT_EQ(image.linkIntoPointer(own, c.copy), 1) << c.name;
    EXPECT_EQ(image.getRawData() != own, c.newBlock) << c.name;
    EXPECT_EQ(image.ownsData(), 1) << c.name;
    EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), blocks) << c.name << ": the old block is released once";
    EXPECT_EQ(kefBlock::readInt(image.getRawData(), 0), kefBlock::IMAGE_MAGIC) << c.name;
    // The relabelled block said int32; the block held afterwards must state float again.
    EXPECT_EQ(kefBlock::readInt(image.getRawData(), 4), kefDataTypes::FLOAT) << c.name;
    EXPECT_EQ(image.getDimensions()[0], 4) << c.name;
    EXPECT_EQ(image.getSpacing()[2], 3.0f) << c.name;
    ASSERT_EQ(image.getLength(), 8) << c.name;
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(image.getData()[i], c.relabelAs == 0 ? 0.5f * i : 10.0f * i) << c.name << " voxel " << i;
  }
}

// A negative D equal to minus the element size stands for a size to be computed from the shape.
// Here 3 * 5 elements of 4 bytes give the 60 data bytes that are really there.
TEST(SimpleDataLink, LargeSizeMarkResolvedFromTheShape) {
  unsigned char* block = hostBlock({20002, 16, 8, -4, 3, 5}, 60);
  kefSimpleMatrix<float> m("m");
  auto out = kefTest::capture([&] { EXPECT_EQ(m.linkIntoPointer(block, 0), 1); });
  EXPECT_EQ(m.getLength(), 15);
  EXPECT_EQ(m.getRawSize(), 16 + 8 + 60);
  EXPECT_EQ(m.getNumCols(), 5);
  EXPECT_EQ(out.out,
            "____ kefSimpleData large image: original length=-4, B=-4\n"
            "____      Len 15\n"
            "____                 final byte length=60 vs 4 bytes=4\n");
  // The matrix linked in place and does not own the block, so the test has to release it.
  kefMemoryManagement::release_memory(block, "test");

  // The same rule with 8-byte elements: the mark is -8, and 100 * 3 * 8 = 2400 bytes.
  unsigned char* dbl = hostBlock({20002, 64, 8, -8, 100, 3}, 2400);
  kefSimpleMatrix<double> md("md");
  kefTest::capture([&] { EXPECT_EQ(md.linkIntoPointer(dbl, 0), 1); });
  EXPECT_EQ(md.getLength(), 300);
  EXPECT_EQ(md.getNumRows(), 100);
  kefMemoryManagement::release_memory(dbl, "test");
}

TEST(SimpleDataLink, RefusedBlocksLeaveTheObjectAsItWas) {
  struct Case {
    const char* what;
    // Chooses the object that is given the block, which need not match the block's own first word:
    // the second case offers a matrix block to an image.
    int magic;  // 20001 vector, 20002 matrix, 20003 image object
    std::vector<int32_t> head;
    int64_t dataBytes;  // bytes really allocated after the header words
    const char* message;
  };
  // Many cases are right in all but one respect. Dimensions of -1 and -1 multiply to 1 and fit D =
  // 4, so only a check of each dimension catches them. Ten floats need 40 bytes where D says 36.
  // With the mark, 2147483647 squared still fits in 64 bits, but times 4 bytes it no longer does.
  // A marked 1000 x 1000 matrix needs 4000000 bytes, and the allocation holds 4.
  const Case cases[] = {
      {"vector with the mark", 20001, {20001, 16, 0, -4}, 40, "Bad data set -4\n"},
      {"matrix block to an image", 20003, {20002, 16, 8, 4, 1, 1}, 4, "Invalid magic code 20003vs 20002\n"},
      {"image header size wrong", 20003, {20003, 16, 36, 4, 1, 1, 1, 1, 1, 0, 0, 0, 0}, 4, "Invalid block"},
      {"matrix header size wrong", 20002, {20002, 16, 4, 4, 1}, 4, "Invalid block"},
      {"vector with a header", 20001, {20001, 16, 8, 4, 0, 0}, 4, "Invalid block"},
      {"negative dimension", 20003, {20003, 16, 40, 4, -1, -1, 1, 1, 1, 0, 0, 0, 0, 0}, 4, "Invalid block"},
      {"negative rows, mark", 20002, {20002, 16, 8, -4, -3, 5}, 60, "Bad data set"},
      {"D too small for dims", 20003, {20003, 16, 40, 36, 10, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 36, "Invalid block"},
      {"D beyond the allocation", 20001, {20001, 16, 0, 4000}, 40, "Invalid block"},
      {"D beyond, same type", 20003, {20003, 16, 40, 4000, 1000, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 40, "Invalid block"},
      {"dims overflow 64 bits", 20003,
       {20003, 16, 40, 4, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 0, 0, 0, 0, 0}, 4,
       "Invalid block"},
      {"mark with dims overflow", 20003,
       {20003, 16, 40, -4, 2147483647, 2147483647, 2147483647, 2, 1, 0, 0, 0, 0, 0}, 4, "Bad data set"},
      {"huge mark count", 20002, {20002, 16, 8, -4, 2147483647, 2147483647}, 4, "Bad data set"},
      {"mark beyond the allocation", 20002, {20002, 16, 8, -4, 1000, 1000}, 4, "Invalid block"},
  };
  for (const Case& c : cases) {
    unsigned char* block = hostBlock(c.head, c.dataBytes);
    // Each object holds a good block first; a refused link must keep it.
    kefSimpleVector<float> v("v");
    kefSimpleMatrix<float> m("m");
    kefSimpleImage<float> im("im");
    // All three objects get two elements, so a single length check after the refusal serves
    // whichever one is the target.
    v.allocate(2);
    m.allocate(1, 2);
    int d[5] = {2, 1, 1, 1, 1};
    float s[5] = {1, 1, 1, 1, 1};
    im.allocate(d, s);
    kefSimpleData<float>* target = c.magic == 20001 ? static_cast<kefSimpleData<float>*>(&v)
                                   : c.magic == 20002 ? static_cast<kefSimpleData<float>*>(&m)
                                                      : &im;
    unsigned char* held = target->getRawData();
    // The second pass also shows that the first refusal left the object fit for another link.
    for (int copy : {0, 1}) {
      int ok = 1;
      auto out = kefTest::capture([&] { ok = target->linkIntoPointer(block, copy); });
      EXPECT_EQ(ok, 0) << c.what;
      EXPECT_NE(out.err.find(c.message), std::string::npos) << c.what << ": " << out.err;
      EXPECT_EQ(target->getRawData(), held) << c.what;
      EXPECT_EQ(target->getLength(), 2) << c.what;
    }
    kefMemoryManagement::release_memory(block, "test");
  }
}

// Type code 32 passes the layout checks but names no element type the link can convert. Unlike the
// refusals above, this one leaves the object empty, and the count falls by one as the vector's own
// block is released.
TEST(SimpleDataLink, UnknownTypeLeavesNoBlock) {
  unsigned char* block = hostBlock({20001, 32, 0, 8}, 8);
  kefSimpleVector<float> v("v");
  v.allocate(3);
  const int64_t before = kefMemoryManagement::numberOfBlocks();
  EXPECT_EQ(v.linkIntoPointer(block, 0), 0);
  EXPECT_EQ(v.getRawData(), nullptr);
  EXPECT_EQ(v.getLength(), 0);
  EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), before - 1);
  kefMemoryManagement::release_memory(block, "test");
}

TEST(SimpleImage, AllocateIfDifferentKeepsMatchingBlocks) {
  int d[5] = {3, 3, 3, 1, 1};
  float s[5] = {1, 1, 1, 1, 1};
  kefSimpleImage<float> img("img");
  EXPECT_EQ(img.allocateIfDifferent(d, s), 1);  // empty image allocates
  unsigned char* first = img.getRawData();
  // Spacings that differ by about 0.000001 count as equal and the block stays; the 0.001 further
  // down counts as different and forces a new one.
  float near[5] = {1.000001f, 1.000001f, 1.000001f, 1.000001f, 1.000001f};
  EXPECT_EQ(img.allocateIfDifferent(d, near), 0);
  EXPECT_EQ(img.getRawData(), first);
  float off[5] = {1, 1.001f, 1, 1, 1};
  EXPECT_EQ(img.allocateIfDifferent(d, off), 1);

  kefSimpleImage<float> ref("ref");
  ref.linkIntoPointer(img.getRawData(), 0);
  // Dimensions and spacing match the linked block exactly, so the missing ownership is the sole
  // reason to allocate here.
  EXPECT_EQ(ref.allocateIfDifferent(d, off), 1);  // a referred block is never reused
  EXPECT_EQ(ref.ownsData(), 1);

  int negative[5] = {-1, 3, 3, 1, 1};
  EXPECT_THROW(img.allocate(negative, s), kefAllocationError);
}

// Dimensions are compared one by one: a sum of their differences overflows
// int for dimensions near 2^31 and could even wrap to 0.
TEST(SimpleImage, AllocateIfDifferentComparesHugeDimensions) {
  kefSimpleImage<float> img("img");
  const int huge[5] = {0, 2147483647, 2147483647, 1, 1};  // no voxel, so it can be allocated
  const float s[5] = {1, 1, 1, 1, 1};
  img.allocate(huge, s);
  const int other[5] = {0, 0, 0, 1, 3};  // differences 2^31 - 1, 2^31 - 1 and 2: 2^32 in all
  EXPECT_EQ(img.allocateIfDifferent(other, s), 1);
  for (int i = 0; i < 5; i++) EXPECT_EQ(img.getDimensions()[i], other[i]) << i;
  // The fifth dimension sits at byte 16 + 4 * 4 = 32 of the block, so the header must have been
  // rewritten along with the object's own fields.
  EXPECT_EQ(kefBlock::readInt(img.getRawData(), 16 + 16), 3);
  EXPECT_EQ(img.allocateIfDifferent(other, s), 0);
}

TEST(DataTypes, NamesSelectCodes) {
  struct Case {
    const char* name;
    int fallback, code;
  };
  // A name that is not recognized yields the fallback, as "signed" yields 64. Rows for recognized
  // names mostly use a fallback that differs from the expected code, so a missed lookup would
  // show.
  for (const Case& c : {Case{"short", 16, 4}, Case{"", 16, 16}, Case{"Float", 16, 16}, Case{"uint", 2, 768},
                        Case{"uint8", 16, 2}, Case{"uchar", 16, 2}, Case{"int16", 2, 4}, Case{"int32", 2, 8},
                        Case{"int", 2, 8}, Case{"float", 2, 16}, Case{"double", 2, 64}, Case{"ushort", 2, 512},
                        Case{"uint16", 2, 512}, Case{"uint32", 2, 768}, Case{"int8", 2, 256}, Case{"char", 2, 256},
                        Case{"signed", 64, 64}})
    EXPECT_EQ(kefDataTypes::getTypeCodeFromName(c.name, c.fallback), c.code) << c.name;
}
