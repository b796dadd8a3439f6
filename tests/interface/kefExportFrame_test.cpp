// The export frame's forms, driven with small bodies that report what they
// were given: which voxel type each form chooses, what it refuses and says,
// how it prints the parameter list, and that every call leaves the registry
// as it was plus its result.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/kefTestUtil.h"
#include "core/kefSimpleImage.h"
#include "interface/kefExportFrame.h"
#include "support/kefEigenUtil.h"

namespace {

// What the last body saw.
struct Seen {
  // Counts the body's runs, so that 0 proves that a call was refused before its body.
  int calls = 0;
  int inCode = 0, outCode = 0;
  bool hadList = false;
  // No test passes -1, so this value means that the body did not record a flag.
  int debug = -1;
};
// The recording bodies are plain function templates with no place for state of their own, so they
// write here. run() resets it before each call; read it after run() and before the next one.
Seen seen;

// An image block of the given type code, 2 x 1 x 1 voxels 1 and 2.
struct HostImage {
  // Builds the block through a real kefSimpleImage, so the header is the library's own. The bytes
  // are then copied into a vector, because the image ends with the lambda. The host's block is
  // therefore ordinary memory outside the registry that run() counts.
  explicit HostImage(int code) {
    kefDataTypes::dispatch(code, 0, [&](auto tag) {
      using T = typename decltype(tag)::type;
      kefSimpleImage<T> typed("typed");
      const int dims[5] = {2, 1, 1, 1, 1};
      const float spacing[5] = {1, 1, 1, 1, 1};
      typed.allocate(dims, spacing);
      typed.getData()[0] = 1;
      typed.getData()[1] = 2;
      bytes.assign(typed.getRawData(), typed.getRawData() + typed.getRawSize());
      return 0;
    });
    // The nested object asks for FLOAT, which dispatch knows, so this goes one level deep at most.
    // The int at offset 4 is the type code; the rest stays a consistent float block, so the code
    // is the one thing wrong with it.
    if (bytes.empty()) {  // a code that is none of the eight: a float block relabelled
      HostImage floats(kefDataTypes::FLOAT);
      bytes = floats.bytes;
      kefBlock::writeInt(bytes.data(), 4, code);
    }
  }
  // Points into bytes, so the HostImage has to outlive each call that is given this pointer.
  unsigned char* block() { return bytes.data(); }
  std::vector<unsigned char> bytes;
};

// A per-type body: records T and returns a copy of its input image.
template <class T>
unsigned char* recordingTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  seen.calls++;
  seen.inCode = kefDataTypes::codeOf<T>();
  seen.hadList = plist != nullptr;
  seen.debug = debug;
  // The result is a new image with its own block, which is what detach needs in order to hand it
  // over. The test then has to release it.
  auto output = std::make_unique<kefSimpleImage<T>>("result");
  output->allocate(input->getDimensions(), input->getSpacing());
  std::copy(input->getData(), input->getData() + input->getLength(), output->getData());
  return kefExportFrame::detach(output);
}

// The form for exports without a text. It passes a null list on, which makes seen.hadList false
// and lets the test tell the two kinds apart.
template <class T>
unsigned char* recordingWithoutTextTemplate(kefSimpleImage<T>* input, int debug) {
  return recordingTemplate<T>(input, nullptr, debug);
}

// The input type is T and the output type U. U is only recorded: the returned image is still of
// type T, so tests compare the result's type code with expectedIn and look up U in seen.outCode.
template <class T, class U>
unsigned char* pairTemplate(kefSimpleImage<T>* input, kefJSONParameterList* plist, int debug) {
  seen.outCode = kefDataTypes::codeOf<U>();
  return recordingTemplate<T>(input, plist, debug);
}

// The wrappers from here on share the recording body and differ in the frame's form, so a
// difference in what was seen comes from how that form chooses the type.
unsigned char* namedExport(unsigned char* block, const char* json, int debug) {
  return kefExportFrame::named({"namedExport", json, debug}, KEF_PER_TYPE(recordingTemplate), block);
}
unsigned char* byBlockExport(unsigned char* block, const char* json, int debug) {
  return kefExportFrame::byBlock({"byBlockExport", json, debug}, KEF_PER_TYPE(recordingTemplate), block);
}
unsigned char* twoLevelExport(unsigned char* block, const char* json, int debug) {
  return kefExportFrame::twoLevel({"twoLevelExport", json, debug}, KEF_PER_TYPE_PAIR(pairTemplate), block);
}
// "domip" true: the named type; false: float.
unsigned char* choiceExport(unsigned char* block, const char* json, int debug) {
  // The chooser gets the parameter list and the block's own type code and returns the code to use.
  // An INT block with datatype double gives FLOAT without domip, and DOUBLE with it.
  auto chooser = [](const kefJSONParameterList* plist, int blockCode) {
    return plist->getBooleanValue("domip", 0) ? kefExportFrame::typeByName(plist, blockCode) : kefDataTypes::FLOAT;
  };
  return kefExportFrame::byChoice({"choiceExport", json, debug}, chooser, KEF_PER_TYPE(recordingTemplate), block);
}

struct CallRun {
  unsigned char* result = nullptr;
  kefTest::Output printed;
  bool registryKept = false;  // as before the call, plus the result
};

// Runs one call with a cleared record and captured output, and compares the number of registered
// blocks. A null result must leave the number as it was, and any other result must add exactly
// one. The result stays registered until the test calls release().
template <class F>
CallRun run(F&& call) {
  seen = Seen{};
  const int64_t before = kefMemoryManagement::numberOfBlocks();
  CallRun r;
  r.printed = kefTest::capture([&] { r.result = call(); });
  r.registryKept = kefMemoryManagement::numberOfBlocks() == before + (r.result != nullptr ? 1 : 0);
  return r;
}

// Accepts null, so a test can release a result without first asking whether the call succeeded.
void release(unsigned char* block) {
  if (block != nullptr) kefMemoryManagement::release_memory(block, "test");
}

struct ChoiceCase {
  const char* name;
  unsigned char* (*exportFunction)(unsigned char*, const char*, int);
  int blockCode;
  const char* json;
  int expectedIn;   // 0: the body must not run
  int expectedOut;  // two-level only
  // Marks a case where a type is chosen but the block cannot be converted to it. expectedIn is
  // then the chosen type, although the body does not run.
  bool linkFails = false;
};

// The two code 1 rows for the named form fail at different stages. Without a datatype the block's
// own code is used, and no body exists for it. With "float" the choice succeeds and the refusal
// comes later, when the block is linked as a float image.
const ChoiceCase kChoices[] = {
    {"named keeps the block's type", namedExport, kefDataTypes::SHORT, "{}", kefDataTypes::SHORT, 0},
    {"named takes datatype", namedExport, kefDataTypes::SHORT, R"({"datatype": "float"})", kefDataTypes::FLOAT, 0},
    {"named ignores a wrong case", namedExport, kefDataTypes::SHORT, R"({"datatype": "Float"})", kefDataTypes::SHORT, 0},
    {"named reaches signed char by block", namedExport, kefDataTypes::SCHAR, "{}", kefDataTypes::SCHAR, 0},
    {"named refuses code 1", namedExport, 1, "{}", 0, 0},
    {"named cannot convert a code 1 block", namedExport, 1, R"({"datatype": "float"})", kefDataTypes::FLOAT, 0,
     true},
    {"by block ignores datatype", byBlockExport, kefDataTypes::UCHAR, R"({"datatype": "double"})", kefDataTypes::UCHAR, 0},
    {"by block refuses code 32", byBlockExport, 32, "{}", 0, 0},
    {"two-level: input by block, output by name", twoLevelExport, kefDataTypes::UINT, R"({"datatype": "short"})",
     kefDataTypes::UINT, kefDataTypes::SHORT},
    {"two-level: output defaults to the input", twoLevelExport, kefDataTypes::DOUBLE, "{}", kefDataTypes::DOUBLE,
     kefDataTypes::DOUBLE},
    {"two-level refuses an unknown input", twoLevelExport, 1, R"({"datatype": "short"})", 0, 0},
    {"choice: float without the key", choiceExport, kefDataTypes::INT, R"({"datatype": "double"})",
     kefDataTypes::FLOAT, 0},
    {"choice: the named type with the key", choiceExport, kefDataTypes::INT,
     R"({"datatype": "double", "domip": true})", kefDataTypes::DOUBLE, 0},
};

// GoogleTest finds this function by argument-dependent lookup and prints the case by its name
// instead of dumping the bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class FrameTypeChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(FrameTypeChoice, ChoosesTheBodysTypes) {
  const ChoiceCase& c = GetParam();
  HostImage host(c.blockCode);
  // A copy of the whole block, header included, so that a conversion done in place would show up
  // as well as a changed voxel.
  const std::vector<unsigned char> before = host.bytes;
  CallRun r = run([&] { return c.exportFunction(host.block(), c.json, 0); });
  EXPECT_TRUE(r.registryKept);
  EXPECT_EQ(host.bytes, before) << "the host's block changed";
  // The outcomes are handled from the earliest stop to the latest: no type found, link refused,
  // body run. The first two leave no result, so they return before the result is read.
  if (c.expectedIn == 0) {
    EXPECT_EQ(r.result, nullptr);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(r.printed.err, "") << "an unknown type code is refused silently";
    EXPECT_EQ(r.printed.out, "");
    return;
  }
  if (c.linkFails) {
    EXPECT_EQ(r.result, nullptr);
    EXPECT_EQ(seen.calls, 0) << "a refused link ends the call before the body";
    EXPECT_EQ(r.printed.err, "");
    return;
  }
  EXPECT_EQ(seen.inCode, c.expectedIn);
  ASSERT_NE(r.result, nullptr) << r.printed.err;
  // Reads the type code from the result's header, which checks the block the host receives and not
  // just what the body recorded.
  EXPECT_EQ(kefBlock::readInt(r.result, 4), c.expectedIn);
  if (c.expectedOut != 0) EXPECT_EQ(seen.outCode, c.expectedOut);
  EXPECT_TRUE(seen.hadList);
  EXPECT_EQ(r.printed.out, "");
  release(r.result);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique. "two-level: input" becomes "two_level__input", so case names must differ in more than
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, FrameTypeChoice, ::testing::ValuesIn(kChoices), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Refusals that every form with a text shares: one line each, the export
// named, nothing left registered, the body never run.
TEST(ExportFrame, RefusesBadTextsAndBlocksWithOneLine) {
  HostImage host(kefDataTypes::FLOAT);
  struct Refusal {
    const char* json;
    bool nullBlock;
    const char* line;
  } refusals[] = {
      {"", false, "Object Expected: 0\n"},
      {nullptr, false, "namedExport: null JSON text\n"},
      {"[1, 2]", false, "Object Expected: 3\n"},
      {"{}", true, "namedExport: null input block\n"},
  };
  for (const Refusal& f : refusals) {
    CallRun r = run([&] { return namedExport(f.nullBlock ? nullptr : host.block(), f.json, 1); });
    EXPECT_EQ(r.result, nullptr);
    EXPECT_EQ(r.printed.err, f.line);
    EXPECT_EQ(seen.calls, 0);
    EXPECT_TRUE(r.registryKept);
  }
  // A valid block of the wrong kind. The message gives the expected magic number first, 20003 for
  // an image, then the one found, 20002 for a matrix.
  kefSimpleMatrix<float> matrix("matrix");
  matrix.allocate(2, 2);
  CallRun r = run([&] { return namedExport(matrix.getRawData(), "{}", 0); });
  EXPECT_EQ(r.result, nullptr);
  EXPECT_EQ(r.printed.err, "Invalid magic code 20003vs 20002\n");
}

TEST(ExportFrame, PrintsTheListAsEachCallAsks) {
  HostImage host(kefDataTypes::FLOAT);
  const std::string rule = "_______________________________";
  // The two layouts differ in the five characters that begin a line, blanks or underscores, and in
  // the title. The (sz=1) is the number of values held under the key.
  const std::string plain = "     " + rule + "\n      Printing JSON Parameter List\n     " + rule +
                            "\n      \"a\"=[ \"1\"  ]  ( sz=1)\n     " + rule + "\n";
  const std::string titled = "_____" + rule + "\n_____from test\n_____" + rule +
                             "\n_____ \"a\"=[ \"1\"  ]  ( sz=1)\n_____" + rule + "\n";
  // The body returns null, so the calls below have nothing to release and the output consists of
  // the listing alone.
  auto titledExport = [&](int debug) {
    return kefExportFrame::noVoxelType(kefExportFrame::Call("titledExport", R"({"a": 1})", debug).titled("from test"),
                                       [](kefJSONParameterList*, int) -> unsigned char* { return nullptr; });
  };
  // This call prints its list even when the debug flag is 0, and it does so in the untitled
  // layout.
  auto alwaysExport = [&](int debug) {
    return kefExportFrame::byBlock(kefExportFrame::Call("alwaysExport", R"({"a": 1})", debug).listedWhateverTheFlag(),
                                   KEF_PER_TYPE(recordingTemplate), host.block());
  };
  CallRun quiet = run([&] { return namedExport(host.block(), R"({"a": 1})", 0); });
  EXPECT_EQ(quiet.printed.out, "");
  release(quiet.result);
  // The flag is 2 here to show that a value other than 1 also turns the listing on, and that the
  // body receives the number itself, not a plain yes or no.
  CallRun named = run([&] { return namedExport(host.block(), R"({"a": 1})", 2); });
  EXPECT_EQ(named.printed.out, plain);
  EXPECT_EQ(seen.debug, 2);
  release(named.result);
  EXPECT_EQ(run([&] { return titledExport(0); }).printed.out, "");
  EXPECT_EQ(run([&] { return titledExport(1); }).printed.out, titled);
  CallRun always = run([&] { return alwaysExport(0); });
  EXPECT_EQ(always.printed.out, plain);
  release(always.result);
}

// Without a text no list is made: the body gets the block and the debug
// flag, and when it takes the text itself the type is refused before the
// text is looked at.
TEST(ExportFrame, FormsWithoutText) {
  HostImage host(kefDataTypes::USHORT);
  // The call description holds just a name and the debug flag. Without a text in it, the frame
  // calls the body with the image and the flag and no list in between.
  CallRun r = run([&] {
    return kefExportFrame::byBlock({"noTextExport", 3}, KEF_PER_TYPE(recordingWithoutTextTemplate), host.block());
  });
  ASSERT_NE(r.result, nullptr);
  EXPECT_EQ(seen.inCode, kefDataTypes::USHORT);
  EXPECT_FALSE(seen.hadList);
  EXPECT_EQ(seen.debug, 3);
  EXPECT_EQ(r.printed.out + r.printed.err, "");
  release(r.result);

  // Here the text is an extra argument after the block, which the frame passes on unread between
  // the image and the flag. The generic lambda gets the voxel type through its tag, so it can do
  // the work of the per-type macro.
  auto parsingExport = [](unsigned char* block, const char* json) {
    return kefExportFrame::byBlock(
        {"parsingExport", 0},
        [](auto tag, auto* input, const char* text, int debug) -> unsigned char* {
          using T = typename decltype(tag)::type;
          auto plist = kefExportFrame::parse(text);
          // parse() has already printed its line by now, so the body returns null without adding
          // another.
          if (!plist) return nullptr;
          return recordingTemplate<T>(input, plist.get(), debug);
        },
        block, json);
  };
  // The same text is tried with a refused type and then with a known one. Silence in the first
  // call and a parse error in the second prove that the type is checked before the text.
  HostImage unknown(1);
  CallRun refused = run([&] { return parsingExport(unknown.block(), ""); });
  EXPECT_EQ(refused.result, nullptr);
  EXPECT_EQ(refused.printed.err, "") << "the text of a refused type is never parsed";
  CallRun parsed = run([&] { return parsingExport(host.block(), ""); });
  EXPECT_EQ(parsed.result, nullptr);
  EXPECT_EQ(parsed.printed.err, "Object Expected: 0\n");
  EXPECT_TRUE(parsed.registryKept);
  // A null text reaches parse() itself here, so the line differs from the one the frame prints for
  // its own text argument, which starts with the export's name.
  CallRun nullText = run([&] { return parsingExport(host.block(), nullptr); });
  EXPECT_EQ(nullText.printed.err, "Failed to parse JSON: no text given\n");
}

TEST(ExportFrame, NoVoxelTypeFormPassesItsArgumentsAndMatrixResults) {
  // Travels through the frame as an ordinary extra argument. The body turns it into 3 rows, so the
  // checks below also show that it arrived unchanged.
  const char* text = "3";
  CallRun r = run([&] {
    return kefExportFrame::noVoxelType({"matrixExport", 0}, [](const char* rows, int) -> unsigned char* {
      Eigen::MatrixXf m = Eigen::MatrixXf::Constant(std::atoi(rows), 2, 0.5f);
      return kefEigenUtil::serializeAndReturn(m, "result_matrix");
    }, text);
  });
  ASSERT_NE(r.result, nullptr);
  EXPECT_TRUE(r.registryKept);
  // After the four header ints come the matrix's rows at offset 16 and its columns at 20. Its data
  // start at 24, and 6 floats of 4 bytes bring the block to the 48 bytes listed in the map.
  EXPECT_EQ(kefBlock::readInt(r.result, 0), 20002);
  EXPECT_EQ(kefBlock::readInt(r.result, 16), 3);
  EXPECT_EQ(kefBlock::readInt(r.result, 20), 2);
  // The map has to be printed before the release. The text "no owner" shows that the block no
  // longer belongs to an object in the library, so freeing it is up to the host.
  const std::string map = kefTest::capture([] { kefMemoryManagement::print_map(); }).out;
  EXPECT_NE(map.find("result_matrix:raw (48) [ no owner ]"), std::string::npos) << map;
  release(r.result);
}

// Nothing thrown crosses the C interface; the line names the export.
TEST(ExportFrame, TurnsExceptionsAndFailuresIntoOneLine) {
  HostImage host(kefDataTypes::FLOAT);
  struct Thrower {
    const char* what;
    std::function<unsigned char*()> body;
  };
  // One row for each way out of a body: the library's allocation error, a standard exception whose
  // text is kept, a thrown value that is no exception object, and an ordinary failure reported
  // through fail().
  const Thrower throwers[] = {
      {"thrower: not enough memory for the result\n", []() -> unsigned char* { throw kefAllocationError(); }},
      {"thrower: broken\n", []() -> unsigned char* { throw std::runtime_error("broken"); }},
      {"thrower: unexpected failure\n", []() -> unsigned char* { throw 7; }},
      {"thrower: why it failed\n", []() -> unsigned char* { return kefExportFrame::fail("why it failed"); }},
  };
  for (const Thrower& t : throwers) {
    CallRun r = run([&] {
      // The fixed-type form hands the body the raw block and chooses no type, so the test's body
      // can ignore its arguments and simply throw.
      return kefExportFrame::fixedType({"thrower", "{}", 0},
                                       [&](unsigned char*, kefJSONParameterList*, int) { return t.body(); },
                                       host.block());
    });
    EXPECT_EQ(r.result, nullptr);
    EXPECT_EQ(r.printed.err, t.what);
    EXPECT_TRUE(r.registryKept);
  }
  // Comes after the loop, so it also covers the calls that ended in an exception: the name must be
  // reset on that path as well, or later messages would carry the wrong export.
  EXPECT_STREQ(kefExportFrame::operation(), "quorvex") << "the export's name is dropped after the call";
}

// A private copy: the body may change it, the host's block stays as it was.
TEST(ExportFrame, LinkWithOwnCopyLeavesTheHostBlock) {
  HostImage host(kefDataTypes::UCHAR);
  const std::vector<unsigned char> before = host.bytes;
  // Called directly, without a surrounding export. The input already has the requested type, so no
  // conversion is needed and the separate block is due to the ownCopy mode alone.
  auto copy = kefExportFrame::link<kefSimpleImage<unsigned char>>(host.block(), "inp_image",
                                                                  kefExportFrame::LinkMode::ownCopy);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->getRawData(), host.block());
  EXPECT_TRUE(copy->ownsData());
  copy->getData()[0] = 99;
  EXPECT_EQ(host.bytes, before);
  // The default mode with a matching type refers to the host's memory without owning it. A write
  // through this image would change the host's block, and the block must outlive the image.
  auto inPlace = kefExportFrame::link<kefSimpleImage<unsigned char>>(host.block(), "inp_image");
  ASSERT_TRUE(inPlace);
  EXPECT_EQ(inPlace->getRawData(), host.block());
  EXPECT_FALSE(inPlace->ownsData());
  // link() prints its own line for a null block and returns an empty pointer. The named form stops
  // earlier, with its own message about a null input block.
  const kefTest::Output refused = kefTest::capture([] {
    EXPECT_FALSE(kefExportFrame::link<kefSimpleImage<float>>(nullptr, "inp_image"));
  });
  EXPECT_EQ(refused.err, "Bad data set (null block)\n");
}

}  // namespace

namespace {

// A body that hands back an input it only refers to would give the host its
// own block to free twice: the frame's detach refuses it.
TEST(ExportFrame, DetachRefusesAResultThatDoesNotOwnItsBlock) {
  HostImage host(kefDataTypes::FLOAT);
  const std::vector<unsigned char> before = host.bytes;
  // The types match, so link() refers to the host's block directly and the image returned by the
  // body owns nothing. The line ends with the name given to link(), which tells a maintainer which
  // image was returned.
  CallRun r = run([&] {
    return kefExportFrame::fixedType({"echoExport", "{}", 0}, [](unsigned char* block, kefJSONParameterList*, int) {
      auto input = kefExportFrame::link<kefSimpleImage<float>>(block, "inp_image");
      return kefExportFrame::detach(input);
    }, host.block());
  });
  EXPECT_NE(r.result, host.block());
  EXPECT_EQ(r.result, nullptr);
  EXPECT_EQ(r.printed.err, "echoExport: refusing to return a block the result does not own (inp_image)\n");
  EXPECT_TRUE(r.registryKept);
  EXPECT_EQ(host.bytes, before);

  // A converted input owns its block and may be returned.
  CallRun converted = run([&] {
    // The block holds floats and the link asks for double, so the values need a new block. The
    // image owns that one, and detach lets it go to the host.
    return kefExportFrame::fixedType({"convertExport", "{}", 0}, [](unsigned char* block, kefJSONParameterList*, int) {
      auto input = kefExportFrame::link<kefSimpleImage<double>>(block, "inp_image");
      return kefExportFrame::detach(input);
    }, host.block());
  });
  ASSERT_NE(converted.result, nullptr);
  EXPECT_EQ(kefBlock::readInt(converted.result, 4), kefDataTypes::DOUBLE);
  release(converted.result);

  // A result that never got a block gives null; its algorithm has said why.
  CallRun empty = run([&] {
    // A form without text or further arguments: the body receives the debug flag alone.
    return kefExportFrame::noVoxelType({"emptyExport", 0}, [](int) {
      // The image is never allocated, so detach finds no block. It returns null without a line of
      // its own, which keeps a failure that was already reported to a single line.
      auto output = std::make_unique<kefSimpleImage<float>>("output");
      return kefExportFrame::detach(output);
    });
  });
  EXPECT_EQ(empty.result, nullptr);
  EXPECT_EQ(empty.printed.err, "");
}

}  // namespace
