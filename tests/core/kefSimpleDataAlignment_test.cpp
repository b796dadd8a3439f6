// Blocks a host hands over at any address inside a buffer of its own: an
// in-place link whose elements would be loaded off their alignment is
// refused with one line; copies, conversions and the readers that only take
// values out read the block wherever it sits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefSimpleImage.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefSimpleVector.h"
#include "kefTransformTestBlocks.h"

namespace {

using kefTest::PlacedBlock;

// Serializes into a plain vector sized by getRawSize(), so the bytes outlive the object and
// PlacedBlock can later set them down at a chosen offset.
template <class Shape>
std::vector<unsigned char> bytesOf(Shape& object) {
  std::vector<unsigned char> b(static_cast<size_t>(object.getRawSize()));
  object.serializeInPlace(b.data());
  return b;
}

// A small block of each shape (0 vector, 1 matrix, 2 image) whose elements
// are 1, 2, 3, ... in T.
template <class T>
std::vector<unsigned char> shapeBlock(int shape) {
  // Values run one ahead of their index, so a block read one element too early or late gives
  // different values. Later tests count on this, as with 12 at index 11 of the image.
  auto fill = [](auto& o) {
    for (int64_t i = 0; i < o.getLength(); i++) o.getData()[i] = static_cast<T>(i + 1);
  };
  if (shape == 0) {
    kefSimpleVector<T> v("v");
    v.allocate(5);
    fill(v);
    return bytesOf(v);
  }
  if (shape == 1) {
    kefSimpleMatrix<T> m("m");
    m.allocate(2, 3);
    fill(m);
    return bytesOf(m);
  }
  kefSimpleImage<T> image("i");
  const int dims[5] = {3, 2, 2, 1, 1};
  const float spacing[5] = {1, 1, 1, 1, 1};
  image.allocate(dims, spacing);
  fill(image);
  return bytesOf(image);
}

// Links `block` into a new object of the given shape and returns the link's result. The object
// dies on return, so its values are copied out first. A refusal leaves `values` and `inPlace`
// untouched, so callers initialize both.
template <class T>
int linkShape(int shape, unsigned char* block, int copy, std::vector<T>* values,
              bool* inPlace) {
  auto run = [&](auto& o) {
    const int ok = o.linkIntoPointer(block, copy);
    if (ok) {
      values->assign(o.getData(), o.getData() + o.getLength());
      *inPlace = o.getRawData() == block && !o.ownsData();
      // A copy has to come out aligned too, not just a link in place.
      EXPECT_TRUE(kefBlock::isAligned(o.getData(), 0, alignof(T)));
    }
    // The object started empty, so a refused link has to leave it without a block.
    EXPECT_EQ(ok != 0, o.getRawData() != nullptr);
    return ok;
  };
  if (shape == 0) {
    kefSimpleVector<T> o("v");
    return run(o);
  }
  if (shape == 1) {
    kefSimpleMatrix<T> o("m");
    return run(o);
  }
  kefSimpleImage<T> o("i");
  return run(o);
}

// Reads the block once at offset 0 for reference values, then links it at offsets 0 to 2 *
// alignof(T), with and without copying. For a 4-byte float, in-place links pass at 0, 4 and 8 and
// are refused at the six offsets between.
template <class T>
void checkEveryOffset(const char* typeName) {
  for (int shape = 0; shape < 3; shape++) {
    const std::vector<unsigned char> block = shapeBlock<T>(shape);
    const std::vector<T> expected = [&] {
      std::vector<T> v;
      bool inPlace = false;
      PlacedBlock aligned(block, 0);
      linkShape<T>(shape, aligned.get(), 0, &v, &inPlace);
      return v;
    }();
    ASSERT_FALSE(expected.empty());
    for (size_t offset = 0; offset <= 2 * alignof(T); offset++) {
      const std::string where = std::string(typeName) + " shape " + std::to_string(shape) +
                                " offset " + std::to_string(offset);
      // The offset alone decides, because the headers before the elements take 16, 24 or 56 bytes,
      // all multiples of 8, and the registered buffer is taken to start aligned.
      const bool aligned = offset % alignof(T) == 0;
      PlacedBlock placed(block, offset);
      // Counted after `placed` registers its buffer, so a difference at the end comes from blocks
      // the links made and did not release.
      const int64_t blocksBefore = kefMemoryManagement::numberOfBlocks();
      for (int copy : {0, 1}) {
        std::vector<T> values;
        bool inPlace = false;
        int ok = 0;
        const kefTest::Output printed =
            kefTest::capture([&] { ok = linkShape<T>(shape, placed.get(), copy, &values, &inPlace); });
        // One-byte types have no misaligned offset and never come here.
        if (copy == 0 && !aligned) {
          EXPECT_EQ(ok, 0) << where;
          EXPECT_EQ(printed.err, "Invalid block: its elements are not aligned to " +
                                     std::to_string(alignof(T)) +
                                     " bytes and cannot be read in place\n")
              << where;
        } else {
          ASSERT_EQ(ok, 1) << where << " copy " << copy << ": " << printed.err;
          EXPECT_EQ(printed.err, "") << where;
          EXPECT_EQ(values, expected) << where;
          EXPECT_EQ(inPlace, copy == 0) << where;
        }
      }
      EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), blocksBefore) << where;
    }
  }
}

}  // namespace

TEST(SimpleDataAlignment, InPlaceLinksOffAlignmentAreRefusedCopiesReadAnywhere) {
  checkEveryOffset<unsigned char>("uchar");
  checkEveryOffset<signed char>("schar");
  checkEveryOffset<short>("short");
  checkEveryOffset<unsigned short>("ushort");
  checkEveryOffset<int>("int");
  checkEveryOffset<unsigned int>("uint");
  checkEveryOffset<float>("float");
  checkEveryOffset<double>("double");
}

TEST(SimpleDataAlignment, RefusedLinkKeepsThePreviousBlock) {
  const std::vector<unsigned char> block = shapeBlock<float>(2);
  PlacedBlock aligned(block, 0), odd(block, 3);
  kefSimpleImage<float> image("i");
  // Linked with copy 1, so the image owns a block apart from both placed ones and the pointer
  // check below can show that it was kept.
  ASSERT_EQ(image.linkIntoPointer(aligned.get(), 1), 1);
  unsigned char* held = image.getRawData();
  int ok = 1;
  kefTest::capture([&] { ok = image.linkIntoPointer(odd.get(), 0); });
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(image.getRawData(), held);
  EXPECT_TRUE(image.ownsData());
  EXPECT_EQ(image.getDimensions()[0], 3);
  EXPECT_EQ(image.getData()[11], 12.0f);
}

// Another element type is converted element by element through memcpy, so a
// misaligned short image still becomes a float one.
TEST(SimpleDataAlignment, ConversionReadsAMisalignedBlock) {
  const std::vector<unsigned char> block = shapeBlock<short>(2);
  // Both offsets are odd, so the elements lie off the 2-byte alignment of short.
  for (size_t offset : {1, 3}) {
    PlacedBlock odd(block, offset);
    for (int copy : {0, 1}) {
      kefSimpleImage<float> image("i");
      ASSERT_EQ(image.linkIntoPointer(odd.get(), copy), 1);
      // Ownership is expected even with copy 0: short elements cannot serve as floats in place, so
      // the link makes a new block.
      EXPECT_TRUE(image.ownsData());
      ASSERT_EQ(image.getLength(), 12);
      for (int i = 0; i < 12; i++) EXPECT_EQ(image.getData()[i], i + 1.0f);
    }
  }
}

// Readers that only take values out link in place where they can and copy
// into an owned, aligned block where they cannot.
TEST(SimpleDataAlignment, LinkForReadingCopiesOnlyOffAlignment) {
  const std::vector<unsigned char> block = shapeBlock<double>(1);
  for (size_t offset = 0; offset <= 8; offset++) {
    PlacedBlock placed(block, offset);
    kefSimpleMatrix<double> m("m");
    std::string err;
    int ok = 0;
    err = kefTest::capture([&] { ok = m.linkForReading(placed.get()); }).err;
    ASSERT_EQ(ok, 1) << offset;
    EXPECT_EQ(err, "") << offset;
    const bool aligned = offset % alignof(double) == 0;
    // With 8-byte alignment only offsets 0 and 8 link in place; 1 to 7 give an owned copy with the
    // same values and nothing printed.
    EXPECT_EQ(m.getRawData() == placed.get(), aligned) << offset;
    EXPECT_EQ(m.ownsData() != 0, !aligned) << offset;
    EXPECT_EQ(m.getNumRows(), 2);
    EXPECT_EQ(m.getNumCols(), 3);
    // Row 1, column 2 with three columns is index 1 * 3 + 2 = 5, the last element, which holds 6.
    EXPECT_EQ(m.at(1, 2), 6.0);
  }
  // What the link refuses, it still refuses with its own line.
  const std::vector<unsigned char> shortBlock(block.begin(), block.begin() + 10);
  // With its filler the buffer is 11 bytes, yet the message below must say 10: the size runs from
  // the block's address to the end of the registered buffer.
  PlacedBlock truncated(shortBlock, 1);
  kefSimpleMatrix<double> m("m");
  const kefTest::Output printed = kefTest::capture([&] { EXPECT_EQ(m.linkForReading(truncated.get()), 0); });
  EXPECT_NE(printed.err.find("Invalid block: 10 bytes"), std::string::npos) << printed.err;
}
