// Runs the host scenario tables (tests/host/scenarios/*.json) against the
// shared library, loaded and called by name as a native host would. The
// WebAssembly build runs the same tables from Node
// (tests/js/hostScenarios.test.mjs); every result block is written to the
// build's host-results folder so that scripts/compare-host-results can
// check the builds byte for byte. The table format is in SCENARIOS.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/kefHostBlocks.h"
#include "host/kefHostJson.h"
#include "host/kefHostLibrary.h"
#include "host/kefHostScenarioTables.h"

namespace {

using kefHost::Json;
using kefHost::Case;

// gtest accepts letters, digits and underscores in a parameter's name, so other characters become
// underscores. Two case ids that differ just in such characters, say a-b and a.b, would collide,
// and gtest demands unique names. The cast keeps isalnum defined for negative chars.
std::string testName(const testing::TestParamInfo<Case>& info) {
  std::string n = info.param.id;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

const std::string kPlus = "+++++++++++++++++++++++++++++++\n";
const std::string kListingHead = "\n" + kPlus + "+ Current Pointer Memory state \n" + kPlus;
// The exact print_memory output for an empty registry, which finish() compares in full. It is
// built from the strings above, so they must stay defined first.
const std::string kEmptyRegistry = kListingHead + "P: No raw data\n" + kPlus + "\n";

// Plays one scenario case: it clears the library's registry, writes the inputs into blocks the
// library allocated, performs the steps in order and hands back what is left. Named values link
// the parts, since a step's arguments and expectations can refer to inputs and to results of
// earlier steps. The Case is held by reference and must outlive the Runner.
class Runner {
 public:
  explicit Runner(const Case& c) : case_(c), lib_(QV_HOST_LIBRARY) {}

  void run() {
    ASSERT_TRUE(lib_.loaded()) << QV_HOST_LIBRARY << ": " << lib_.error();
    const Json& body = case_.body;
    // Looks up the export of each step before the first call, so a case that this build cannot
    // play is skipped as a whole and not abandoned halfway.
    for (const Json& step : body.at("steps").items) {
      if (lib_.symbol(step.str("call")) == nullptr) {
        // The marker tells the cross-build comparison why this case has no results here.
        const std::string missing = step.str("call") + "\n";
        saveResult("skipped", missing.data(), static_cast<int64_t>(missing.size()));
        GTEST_SKIP() << "export " << step.str("call") << " is not in this build";
      }
    }
    // finish() demands an empty registry, so blocks left by an earlier case must not be counted
    // against this one.
    call("delete_all_memory", {}, kefHost::Returns::Void);
    if (const Json* inputs = body.find("inputs"))
      for (const auto& m : inputs->members) addInput(m.first, m.second);
    int index = 0;
    for (const Json& step : body.at("steps").items) {
      SCOPED_TRACE("step " + std::to_string(index) + ": " + step.str("call"));
      runStep(step, index++);
      // A failed ASSERT leaves just runStep, so the loop has to stop itself. finish() still runs
      // and frees the blocks made so far.
      if (testing::Test::HasFatalFailure()) break;
    }
    finish();
  }

 private:
  struct Value {
    void* pointer = nullptr;
    bool registered = false;  // from the registry, freed at the end
    bool isText = false;
    // A copy, because a call may change or free the block itself; valuesOf and sameBytesAs compare
    // with these bytes.
    std::vector<unsigned char> written;  // what the host wrote (inputs)
    int typeCode = 0;
  };

  const Case& case_;
  kefHost::Library lib_;
  std::map<std::string, Value> values_;
  // Each string sits in its own allocation so that pointers into it stay valid as the vector
  // grows; a short std::string held directly would move together with its characters.
  std::vector<std::unique_ptr<std::string>> texts_;
  std::set<void*> freed_;
  std::string out_, err_;

  kefHost::Result call(const std::string& name, const std::vector<kefHost::Arg>& args,
                       kefHost::Returns returns) {
    void* fn = lib_.symbol(name);
    // Throwing before the captures start leaves none open; the test body turns the exception into
    // a failure.
    if (fn == nullptr) throw std::runtime_error("export " + name + " missing");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kefHost::Result r = kefHost::call(fn, returns, args);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return r;
  }

  void addInput(const std::string& name, const Json& desc) {
    Value v;
    if (desc.has("text")) {
      texts_.push_back(std::make_unique<std::string>(desc.str("text")));
      v.pointer = &(*texts_.back())[0];
      v.isText = true;
      values_[name] = v;
      return;
    }
    kefHost::HostBlock block = kefHost::buildBlock(desc);
    kefHost::Result r = call("allocate_js_array", {kefHost::Arg::ofInt(static_cast<int>(block.allocate))},
                             kefHost::Returns::Pointer);
    ASSERT_NE(r.pointer, nullptr) << "allocate_js_array(" << block.allocate << ") for input " << name;
    // The allocation can differ in size from the described bytes, and the smaller length is
    // copied: 32 bytes for a 24-byte allocation copy 24.
    const size_t n = std::min(block.bytes.size(), static_cast<size_t>(block.allocate));
    if (n > 0) std::memcpy(r.pointer, block.bytes.data(), n);
    v.pointer = r.pointer;
    v.registered = true;
    v.written.assign(block.bytes.begin(), block.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    v.typeCode = n >= 8 ? kefHost::readInt(block.bytes.data(), 4) : 0;
    values_[name] = v;
  }

  kefHost::Arg argument(const Json& a) {
    // The callback resolves names to earlier values: text goes as a C string, the rest as a block
    // address. An unknown name throws, which the test reports as a scenario table failure.
    return kefHost::stepArgument(a, texts_, [&](const std::string& name) {
      auto it = values_.find(name);
      if (it == values_.end()) throw std::runtime_error("no value named \"" + name + "\"");
      if (it->second.isText) return kefHost::Arg::ofText(static_cast<const char*>(it->second.pointer));
      return kefHost::Arg::ofBlock(it->second.pointer);
    });
  }

  // ${addr:NAME} is the address of a value as the registry prints it;
  // ${listing-head}, ${listing-end} and ${listing-empty} are the frame and
  // the whole text of print_memory's listing.
  std::string expand(std::string text) const {
    const std::pair<const char*, std::string> fixed[] = {
        {"${listing-head}", kListingHead}, {"${listing-end}", kPlus + "\n"}, {"${listing-empty}", kEmptyRegistry}};
    for (const auto& f : fixed)
      for (size_t at = text.find(f.first); at != std::string::npos; at = text.find(f.first))
        text.replace(at, std::string(f.first).size(), f.second);
    for (const auto& v : values_) {
      // The key includes the closing brace, so a value named a is not found inside ${addr:ab}. The
      // search restarts at the front after each replacement and ends because a printed address
      // does not contain the key.
      const std::string key = "${addr:" + v.first + "}";
      for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), kefHost::printedAddress(v.second.pointer));
    }
    return text;
  }

  // Lets a table give one string or an array of them; an absent key gives an empty list, so
  // callers loop without a check.
  static std::vector<std::string> listOf(const Json* j) {
    std::vector<std::string> v;
    if (j == nullptr) return v;
    if (j->isString()) v.push_back(j->text);
    for (const Json& i : j->items) v.push_back(i.text);
    return v;
  }

  void runStep(const Json& step, int index) {
    const std::string fn = step.str("call");
    std::vector<kefHost::Arg> args;
    if (const Json* a = step.find("args"))
      for (const Json& j : a->items) args.push_back(argument(j));
    const std::string returns = step.str("returns", "block");
    const kefHost::Returns kind = kefHost::stepReturns(step);
    kefHost::Result r = call(fn, args, kind);

    // finish() must not free these again, so both ways of freeing are recorded here.
    if (fn == "jsdel_array" && !args.empty()) freed_.insert(args[0].block);
    if (fn == "delete_all_memory")
      for (auto& v : values_) freed_.insert(v.second.pointer);
    const std::string label = step.has("as") ? step.str("as") : "step" + std::to_string(index);
    // Stored before the expectations are checked, so they can use ${addr:...} for this step's own
    // result, and finish() frees the block even if a check fails. It carries no written bytes, so
    // sameBytesAs has to name an input.
    if (kind == kefHost::Returns::Pointer && r.pointer != nullptr) {
      Value v;
      v.pointer = r.pointer;
      v.registered = true;
      values_[label] = v;
    }

    if (step.has("saveStdout")) saveResult(label + ".stdout.txt", out_.data(), static_cast<int64_t>(out_.size()));
    if (const Json* s = step.find("stdout")) EXPECT_EQ(out_, expand(s->text));
    if (const Json* s = step.find("stderr")) EXPECT_EQ(err_, expand(s->text));
    for (const std::string& part : listOf(step.find("stdoutHas")))
      EXPECT_NE(out_.find(expand(part)), std::string::npos) << "stdout lacks \"" << part << "\":\n" << out_;
    for (const std::string& part : listOf(step.find("stderrHas")))
      EXPECT_NE(err_.find(expand(part)), std::string::npos) << "stderr lacks \"" << part << "\":\n" << err_;
    if (const Json* counts = step.find("stdoutCount"))
      for (const auto& m : counts->members)
        EXPECT_EQ(occurrences(out_, expand(m.first)), static_cast<int>(m.second.number))
            << "times \"" << m.first << "\" appears in:\n" << out_;
    if (const Json* n = step.find("stderrLines"))
      EXPECT_EQ(occurrences(err_, "\n"), static_cast<int>(n->number)) << "stderr:\n" << err_;

    // A number is compared as float or int according to the step's return kind; the words null and
    // nonnull test the pointer.
    if (const Json* expected = step.find("result")) {
      if (expected->isNumber() && kind == kefHost::Returns::Float)
        EXPECT_FLOAT_EQ(r.real, static_cast<float>(expected->number));
      else if (expected->isNumber())
        EXPECT_EQ(r.integer, static_cast<int>(expected->number));
      if (expected->isString() && expected->text == "null") EXPECT_EQ(r.pointer, nullptr) << "stderr: " << err_;
      if (expected->isString() && expected->text == "nonnull")
        ASSERT_NE(r.pointer, nullptr) << "stderr: " << err_;
    }
    if (returns == "block" && r.pointer != nullptr) checkBlock(step, label, static_cast<unsigned char*>(r.pointer));
    if (returns == "block" && r.pointer == nullptr) ASSERT_FALSE(step.has("block")) << "null result; stderr: " << err_;
  }

  static int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    // An empty part would be found at the same place forever. Matches do not overlap: aaa holds aa
    // once.
    if (part.empty()) return 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
  }

  // Compares a result block with the table by fixed byte offsets: ints at 0 (magic), 4 (type
  // code), 8 (header length h) and 12 (data bytes), then h bytes of header from 16 and the
  // elements from 16 + h. Keys absent from the table are not checked.
  void checkBlock(const Json& step, const std::string& label, unsigned char* p) {
    const int64_t bytes = kefHost::blockBytes(p);
    ASSERT_GE(bytes, 16) << "result block with an unreadable header";
    const int32_t magic = kefHost::readInt(p, 0), code = kefHost::readInt(p, 4);
    // Saved ahead of the table's checks, so the build comparison gets the block even when one of
    // them fails.
    saveResult(label + ".bin", p, bytes);
    const Json* b = step.find("block");
    if (b == nullptr) return;
    if (b->has("magic")) EXPECT_EQ(magic, static_cast<int32_t>(b->num("magic")));
    if (const Json* t = b->find("type"))
      EXPECT_EQ(code, t->isNumber() ? static_cast<int32_t>(t->number) : kefHost::voxelType(t->text).code);
    const int32_t h = kefHost::readInt(p, 8);
    if (const Json* d = b->find("dims"))
      for (size_t i = 0; i < d->items.size(); i++) EXPECT_EQ(kefHost::readInt(p, 16 + 4 * static_cast<int64_t>(i)), static_cast<int32_t>(d->items[i].number)) << "dimension " << i;
    if (const Json* s = b->find("spacing"))
      for (size_t i = 0; i < s->items.size(); i++) {
        float f;
        std::memcpy(&f, p + 36 + 4 * i, 4);
        EXPECT_FLOAT_EQ(f, static_cast<float>(s->items[i].number)) << "spacing " << i;
      }
    if (b->has("dataBytes")) EXPECT_EQ(kefHost::readInt(p, 12), static_cast<int32_t>(b->num("dataBytes")));
    if (b->has("rows")) EXPECT_EQ(kefHost::readInt(p, 16), static_cast<int32_t>(b->num("rows")));
    if (b->has("cols")) EXPECT_EQ(kefHost::readInt(p, 20), static_cast<int32_t>(b->num("cols")));
    const kefHost::VoxelType* t = kefHost::voxelTypeByCode(code);
    if (t == nullptr) return;
    // With bytes = 80, h = 40 and 2-byte elements this is (80 - 16 - 40) / 2 = 12.
    const int64_t count = (bytes - 16 - h) / t->size;
    if (b->has("length")) EXPECT_EQ(count, static_cast<int64_t>(b->num("length")));
    const double tolerance = b->num("tolerance", 0);
    std::vector<double> expected;
    if (const Json* v = b->find("values")) {
      // The list repeats to fill the block: 1, 2 over five elements means 1, 2, 1, 2, 1.
      std::vector<double> listed = v->numbers();
      for (int64_t i = 0; i < count && !listed.empty(); i++) expected.push_back(listed[static_cast<size_t>(i) % listed.size()]);
    }
    if (const Json* of = b->find("valuesOf")) {
      const Value& in = values_.at(of->text);
      const kefHost::VoxelType* it = kefHost::voxelTypeByCode(in.typeCode);
      ASSERT_NE(it, nullptr);
      const int32_t ih = kefHost::readInt(in.written.data(), 8);
      // Reads the input in its own type, so a result of another type is compared by value. A
      // trailing partial element is left out.
      for (size_t at = 16 + static_cast<size_t>(ih); at + it->size <= in.written.size(); at += it->size)
        expected.push_back(kefHost::loadElement(&in.written[at], in.typeCode));
    }
    if (!expected.empty()) {
      ASSERT_EQ(count, static_cast<int64_t>(expected.size())) << "element count";
      int shown = 0;
      for (int64_t i = 0; i < count; i++) {
        double got = kefHost::loadElement(p + 16 + h + i * t->size, code);
        // Written as a negated <= so that a NaN counts as a mismatch. After five reports the loop
        // stays quiet.
        if (!(std::fabs(got - expected[static_cast<size_t>(i)]) <= tolerance) && shown++ < 5)
          ADD_FAILURE() << "element " << i << ": " << got << ", expected " << expected[static_cast<size_t>(i)];
      }
    }
    if (const Json* text = b->find("text")) {
      // A text vector: the elements up to the terminating NUL, which must
      // be the last element.
      ASSERT_GE(count, 1) << "a text vector holds at least its NUL";
      EXPECT_EQ(p[16 + h + count - 1], 0) << "the text vector does not end in a NUL";
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 16 + h), static_cast<size_t>(count - 1)), text->text);
    }
    if (const Json* same = b->find("sameBytesAs")) {
      const Value& in = values_.at(same->text);
      // The sizes are compared first, which keeps memcmp within both buffers.
      EXPECT_TRUE(static_cast<size_t>(bytes) == in.written.size() &&
                  std::memcmp(p, in.written.data(), in.written.size()) == 0)
          << "result block differs from input " << same->text;
    }
  }

  // Results go to host-results/<case>.<label>, unless the case says why its
  // results may differ between the builds ("compare": false, "why": ...).
  void saveResult(const std::string& label, const void* p, int64_t bytes) {
    if (const Json* c = case_.body.find("compare"))
      if (!c->boolean) return;
    const std::string path = std::string(QV_HOST_RESULTS_DIR) + "/" + case_.id + "." + label;
    // Binary mode, so that no line ending is translated and the builds can be compared byte for
    // byte.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << "cannot write " << path;
    std::fwrite(p, 1, static_cast<size_t>(bytes), f);
    std::fclose(f);
  }

  // Everything still held goes back through jsdel_array; the registry must
  // then be empty, with no live object left behind.
  void finish() {
    // A step may have switched a mode on; both go back to 0 before the frees, which must print
    // nothing to stderr, and before the exact listing check.
    call("set_debug_memory_mode", {kefHost::Arg::ofInt(0)}, kefHost::Returns::Void);
    call("set_large_memory_mode", {kefHost::Arg::ofInt(0)}, kefHost::Returns::Void);
    for (auto& v : values_) {
      if (!v.second.registered || freed_.count(v.second.pointer)) continue;
      // Two names can hold the same address, for instance when a function returns a block it was
      // given; recording the address frees it once for both.
      freed_.insert(v.second.pointer);
      call("jsdel_array", {kefHost::Arg::ofBlock(v.second.pointer)}, kefHost::Returns::Int);
      EXPECT_EQ(err_, "") << "freeing " << v.first;
    }
    call("print_memory", {}, kefHost::Returns::Void);
    EXPECT_EQ(out_, kEmptyRegistry) << "the case left blocks or objects behind";
  }
};

class HostScenario : public testing::TestWithParam<Case> {};

TEST_P(HostScenario, Runs) {
  const Case& c = GetParam();
  ASSERT_EQ(c.error, "");
  try {
    Runner(c).run();
  } catch (const std::exception& e) {
    FAIL() << "scenario table: " << e.what();
  }
}

// gtest reads the tables when it registers its tests, before the first one runs, so each case is a
// test of its own under the name from testName.
INSTANTIATE_TEST_SUITE_P(Tables, HostScenario, testing::ValuesIn(kefHost::loadCases(QV_HOST_SCENARIO_DIR)), testName);

}  // namespace
