/*
 * Checks how a JSON text becomes a table of keys with lists of texts, and how typed getters and
 * setters convert to and from those texts. Most tests parse a literal through the parse() helper,
 * which gathers result, error output and key count, and then query the same list. Each test builds
 * its own lists; the one state outside them is the static queriedKeys pointer, which its test sets
 * and clears again. The expectations describe a lenient reader: bare words are accepted, nested
 * containers are walked as further pairs, and a failed parse leaves an empty list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "common/kefTestUtil.h"
#include "support/kefJSONParameterList.h"

namespace {

// Builds {"k0":0,"k1":1,...}. Each pair costs two tokens and the object one, so 63 pairs make 127
// tokens and 64 make 129; the table below uses these two to straddle the parser's limit.
std::string pairs(int count) {
  std::string text = "{";
  for (int i = 0; i < count; i++) text += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// The key count is taken after the parse, so a failed case also shows what is left in the list.
struct Parsed {
  int result;
  std::string err;
  int keys;
};

// The list stays with the caller, so several texts can be parsed into one list in turn. The text
// may be null.
Parsed parse(kefJSONParameterList& list, const char* text) {
  Parsed p{0, "", 0};
  p.err = kefTest::capture([&] { p.result = list.parseJSONString(text); }).err;
  p.keys = list.getNumberOfParameters();
  return p;
}

}  // namespace

TEST(JSONParameterList, ParseResultsAndMessages) {
  struct Case { std::string text; int result; const char* err; int keys; };
  // The number after "Object Expected" is the count of tokens found: 3 for [1,2], the array and
  // its two items. In the other message, -3 goes with texts that end too early, -2 with a wrong
  // character or bracket and -1 with too many tokens.
  const Case cases[] = {
      {"", 0, "Object Expected: 0\n", 0},
      {"   \n\t ", 0, "Object Expected: 0\n", 0},
      {"{}", 1, "", 0},
      {"[1,2]", 0, "Object Expected: 3\n", 0},
      {"\"text\"", 0, "Object Expected: 1\n", 0},
      {"42", 0, "Object Expected: 1\n", 0},
      {"{\"a\":1", 0, "Failed to parse JSON: -3\n", 0},
      {"{\"a\":\"open", 0, "Failed to parse JSON: -3\n", 0},
      {"{\"a\":[1,2}", 0, "Failed to parse JSON: -2\n", 0},
      {"{\"a\":\"bad\\q\"}", 0, "Failed to parse JSON: -2\n", 0},
      {"{\"a\":\x01}", 0, "Failed to parse JSON: -2\n", 0},
      {"{\"a\":\xc3\xa9}", 0, "Failed to parse JSON: -2\n", 0},
      {pairs(63), 1, "", 63},
      {pairs(64), 0, "Failed to parse JSON: -1\n", 0},
      {"{a:1, b : two}", 1, "", 2},
  };
  for (const Case& c : cases) {
    // A new list per case, so a key count of 0 cannot hide behind keys of an earlier text.
    kefJSONParameterList list("jsonplist");
    Parsed p = parse(list, c.text.c_str());
    EXPECT_EQ(p.result, c.result) << c.text;
    EXPECT_EQ(p.err, c.err) << c.text;
    EXPECT_EQ(p.keys, c.keys) << c.text;
  }
}

// A parse replaces the content and never merges: a broken text leaves 0 keys, and after {"c":3}
// the earlier "a" has no components any more.
TEST(JSONParameterList, FailedParseEmptiesAnEarlierList) {
  kefJSONParameterList list("jsonplist");
  ASSERT_EQ(parse(list, "{\"a\":1,\"b\":2}").keys, 2);
  EXPECT_EQ(parse(list, "{\"a\":").keys, 0);
  ASSERT_EQ(parse(list, "{\"a\":1,\"b\":2}").keys, 2);
  Parsed again = parse(list, "{\"c\":3}");
  EXPECT_EQ(again.keys, 1);
  EXPECT_EQ(list.getNumComponents("a"), 0);
}

TEST(JSONParameterList, NullTextFailsWithALine) {
  kefJSONParameterList list("jsonplist");
  Parsed p = parse(list, nullptr);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.keys, 0);
  // Only the number of lines is fixed here, not the wording.
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
}

TEST(JSONParameterList, ValuesStayTheirTexts) {
  kefJSONParameterList list("jsonplist");
  // Read through the C++ escapes, the second value is a\"b between its quotes. It is stored as
  // these four characters, since escapes are not resolved.
  ASSERT_EQ(parse(list,
                  "{\"num\":1.50, \"esc\":\"a\\\"b\", \"word\":null, bare:yes, \"dup\":1, "
                  "\"dup\":[4,5], \"empty\":[], \"arr\":[1, \"x\", 2.5]}")
                .result,
            1);
  EXPECT_EQ(list.getValue("num", "-"), "1.50");
  EXPECT_EQ(list.getValue("esc", "-"), "a\\\"b");  // backslash kept
  EXPECT_EQ(list.getValue("word", "-"), "null");
  EXPECT_EQ(list.getValue("bare", "-"), "yes");
  EXPECT_EQ(list.getNumComponents("dup"), 2);  // the later list wins
  // The arguments are key, default and index: index 1 of [4,5] is 5.
  EXPECT_EQ(list.getIntValue("dup", -1, 1), 5);
  EXPECT_EQ(list.getNumComponents("arr"), 3);
  EXPECT_EQ(list.getValue("arr", "-"), "1");
  EXPECT_EQ(list.getFloatValue("arr", -1, 2), 2.5f);
  // An index past the end, 3 of 3 values, gives the default, and so does the negative one below.
  EXPECT_EQ(list.getFloatValue("arr", -1, 3), -1.0f);
  EXPECT_EQ(list.getFloatValue("arr", -1, -1), -1.0f);
  // "dup" counts once and "empty" counts although it has no values: num, esc, word, bare, dup,
  // empty and arr.
  EXPECT_EQ(list.getNumberOfParameters(), 7);
}

// The key itself is there and is counted, but it holds no value, so each getter hands back its
// default. The boolean getter returns the 5 as it is, not turned into 1.
TEST(JSONParameterList, EmptyArrayReadsAsAbsent) {
  kefJSONParameterList list("jsonplist");
  ASSERT_EQ(parse(list, "{\"e\":[]}").result, 1);
  EXPECT_EQ(list.getNumberOfParameters(), 1);
  EXPECT_EQ(list.getNumComponents("e"), 0);
  EXPECT_EQ(list.getIntValue("e", 7, 0), 7);
  EXPECT_EQ(list.getFloatValue("e", 2.5f, 0), 2.5f);
  EXPECT_EQ(list.getValue("e", "dflt"), "dflt");
  EXPECT_EQ(list.getBooleanValue("e", 5), 5);
}

// The recorder the settings reference test turns on: every getter adds the
// key it asks for, present or not, with its kind and default; nothing is
// recorded while it is off.
TEST(JSONParameterList, RecordsTheKeysAskedForWhileTheHookIsSet) {
  kefJSONParameterList list("rec");
  ASSERT_EQ(parse(list, R"({"a": 1, "b": [1, 2], "c": "x", "d": true, "e": []})").result, 1);
  kefJSONParameterList::KeyUses asked;
  // The hook is one static pointer for all lists and here points at a local. It has to be cleared
  // before this test ends, or later getters would write into a dead object.
  kefJSONParameterList::queriedKeys = &asked;
  list.getIntValue("a", -3, 0);
  // "b" is asked for twice with different defaults, and both entries must be kept under the one
  // key.
  list.getFloatValue("b", 0.15f, 1);
  list.getFloatValue("b", 1000.0f, 0);
  list.getValue("c", "low");
  list.getBooleanValue("d", 7);
  list.getNumComponents("e");
  list.getBooleanValue("absent", 0);
  kefJSONParameterList::queriedKeys = nullptr;
  // Asked after the hook is cleared, so "late" must not turn up in the expected table.
  list.getIntValue("late", 0, 0);
  const kefJSONParameterList::KeyUses expected = {{"a", {"int -3"}},         {"absent", {"bool false"}},
                                                  {"b", {"float 0.15", "float 1000"}}, {"c", {"text low"}},
                                                  {"d", {"bool true"}},      {"e", {"count"}}};
  EXPECT_EQ(asked, expected);
}

TEST(JSONParameterList, TypedGettersTable) {
  kefJSONParameterList list("jsonplist");
  ASSERT_EQ(parse(list,
                  "{\"i29\":2.9, \"e3\":\"1e3\", \"t\":true, \"ts\":\"true\", \"one\":1, "
                  "\"True\":\"True\", \"tb\":\"true \", \"neg\":\"-17x\", \"sp\":\"  42\", "
                  "\"big\":99999999999, \"small\":-99999999999, \"abc\":abc, \"hex\":\"0x1p3\", "
                  "\"huge\":1e300, \"nan\":nan}")
                .result,
            1);
  struct IntCase { const char* key; int expected; };
  // Reading stops at the first character that cannot belong to an integer: 2.9 gives 2, 1e3 gives
  // 1 and 0x1p3 gives 0. Leading blanks are skipped, a text without digits is 0, and values beyond
  // int are held at its limits. The default -9 comes back only for the missing key.
  const IntCase ints[] = {{"i29", 2},  {"e3", 1},   {"t", 0},           {"neg", -17},
                          {"sp", 42},  {"abc", 0},  {"big", 2147483647}, {"small", -2147483647 - 1},
                          {"hex", 0},  {"absent", -9}};
  for (const IntCase& c : ints) EXPECT_EQ(list.getIntValue(c.key, -9, 0), c.expected) << c.key;

  struct FloatCase { const char* key; float expected; };
  // Floats take the whole number: 1e3 is 1000 and the hexadecimal 0x1p3 is 1 * 2^3 = 8. A value
  // too large for float becomes infinity.
  const FloatCase floats[] = {{"i29", 2.9f}, {"e3", 1000.0f}, {"abc", 0.0f}, {"hex", 8.0f},
                              {"neg", -17.0f}, {"huge", HUGE_VALF}, {"absent", -9.0f}};
  for (const FloatCase& c : floats)
    EXPECT_EQ(list.getFloatValue(c.key, -9.0f, 0), c.expected) << c.key;
  // Kept out of the table because NaN is not equal to itself.
  EXPECT_TRUE(std::isnan(list.getFloatValue("nan", 0, 0)));

  struct BoolCase { const char* key; int expected; };
  // Only the exact text true counts, quoted or not. 1, True and true with a trailing blank are all
  // 0, and a missing key returns the default 17 unchanged.
  const BoolCase bools[] = {{"t", 1},    {"ts", 1},  {"one", 0},     {"True", 0},
                            {"tb", 0},   {"abc", 0}, {"absent", 17}};
  for (const BoolCase& c : bools) EXPECT_EQ(list.getBooleanValue(c.key, 17), c.expected) << c.key;
}

TEST(JSONParameterList, KeysSortByteWise) {
  kefJSONParameterList list("jsonplist");
  ASSERT_EQ(parse(list, "{\"b\":1, \"a\":2, \"B\":3, \"_\":4}").result, 1);
  // Printing shows the order of the keys. By byte value it is B (66), _ (95), a (97), b (98),
  // whatever the order in the text.
  std::string out = kefTest::capture([&] { list.print("t", ""); }).out;
  EXPECT_LT(out.find("\"B\""), out.find("\"_\""));
  EXPECT_LT(out.find("\"_\""), out.find("\"a\""));
  EXPECT_LT(out.find("\"a\""), out.find("\"b\""));
}

TEST(JSONParameterList, NestedContainersAreWalkedAsPairs) {
  kefJSONParameterList list("jsonplist");
  ASSERT_EQ(parse(list, "{\"outer\":{\"inner\":5,\"other\":\"x\"},\"after\":1}").result, 1);
  // The container is kept as its raw text under "outer", and the walk then enters it, so its pairs
  // become keys of the same flat list. That makes four keys: outer, inner, other and after.
  EXPECT_EQ(list.getValue("outer", ""), "{\"inner\":5,\"other\":\"x\"}");
  EXPECT_EQ(list.getIntValue("inner", 0, 0), 5);
  EXPECT_EQ(list.getValue("other", ""), "x");
  EXPECT_EQ(list.getIntValue("after", 0, 0), 1);
  EXPECT_EQ(list.getNumberOfParameters(), 4);

  // After an array holding a container the walk goes on pairwise through
  // the container's tokens.
  ASSERT_EQ(parse(list, "{\"a\":[[1,2],3]}").result, 1);
  // The array counts two items, so the two tokens after it are taken: [1,2] and then 1, the first
  // token inside it. The remaining tokens 2 and 3 form the next pair, which gives a key named "2".
  EXPECT_EQ(list.getNumComponents("a"), 2);
  EXPECT_EQ(list.getValue("a", ""), "[1,2]");
  EXPECT_EQ(list.getIntValue("a", 0, 1), 1);
  EXPECT_EQ(list.getValue("2", ""), "3");
}

TEST(JSONParameterList, LoneTrailingKeyIsDropped) {
  kefJSONParameterList list("jsonplist");
  // A key needs a following token as its value; without one it is not stored, yet the parse still
  // succeeds.
  ASSERT_EQ(parse(list, "{\"only\"}").result, 1);
  EXPECT_EQ(list.getNumberOfParameters(), 0);
  // An earlier value of the same key stays.
  ASSERT_EQ(parse(list, "{\"k\":1, \"k\"}").result, 1);
  EXPECT_EQ(list.getNumberOfParameters(), 1);
  EXPECT_EQ(list.getIntValue("k", 0, 0), 1);
  // Tokens after the object are walked too; a last odd one is dropped.
  ASSERT_EQ(parse(list, "{\"a\":1} 7").result, 1);
  EXPECT_EQ(list.getNumberOfParameters(), 1);
}

TEST(JSONParameterList, SettersStoreTexts) {
  kefJSONParameterList list("registration");
  ASSERT_EQ(parse(list, "{\"arr\":[1,2,3]}").result, 1);
  list.setFloatValue("arr", 0.5f);  // an array is replaced by one value
  struct Case { const char* key; const char* expected; };
  list.setIntValue("i", -42);
  list.setIntValue("zero", 0);
  list.setFloatValue("f1", 0.000001f);
  // Floats are written with up to six significant digits and no trailing zeros. The exponent form
  // sets in at a million and for very small values: 123456 stays plain, 1500000 becomes 1.5e+06.
  list.setFloatValue("f2", 0.15f);
  list.setFloatValue("f3", 1.0f);
  list.setFloatValue("f4", 0.0000015f);
  list.setFloatValue("f5", 1500000.0f);
  list.setFloatValue("f6", 123456.0f);
  list.setValue("s", " as is ");
  // Only values above zero are stored as true, so 2 is true while 0 and -1 are false.
  list.setBooleanValue("bt", 2);
  list.setBooleanValue("bz", 0);
  list.setBooleanValue("bn", -1);
  const Case cases[] = {{"arr", "0.5"},   {"i", "-42"},    {"zero", "0"},   {"f1", "1e-06"},
                        {"f2", "0.15"},   {"f3", "1"},     {"f4", "1.5e-06"}, {"f5", "1.5e+06"},
                        {"f6", "123456"}, {"s", " as is "}, {"bt", "true"}, {"bz", "false"},
                        {"bn", "false"}};
  for (const Case& c : cases) {
    EXPECT_EQ(list.getNumComponents(c.key), 1) << c.key;
    EXPECT_EQ(list.getValue(c.key, "-"), c.expected) << c.key;
  }
  EXPECT_EQ(list.getBooleanValue("bt", 0), 1);
}

TEST(JSONParameterList, PrintFormat) {
  kefJSONParameterList list("jsonplist");
  // The text gives sigma first, but the lines come out sorted. Numbers are printed in quotes like
  // other values, because texts are all that is stored.
  ASSERT_EQ(parse(list, "{\"sigma\":[2,3], \"e\":[], \"mode\":\"fast\"}").result, 1);
  const std::string rule = "_______________________________";
  EXPECT_EQ(kefTest::capture([&] { list.print("", ""); }).out,
            rule + "\n Printing JSON Parameter List\n" + rule + "\n" +
                " \"e\"=[  ]  ( sz=0)\n"
                " \"mode\"=[ \"fast\"  ]  ( sz=1)\n"
                " \"sigma\"=[ \"2\" , \"3\"  ]  ( sz=2)\n" +
                rule + "\n");
  // The prefix stands before each line and a given title is used as it is. An empty list has no
  // lines between the last two rules.
  kefJSONParameterList empty("jsonplist");
  EXPECT_EQ(kefTest::capture([&] { empty.print("Params", ">> "); }).out,
            ">> " + rule + "\n>> Params\n>> " + rule + "\n>> " + rule + "\n");
}

TEST(JSONParameterList, IsALiveObject) {
  // The inner block ends the list's life before the second count, so the test sees it both join
  // the registry and leave it.
  size_t before = kefObjectMemory::memory_list().size();
  {
    kefJSONParameterList list("jsonplist");
    EXPECT_EQ(kefObjectMemory::memory_list().size(), before + 1);
    EXPECT_EQ(list.getClassName(), "kefJSONParameterList");
    EXPECT_EQ(list.getName(), "jsonplist");
  }
  EXPECT_EQ(kefObjectMemory::memory_list().size(), before);
}
