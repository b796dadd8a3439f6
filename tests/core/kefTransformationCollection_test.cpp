// The transformation collection, the data object factory, and the hostile
// nested blocks every reader must refuse without reading past its memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "common/kefTestUtil.h"
#include "core/kefComboTransformation.h"
#include "core/kefDataObjectFactory.h"
#include "core/kefGridTransformation.h"
#include "core/kefMatrixTransformation.h"
#include "core/kefSimpleMatrix.h"
#include "core/kefTransformationCollection.h"
#include "kefTransformTestBlocks.h"

using kefTest::Bytes;
using kefTest::RegisteredBlock;

namespace {

// Maps x to s * x + tx and scales y and z by s. Scaling and shift do not commute, which lets the
// order tests tell which item acted first.
std::shared_ptr<kefMatrixTransformation> scaling(float s, float tx) {
  auto t = std::make_shared<kefMatrixTransformation>("m");
  float m[4][4];
  kefMatrixTransformation::inPlaceIdentity(m);
  m[0][0] = m[1][1] = m[2][2] = s;
  m[0][3] = tx;
  t->setMatrix(m);
  return t;
}

// Two control points with three components each make the 6 floats filled here. Its serialized
// block is 80 bytes: 16 leading, 40 of header and 24 of data.
std::shared_ptr<kefGridTransformation> smallGrid(float value) {
  auto g = std::make_shared<kefGridTransformation>("g");
  const int dims[3] = {2, 1, 1};
  const float one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
  g->initializeGrid(dims, one, zero, 1);
  for (int i = 0; i < 6; i++) g->getData()[i] = value;
  return g;
}

// Serializes under capture, so whatever the object prints on the way stays out of the test output.
template <class T>
std::vector<unsigned char> quietBlock(T& t) {
  std::vector<unsigned char> b;
  kefTest::capture([&] { b = kefTest::serialized(t); });
  return b;
}

std::vector<unsigned char> matrixBlock() {
  kefMatrixTransformation m("m");
  return kefTest::serialized(m);
}

// The temporary grid lives until the end of the full expression, long enough for serialized() to
// copy its bytes out.
std::vector<unsigned char> gridBlock() { return kefTest::serialized(*smallGrid(1)); }

// The 20 bytes in front of a collection's items: four leading words, then the item count as its
// 4-byte header. Neither number is checked against what follows, so tests can state false ones.
std::vector<unsigned char> collectionHead(int32_t n, int32_t dataBytes) {
  return Bytes().i32(20006).i32(16).i32(4).i32(dataBytes).i32(n).b;
}

std::vector<unsigned char> comboHead(int32_t g, int32_t dataBytes) {
  return Bytes().i32(20005).i32(16).i32(4).i32(dataBytes).i32(g).b;
}

// A collection of the given item blocks, its head stating their size (and
// their number, unless another count is given).
std::vector<unsigned char> collectionOf(const std::vector<std::vector<unsigned char>>& items,
                                        long long n = LLONG_MIN) {
  // The body is joined first because the head has to state its size. LLONG_MIN means that no count
  // was given; being outside the int32 range, it leaves even INT32_MIN free to be passed as a
  // hostile count.
  Bytes body;
  for (auto& i : items) body.raw(i);
  return Bytes()
      .raw(collectionHead(n == LLONG_MIN ? int32_t(items.size()) : int32_t(n), int32_t(body.b.size())))
      .raw(body.b)
      .b;
}

}  // namespace

TEST(TransformationCollection, EmptyCollectionIsTwentyBytesAndTheIdentity) {
  kefTransformationCollection c("c");
  EXPECT_EQ(c.isLinear(), 0);
  EXPECT_EQ(c.getTransformation(0), nullptr);
  auto b = kefTest::serialized(c);
  EXPECT_EQ(b, collectionHead(0, 0));
  RegisteredBlock rb(b);
  kefTransformationCollection back("back");
  // An item is put in beforehand so that reading an empty block has to remove it, not merely add
  // nothing.
  back.addTransformation(scaling(3, 0));
  ASSERT_EQ(back.deSerialize(rb.get()), 1);
  EXPECT_EQ(back.getNumberOfTransformations(), 0);
  const float p[3] = {1, -2, 3};
  float q[3];
  back.transformPoint(p, q);
  for (int i = 0; i < 3; i++) EXPECT_EQ(q[i], p[i]);
}

TEST(TransformationCollection, ItemsActInTheOrderTheyWereAdded) {
  kefTransformationCollection c("c");
  c.addTransformation(scaling(1, 1));
  c.addTransformation(scaling(2, 0));
  // Shift then scale takes x from 1 to 2 to 4; scale then shift takes it from 1 to 2 to 3. The y
  // value is 2 either way, since the shift acts on x alone.
  const float p[3] = {1, 1, 1};
  float q[3];
  c.transformPoint(p, q);
  EXPECT_EQ(q[0], 4.0f);
  EXPECT_EQ(q[1], 2.0f);
  kefTransformationCollection d("d");
  d.addTransformation(scaling(2, 0));
  d.addTransformation(scaling(1, 1));
  d.transformPoint(p, q);
  EXPECT_EQ(q[0], 3.0f);
  EXPECT_EQ(q[2], 2.0f);
  // Identity is reached by dropping the items, not by resetting each of them.
  c.identity();
  EXPECT_EQ(c.getNumberOfTransformations(), 0);
}

TEST(TransformationCollection, GetTransformationClampsTheIndex) {
  kefTransformationCollection c("c");
  auto a = scaling(1, 0), b = scaling(2, 0), z = scaling(3, 0);
  c.addTransformation(a);
  c.addTransformation(b);
  c.addTransformation(z);
  // An index below 0 gives the first item and one past the end gives the last; the pointers
  // compare equal, so the shared item itself is returned. Only an empty collection gives null.
  EXPECT_EQ(c.getTransformation(-3), a);
  EXPECT_EQ(c.getTransformation(1), b);
  EXPECT_EQ(c.getTransformation(99), z);
}

TEST(TransformationCollection, OneMatrixIs108BytesAndRoundTrips) {
  kefTransformationCollection c("c");
  c.addTransformation(scaling(2, 5));
  auto b = kefTest::serialized(c);
  // 20 bytes of head and one 88-byte matrix block (16 leading, 8 of header, 16 floats); the 88 is
  // also the data size in the head.
  ASSERT_EQ(b.size(), 108u);
  const int32_t head[5] = {20006, 16, 4, 88, 1};
  for (int i = 0; i < 5; i++) EXPECT_EQ(kefTest::intAt(b, 4 * i), head[i]);
  EXPECT_EQ(kefTest::intAt(b, 20), 20002);
  RegisteredBlock rb(b);
  kefTransformationCollection back("back");
  ASSERT_EQ(back.deSerialize(rb.get()), 1);
  ASSERT_EQ(back.getNumberOfTransformations(), 1);
  // The item was named "m", but names are not part of the block, so the reader makes one up,
  // counting from 1.
  EXPECT_EQ(back.getTransformation(0)->getName(), "transformation_1");
  // Writing the rebuilt collection again must give the same bytes, which covers every stored field
  // without listing them.
  EXPECT_EQ(kefTest::serialized(back), b);
}

TEST(TransformationCollection, MixedAndNestedItemsRoundTrip) {
  auto inner = std::make_shared<kefTransformationCollection>("inner");
  inner->addTransformation(smallGrid(0.5f));
  auto combo = std::make_shared<kefComboTransformation>("combo");
  combo->addTransformation(smallGrid(-1));
  kefTransformationCollection c("c");
  c.addTransformation(scaling(2, 1));
  c.addTransformation(smallGrid(0.25f));
  c.addTransformation(combo);
  c.addTransformation(inner);
  auto b = quietBlock(c);
  // Head, matrix and grid, then the combo as its own 20-byte head with a linear matrix and one
  // grid, then the inner collection as a head with one grid: 20 + 88 + 80 + 188 + 100 = 476.
  ASSERT_EQ(int64_t(b.size()), 20 + 88 + 80 + (20 + 88 + 80) + (20 + 80));
  RegisteredBlock rb(b);
  std::shared_ptr<kefAbstractTransformation> back;
  kefTest::capture([&] { back = kefDataObjectFactory::deserializeTransformation(rb.get(), "x"); });
  ASSERT_TRUE(back);
  auto* rebuilt = dynamic_cast<kefTransformationCollection*>(back.get());
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->getNumberOfTransformations(), 4);
  EXPECT_EQ(rebuilt->getTransformation(2)->isLinear(), -1);
  EXPECT_EQ(rebuilt->getTransformation(3)->getClassName(), "kefTransformationCollection");
  EXPECT_EQ(quietBlock(*rebuilt), b);
  // Both collections hold the same stored floats and apply them in the same order, so the results
  // are compared exactly.
  const float p[3] = {1, 2, 3};
  float q1[3], q2[3];
  c.transformPoint(p, q1);
  back->transformPoint(p, q2);
  for (int i = 0; i < 3; i++) EXPECT_EQ(q1[i], q2[i]);
}

TEST(TransformationCollection, HeadChecks) {
  auto b = collectionOf({matrixBlock()});
  auto h8 = b;
  // Sets the low byte of the header size, turning 4 into 8. The rest of the block stays valid, so
  // this field alone causes the refusal.
  h8[8] = 8;
  RegisteredBlock r8(h8);
  kefTransformationCollection c("c");
  // The collection holds one item before the refused read, and the count below shows that it is
  // kept.
  c.addTransformation(scaling(2, 0));
  int r = -1;
  auto o = kefTest::capture([&] { r = c.deSerialize(r8.get()); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(o.err,
            "Bad Magic Type  or bad header size. Can not deserialize pointer as kefTransformationCollection \n");
  EXPECT_EQ(c.getNumberOfTransformations(), 1);
  // The data-type code is not examined.
  auto t64 = b;
  t64[4] = 64;
  RegisteredBlock r64(t64);
  EXPECT_EQ(c.deSerialize(r64.get()), 1);
}

TEST(DataObjectFactory, ChoosesTheKindByMagicAndTypeCode) {
  auto matrix = matrixBlock();
  RegisteredBlock rm(matrix);
  auto t = kefDataObjectFactory::deserializeTransformation(rm.get(), "name");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->getClassName(), "kefMatrixTransformation");
  EXPECT_EQ(t->getName(), "name");
  // The same matrix block becomes a transformation through one entry point and a plain float
  // matrix through the other, so the caller's choice of function settles what a matrix block
  // means.
  auto o = kefDataObjectFactory::deserializeObject(rm.get(), "obj");
  ASSERT_TRUE(o);
  auto* m = dynamic_cast<kefSimpleMatrix<float>*>(o.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getNumRows(), 4);
  EXPECT_NE(m->getRawData(), rm.get());  // a copy: the host may free its block

  auto grid = gridBlock();
  RegisteredBlock rg(grid);
  // A grid block has no such second reading: the general entry point returns the grid
  // transformation as well.
  auto g = kefDataObjectFactory::deserializeObject(rg.get(), "whatever");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->getClassName(), "kefGridTransformation");

  auto d = kefDataObjectFactory::deserializeTransformationTemplate<kefGridTransformation>(rg.get(), "g");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->getNumberOfControlPoints(), 2);

  kefSimpleImage<short> image("img");
  int dims[5] = {2, 2, 1, 1, 1};
  float spc[5] = {1, 1, 1, 1, 1};
  image.allocate(dims, spc);
  auto ib = kefTest::serialized(image);
  RegisteredBlock ri(ib);
  auto io = kefDataObjectFactory::deserializeObject(ri.get(), "img");
  ASSERT_TRUE(io);
  // The type word 4 in the block selects the short image; the caller never states the element
  // type.
  EXPECT_NE(dynamic_cast<kefSimpleImage<short>*>(io.get()), nullptr);
}

TEST(DataObjectFactory, RefusedBlocksGiveEmptyPointers) {
  kefSimpleImage<float> image("img");
  int dims[5] = {2, 2, 1, 1, 1};
  float spc[5] = {1, 1, 1, 1, 1};
  image.allocate(dims, spc);
  auto ib = kefTest::serialized(image);
  RegisteredBlock ri(ib);
  std::shared_ptr<kefAbstractTransformation> t;
  // An image block is well formed but is no transformation, so this entry point refuses what
  // deserializeObject would accept.
  auto o = kefTest::capture([&] { t = kefDataObjectFactory::deserializeTransformation(ri.get(), "t"); });
  EXPECT_FALSE(t);
  EXPECT_NE(o.err.find("Invalid magic code "), std::string::npos) << o.err;

  // Matrix magic with a type code that is none of the eight.
  auto odd = matrixBlock();
  odd[4] = 32;
  RegisteredBlock ro(odd);
  std::shared_ptr<kefDataObject> obj;
  kefTest::capture([&] { obj = kefDataObjectFactory::deserializeObject(ro.get(), "o"); });
  EXPECT_FALSE(obj);

  auto grid64 = gridBlock();
  // For a grid the type word does matter: 64 is refused, while a collection head with the same
  // code is read.
  grid64[4] = 64;
  RegisteredBlock rg(grid64);
  kefTest::capture([&] { t = kefDataObjectFactory::deserializeTransformation(rg.get(), "t"); });
  EXPECT_FALSE(t);

  kefTest::capture([&] { t = kefDataObjectFactory::deserializeTransformation(nullptr, "t"); });
  EXPECT_FALSE(t);
  kefTest::capture([&] { obj = kefDataObjectFactory::deserializeObject(nullptr, "o"); });
  EXPECT_FALSE(obj);
}

// Nested blocks a host might send, all of which must be refused with a line
// on standard error, reading nothing beyond the registered block (the
// sanitizer build checks that).
TEST(HostileNestedBlocks, AreRefusedCleanly) {
  // The valid blocks that the cases below damage. In the combo block the linear matrix starts at
  // byte 20 and the grid at 20 + 88 = 108.
  const auto matrix = matrixBlock();
  const auto grid = gridBlock();
  kefComboTransformation comboObject("combo");
  comboObject.addTransformation(smallGrid(1));
  const auto combo = quietBlock(comboObject);

  // Takes the block by value, so the original stays intact for the next case. The 4 bytes at `at`
  // must lie inside it, as nothing here checks that.
  auto with = [](std::vector<unsigned char> b, size_t at, int32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  auto cut = [](std::vector<unsigned char> b, size_t n) {
    b.resize(n);
    return b;
  };
  // Every level a collection of one item that claims the rest of the block.
  auto selfNested = [](int levels) {
    Bytes b;
    // Each head states the bytes of all heads after it. With two levels the sizes are 40, 20 and
    // 0, so every level is consistent and depth is the only thing wrong. The closing empty
    // collection adds one level: selfNested(16) is 17 deep.
    for (int i = 0; i < levels; i++) b.raw(collectionHead(1, 20 * (levels - i)));
    b.raw(collectionHead(0, 0));
    return b.b;
  };

  // In each block, offset 12 is the data size and 16 the first header word, which is the count in
  // a collection or combo and the rows in a matrix. Some cases change two fields so that they
  // agree: a grid of 3 points needs 3 * 3 * 4 = 36 bytes, so it is consistent in itself and
  // overruns only the collection around it. Likewise the zero-size grid states zero data bytes,
  // leaving the empty dimension as the reason to refuse.
  struct Case {
    const char* what;
    std::vector<unsigned char> block;
  } cases[] = {
      {"collection count 2^31 - 1", collectionOf({matrix}, INT32_MAX)},
      {"collection count -2^31", collectionOf({matrix}, INT32_MIN)},
      {"collection count one too many", collectionOf({matrix}, 2)},
      {"combo grid count 2^31 - 1", with(combo, 16, INT32_MAX)},
      {"combo grid count -2^31", with(combo, 16, INT32_MIN)},
      {"combo grid count one too many", with(combo, 16, 2)},
      {"collection claims more than it has", with(collectionOf({matrix}), 12, 88 + 4)},
      {"collection claims 2^31 - 1 bytes", with(collectionOf({matrix}), 12, INT32_MAX)},
      {"collection of negative size", with(collectionOf({matrix}), 12, -4)},
      {"item matrix runs past the collection", collectionOf({with(matrix, 12, 68)})},
      {"item matrix rows past the end", collectionOf({with(with(matrix, 12, -4), 16, 1 << 20)})},
      {"item grid runs past the collection", collectionOf({with(with(grid, 12, 36), 20, 3)})},
      {"item grid truncated", collectionOf({cut(grid, 60)})},
      {"item combo runs past the collection", collectionOf({with(combo, 12, 1000)})},
      {"item collection runs past the outer one", collectionOf({with(collectionOf({matrix}), 12, 200)})},
      {"item header cut short", collectionOf({cut(matrix, 10)})},
      {"self-nesting, 40 levels", selfNested(40)},
      {"nested 17 deep", selfNested(16)},
      {"refused piece: combo grid of type 64", with(combo, 108 + 4, 64)},
      {"refused piece: combo grid of zero size", with(with(combo, 108 + 20, 0), 108 + 12, 0)},
      {"refused piece: combo linear part 3x3", with(with(combo, 20 + 16, 3), 20 + 20, 3)},
      {"refused piece: combo linear part not a matrix", with(combo, 20, 20001)},
      {"combo whose pieces run past it", with(combo, 12, 100)},
      {"combo cut after its linear part", with(cut(combo, 108), 12, 88)},
      {"collection holding a combo with a refused piece", collectionOf({with(combo, 108 + 4, 64)})},
      {"collection with a refused second item", collectionOf({matrix, with(grid, 0, 1)})},
      {"block shorter than a header", cut(collectionOf({matrix}), 12)},
      {"collection cut short", cut(collectionOf({matrix}), 60)},
  };
  for (auto& c : cases) {
    RegisteredBlock rb(c.block);
    std::shared_ptr<kefAbstractTransformation> t;
    auto o = kefTest::capture([&] { t = kefDataObjectFactory::deserializeTransformation(rb.get(), "t"); });
    EXPECT_FALSE(t) << c.what;
    // A refusal has to say something, yet stay short: the limit of three lines would be broken if
    // each of the 40 nested levels added its own.
    EXPECT_FALSE(o.err.empty()) << c.what;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n') <= 3, true) << c.what << ": " << o.err;
  }
  // Sixteen levels of collections are still read.
  RegisteredBlock deep(selfNested(15));
  EXPECT_TRUE(kefDataObjectFactory::deserializeTransformation(deep.get(), "t"));
}

// Without the registry only the outer header bounds the items; a consistent
// outer header is enough to keep every reader inside the buffer.
TEST(HostileNestedBlocks, UnregisteredBlocksAreBoundedByTheirOwnHeader) {
  const auto matrix = matrixBlock();
  auto lying = matrix;
  // The inner matrix claims 1048576 data bytes but has 64, while the outer head states the true
  // size of its body. The reader can therefore catch the claim from the outer head alone.
  int32_t d = 1 << 20;
  std::memcpy(lying.data() + 12, &d, 4);
  for (auto block : {collectionOf({lying}), collectionOf({matrix}, INT32_MAX)}) {
    std::shared_ptr<kefAbstractTransformation> t;
    // The vector's memory was never registered, so no allocation size can be looked up for it.
    kefTest::capture([&] { t = kefDataObjectFactory::deserializeTransformation(block.data(), "t"); });
    EXPECT_FALSE(t);
  }
  // Two honest items in unregistered memory are read, so the refusals above come from the false
  // numbers and not from the missing registration.
  auto good = collectionOf({matrix, matrix});
  EXPECT_TRUE(kefDataObjectFactory::deserializeTransformation(good.data(), "t"));
}
