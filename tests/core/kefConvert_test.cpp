// Element conversion between all 56 pairs of element types, checked against
// numpy's astype where numpy defines the result, plus the library's own rule
// for values numpy leaves undefined.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "common/kefTestUtil.h"
#include "core/kefConvert.h"
#include "core/kefSimpleVector.h"

namespace {

// Writes values of type In into a vector block, links it into a vector of
// type Out (which converts) and returns the converted values as doubles.
template <class In, class Out>
std::vector<double> convertThroughBlock(const std::vector<double>& values) {
  // Each value must fit In, because it is stored with a plain cast before any library conversion
  // happens; a double outside the range of an integer type has no defined result there.
  kefSimpleVector<In> in("in");
  in.allocate(static_cast<int64_t>(values.size()));
  for (size_t i = 0; i < values.size(); i++) in.getData()[i] = static_cast<In>(values[i]);
  kefSimpleVector<Out> out("out");
  EXPECT_EQ(out.linkIntoPointer(in.getRawData(), 0), 1);
  std::vector<double> result;
  // Double represents every value of the eight element types exactly, so this last cast cannot
  // hide a conversion error.
  for (int64_t i = 0; i < out.getLength(); i++) result.push_back(static_cast<double>(out.getData()[i]));
  return result;
}

// Turns a run-time type code into the template argument Out, with In already fixed. Callers that
// also have a code for In wrap this in a second dispatch, which reaches every pair of types
// without listing them.
template <class In>
std::vector<double> convertByCode(int outCode, const std::vector<double>& values) {
  return kefDataTypes::dispatch(outCode, std::vector<double>(), [&](auto tag) {
    using Out = typename decltype(tag)::type;
    return convertThroughBlock<In, Out>(values);
  });
}

}  // namespace

TEST(ElementConversion, AllPairsAgreeWithNumpyAstype) {
  QV_REQUIRE_PYTHON();
  // The integers are first wrapped into the source type, so 300 becomes 44 as uint8, and the
  // printed sources are the wrapped ones. The floats stay between -127.9 and 127.9, so that, cut
  // to an integer, they fit even int8. Each output line holds both type codes, a count n, n
  // sources and n results.
  const std::string script = R"PY(
import numpy as np
types = {64: np.float64, 16: np.float32, 8: np.int32, 768: np.uint32,
         4: np.int16, 512: np.uint16, 256: np.int8, 2: np.uint8}
ints = [0, 1, -1, 127, 128, -128, -129, 255, 256, 300, -300, 32767, 32768, -32768,
        -32769, 65535, 65536, 2**31 - 1, -2**31, 2**32 - 1, 123456789, -123456789, 2**24 + 1]
floats = [0.0, 0.5, 2.9, 100.25, 127.9, -0.5, -2.9, -100.75, -127.9, 1e-3]
for inc, it in types.items():
    floating = np.issubdtype(it, np.floating)
    src = np.array(floats, dtype=it) if floating else np.array(ints, dtype=np.int64).astype(it)
    for outc, ot in types.items():
        if inc == outc:
            continue
        s = src
        # numpy leaves negative floats into unsigned types undefined
        if floating and np.issubdtype(ot, np.unsignedinteger):
            s = s[s >= 0]
        out = s.astype(ot)
        print(inc, outc, len(s), *[repr(x) for x in s.tolist()], *[repr(x) for x in out.tolist()])
)PY";
  std::istringstream lines(kefTest::runPython(script));
  std::string line;
  // Counts the lines compared. Eight types with seven targets each give 56; without this total an
  // empty script output would pass unnoticed.
  int pairs = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    int inCode, outCode, n;
    in >> inCode >> outCode >> n;
    std::vector<double> src(n), expected(n);
    // The sources come from the script rather than a second list here, so both sides convert the
    // same values even where the script dropped negative ones.
    for (auto& v : src) in >> v;
    for (auto& v : expected) in >> v;
    std::vector<double> got = kefDataTypes::dispatch(inCode, std::vector<double>(), [&](auto tag) {
      using In = typename decltype(tag)::type;
      return convertByCode<In>(outCode, src);
    });
    // Must stop the test on a mismatch, since the loop below indexes both vectors up to n.
    ASSERT_EQ(got.size(), expected.size()) << inCode << " -> " << outCode;
    for (int i = 0; i < n; i++)
      EXPECT_EQ(got[i], expected[i]) << inCode << " -> " << outCode << " of " << src[i];
    pairs++;
  }
  EXPECT_EQ(pairs, 56);
}

// Integers going into a narrower integer type keep their low bits: 300 - 256 = 44, -129 + 256 =
// 127, 200 - 256 = -56. Floats are cut toward zero, so -2.9 gives -2. Float has 24 significant
// bits, so 16777217 becomes 16777216. Out-of-range floats do not wrap like integers but stop at
// the limit: 300.7 gives 255 as unsigned char.
TEST(ElementConversion, ExamplesAndValuesOutsideTheTarget) {
  struct Case {
    int inCode, outCode;
    double in, out;
  };
  const Case cases[] = {
      {4, 768, -1, 4294967295.0},      {512, 4, 65535, -1},      {8, 2, 300, 44},
      {8, 256, -129, 127},             {2, 256, 200, -56},       {256, 512, -1, 65535},
      {16, 2, 2.9f, 2},                {16, 4, -2.9f, -2},       {64, 8, -0.5, 0},
      {768, 16, 4294967295.0, 4294967296.0}, {8, 16, 16777217, 16777216},
      {64, 16, 1e40, INFINITY},
      // Beyond numpy: out-of-range floats saturate to the nearest limit;
      // NaN gives 0.
      {64, 2, -2.9, 0},                {64, 2, 300.7, 255},      {64, 8, 3e9, 2147483647},
      {64, 8, 1e30, 2147483647},       {64, 768, -1e30, 0},      {16, 4, NAN, 0},
      {64, 2, -INFINITY, 0},           {64, 256, INFINITY, 127},
  };
  for (const Case& c : cases) {
    std::vector<double> got = kefDataTypes::dispatch(c.inCode, std::vector<double>(), [&](auto tag) {
      using In = typename decltype(tag)::type;
      return convertByCode<In>(c.outCode, {c.in});
    });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.out) << c.inCode << " -> " << c.outCode << " of " << c.in;
  }
}

// Every float-to-integer store saturates: the limits and one beyond them,
// 2^31 (a single-precision sum near the int32 maximum), infinities and NaN,
// from double and (where exact) from float, into all eight types, through
// the store itself and through a converting link.
TEST(ElementConversion, FloatsSaturateIntoEveryType) {
  // 2^31 is the first value above the int32 maximum and is exact in both float and double, so it
  // tests the limit without any rounding of its own.
  const double inf = INFINITY, nan = NAN, two31 = 2147483648.0;
  // Out codes in this order: double, float, int, unsigned int, short,
  // unsigned short, signed char, unsigned char.
  const int codes[8] = {64, 16, 8, 768, 4, 512, 256, 2};
  // out[k] is the result expected for codes[k], so the two arrays must keep the same order.
  struct Row {
    double in;
    double out[8];
  } rows[] = {
      {nan, {nan, nan, 0, 0, 0, 0, 0, 0}},
      {inf, {inf, inf, 2147483647, 4294967295, 32767, 65535, 127, 255}},
      {-inf, {-inf, -inf, -2147483648.0, 0, -32768, 0, -128, 0}},
      {two31, {two31, two31, 2147483647, two31, 32767, 65535, 127, 255}},
      {-two31, {-two31, -two31, -two31, 0, -32768, 0, -128, 0}},
      {2147483647, {2147483647, two31, 2147483647, 2147483647, 32767, 65535, 127, 255}},
      {-2147483649.0, {-2147483649.0, -two31, -two31, 0, -32768, 0, -128, 0}},
      {4294967295, {4294967295, 4294967296.0, 2147483647, 4294967295, 32767, 65535, 127, 255}},
      {4294967296.0, {4294967296.0, 4294967296.0, 2147483647, 4294967295, 32767, 65535, 127, 255}},
      {32767.5, {32767.5, 32767.5, 32767, 32767, 32767, 32767, 127, 255}},
      {32768, {32768, 32768, 32768, 32768, 32767, 32768, 127, 255}},
      {-32768.5, {-32768.5, -32768.5, -32768, 0, -32768, 0, -128, 0}},
      {-32769, {-32769, -32769, -32769, 0, -32768, 0, -128, 0}},
      {65535, {65535, 65535, 65535, 65535, 32767, 65535, 127, 255}},
      {65536, {65536, 65536, 65536, 65536, 32767, 65535, 127, 255}},
      {127.5, {127.5, 127.5, 127, 127, 127, 127, 127, 127}},
      {128, {128, 128, 128, 128, 128, 128, 127, 128}},
      {-128.75, {-128.75, -128.75, -128, 0, -128, 0, -128, 0}},
      {-129, {-129, -129, -129, 0, -129, 0, -128, 0}},
      {255.75, {255.75, 255.75, 255, 255, 255, 255, 127, 255}},
      {256, {256, 256, 256, 256, 256, 256, 127, 255}},
      {-1.5, {-1.5, -1.5, -1, 0, -1, 0, -1, 0}},
      {-0.5, {-0.5, -0.5, 0, 0, 0, 0, 0, 0}},
      {1e300, {1e300, inf, 2147483647, 4294967295, 32767, 65535, 127, 255}},
  };
  // NaN differs from itself, so plain equality would fail the rows where NaN is the expected
  // result.
  auto same = [](double a, double b) { return a == b || (a != a && b != b); };
  for (const Row& r : rows) {
    for (int k = 0; k < 8; k++) {
      const double got = kefDataTypes::dispatch(codes[k], 0.0, [&](auto tag) {
        using Out = typename decltype(tag)::type;
        return static_cast<double>(kefConvert::value<Out>(r.in));
      });
      EXPECT_TRUE(same(got, r.out[k])) << r.in << " -> " << codes[k] << ": " << got;
      // The same value again through a linked block, which must agree with the direct store above.
      const std::vector<double> linked = convertByCode<double>(codes[k], {r.in});
      EXPECT_TRUE(linked.size() == 1 && same(linked[0], r.out[k])) << r.in << " -> " << codes[k] << " linked";
      // From float only where the value is one; a float keeps its own
      // rounding into float and double.
      const float f = static_cast<float>(r.in);
      // The row's results hold for the double value. 2147483647 becomes 2147483648 as a float, and
      // unsigned int would then store that instead of the 2147483647 in the row, so such values
      // are skipped. Values like 32767.5 survive the cast and are checked.
      if (!same(static_cast<double>(f), r.in) || k < 2) continue;
      const double fromFloat = kefDataTypes::dispatch(codes[k], 0.0, [&](auto tag) {
        using Out = typename decltype(tag)::type;
        return static_cast<double>(kefConvert::value<Out>(f));
      });
      EXPECT_TRUE(same(fromFloat, r.out[k])) << r.in << "f -> " << codes[k] << ": " << fromFloat;
      // The cast to float inside the helper changes nothing here, because inexact values were
      // skipped above.
      const std::vector<double> linkedFloat = convertByCode<float>(codes[k], {r.in});
      EXPECT_TRUE(linkedFloat.size() == 1 && same(linkedFloat[0], r.out[k])) << r.in << "f -> " << codes[k] << " linked";
    }
  }
}

// The rounded stores (interpolated values) round half away from zero and
// then saturate the same way.
TEST(ElementConversion, RoundedStoresSaturate) {
  // Rounding comes before the limit check. 2147483647.6 becomes 2147483648, which is one too many
  // for int but fits unsigned int; -128.6 becomes -129, which int keeps and signed char raises to
  // -128.
  struct Case {
    double in;
    double asInt, asUint, asChar, asUchar;
  } cases[] = {
      {2147483647.4, 2147483647, 2147483647, 127, 255}, {2147483647.6, 2147483647, 2147483648.0, 127, 255},
      {-2147483648.6, -2147483648.0, 0, -128, 0},         {254.5, 255, 255, 127, 255},
      {255.4, 255, 255, 127, 255},                        {-0.4, 0, 0, 0, 0},
      {-0.6, -1, 0, -1, 0},                               {-128.6, -129, 0, -128, 0},
      {INFINITY, 2147483647, 4294967295, 127, 255},       {NAN, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kefConvert::rounded<int32_t>(c.in), c.asInt) << c.in;
    EXPECT_EQ(kefConvert::rounded<uint32_t>(c.in), c.asUint) << c.in;
    EXPECT_EQ(kefConvert::rounded<signed char>(c.in), c.asChar) << c.in;
    EXPECT_EQ(kefConvert::rounded<unsigned char>(c.in), c.asUchar) << c.in;
  }
}

// Checks the head and the size of a converted block. The count of elements is the source bytes
// divided by the source size, rounded down, so an incomplete last element is dropped: 7 / 4 = 1
// int, which becomes one 4-byte float.
TEST(ElementConversion, BlockLayoutOfConvertedData) {
  // 10 bytes of short data: 5 float elements; 7 bytes of int: one element.
  struct Case {
    int inCode;
    int32_t inBytes;
    int64_t expectBytes;
  };
  for (const Case c : {Case{4, 10, 20}, Case{8, 7, 4}, Case{8, 0, 0}}) {
    std::vector<unsigned char> block(16 + 16, 0);
    kefBlock::writeHeader(block.data(), {20001, c.inCode, 0, c.inBytes});
    // In and out parameter, in bytes and not elements: the source size on entry, the converted
    // size on return.
    int64_t length = c.inBytes;
    kefObject owner("owner");
    unsigned char* out = kefSimpleDataUtil::cast_raw_data<float>(block.data(), length, "x:raw", &owner);
    // An empty source still gives a block, with a head and no data, so null is not the sign of
    // zero length.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(length, c.expectBytes);
    // The registered size includes the 16-byte head, while length and the head's own dataBytes
    // count the data alone.
    EXPECT_EQ(kefMemoryManagement::registeredSize(out), 16 + c.expectBytes);
    kefBlock::Header h = kefBlock::readHeader(out);
    EXPECT_EQ(h.magic, 20001);
    EXPECT_EQ(h.typeCode, 16);
    EXPECT_EQ(h.dataBytes, c.expectBytes);
    // The conversion allocated this block and the test holds the pointer, so it has to release it
    // in each round.
    kefMemoryManagement::release_memory(out, "test");
  }
  // Length 0 on entry reads the stored count: 12 int bytes become 24 double bytes.
  std::vector<unsigned char> block(16 + 12, 0);
  kefBlock::writeHeader(block.data(), {20001, 8, 0, 12});
  int64_t length = 0;
  unsigned char* out = kefSimpleDataUtil::cast_raw_data<double>(block.data(), length, "x:raw", nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(length, 24);
  kefMemoryManagement::release_memory(out, "test");
}

// Shows the two ways no new block is made. Code 16 is float already, so the input pointer itself
// comes back and must not be released as a separate block; the other codes name no element type
// and give null. In both cases length keeps its value of 8.
TEST(ElementConversion, SameOrUnknownTypeAllocatesNothing) {
  std::vector<unsigned char> block(16 + 8, 0);
  // Taken before the calls, so a block allocated and then left behind on a refused code would show
  // in the final count.
  const int64_t before = kefMemoryManagement::numberOfBlocks();
  for (int code : {0, 1, 3, 32, 128, 1024, 16}) {
    kefBlock::writeHeader(block.data(), {20001, code, 0, 8});
    int64_t length = 8;
    unsigned char* out = kefSimpleDataUtil::cast_raw_data<float>(block.data(), length, "x:raw", nullptr);
    EXPECT_EQ(out, code == 16 ? block.data() : nullptr) << code;
    EXPECT_EQ(length, 8);
  }
  EXPECT_EQ(kefMemoryManagement::numberOfBlocks(), before);
}

TEST(ElementConversion, LargeMemoryModeMarksEveryConvertedBlock) {
  std::vector<unsigned char> block(16 + 8, 0);
  kefBlock::writeHeader(block.data(), {20001, 4, 0, 8});
  kefMemoryManagement::setLargeMemoryMode(1);
  int64_t length = 8;
  unsigned char* out = kefSimpleDataUtil::cast_raw_data<double>(block.data(), length, "x:raw", nullptr);
  // The mode is global, so it is switched off before the first assertion; a failing ASSERT returns
  // from the test and would leave it on for later ones.
  kefMemoryManagement::setLargeMemoryMode(0);
  ASSERT_NE(out, nullptr);
  // Offset 12 is the data size in the head. In this mode it holds a negative mark rather than the
  // 32 bytes, so the real size has to be taken from length: 8 bytes of short are 4 elements, and 4
  // doubles take 32 bytes.
  EXPECT_EQ(kefBlock::readInt(out, 12), -8);
  EXPECT_EQ(length, 32);
  kefMemoryManagement::release_memory(out, "test");
}
