// The settings reference (interface/quorvexReference.mjs, written into the
// comment above each declaration of quorvex.h) against the keys the exports
// really read: every call of the host scenario tables and of
// settingsReferenceCalls.json is replayed with the parameter list's key
// recorder on, and per export the keys asked for must be the keys
// documented, no more and no fewer. The exports are found by name in this
// program itself, which links every object of the library and exports its
// symbols (Linux only; the reference is the same for every build).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/kefHostBlocks.h"
#include "host/kefHostJson.h"
#include "host/kefHostLibrary.h"
#include "host/kefHostScenarioTables.h"
#include "support/kefJSONParameterList.h"

#if defined(__linux__)
#include <dlfcn.h>
#define QV_EXPORTS_BY_NAME 1
#endif

namespace {

using kefHost::Json;
using KeySets = std::map<std::string, std::set<std::string>>;

// Export -> the keys its generated comment lists under "Keys:".
KeySets documentedKeys(const std::string& header) {
  KeySets keys;
  const std::regex opening(R"re(^/\*\* ([A-Za-z_0-9]+): )re"), key(R"re(^      "([^"]+)" \()re");
  std::string current;
  bool inKeys = false;
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find('\n', at);
    if (end == std::string::npos) end = header.size();
    const std::string line = header.substr(at, end - at);
    at = end + 1;
    std::smatch m;
    if (std::regex_search(line, m, opening)) {
      current = m[1];
      keys[current];
      inKeys = false;
    } else if (line.rfind("QUORVEX_API", 0) == 0) {
      current.clear();
    } else if (!current.empty() && line == "    Keys:") {
      inKeys = true;
    } else if (inKeys && std::regex_search(line, m, key)) {
      keys[current].insert(m[1]);
    }
  }
  return keys;
}

#ifdef QV_EXPORTS_BY_NAME
// Replays one case's calls (results unchecked: the scenario runner checks
// them) and adds the keys each export asked for.
class Replay {
 public:
  explicit Replay(KeySets& read) : read_(read) {}

  void run(const Json& body) {
    invoke("delete_all_memory", {}, kefHost::Returns::Void);
    if (const Json* inputs = body.find("inputs"))
      for (const auto& m : inputs->members) addInput(m.first, m.second);
    int index = 0;
    for (const Json& step : body.at("steps").items) {
      const std::string fn = step.str("call");
      // It would move this program's own output.
      if (fn == "redirect_stdout") return;
      std::vector<kefHost::Arg> args;
      if (const Json* a = step.find("args"))
        for (const Json& j : a->items) args.push_back(argument(j));
      const std::string returns = step.str("returns", "block");
      const kefHost::Returns kind = returns == "int"     ? kefHost::Returns::Int
                                    : returns == "float" ? kefHost::Returns::Float
                                    : returns == "void"  ? kefHost::Returns::Void
                                                         : kefHost::Returns::Pointer;
      std::set<std::string> asked;
      kefJSONParameterList::queriedKeys = &asked;
      kefHost::Result r = invoke(fn, args, kind);
      kefJSONParameterList::queriedKeys = nullptr;
      read_[fn].insert(asked.begin(), asked.end());
      const std::string label = step.has("as") ? step.str("as") : "step" + std::to_string(index);
      index++;
      if (kind == kefHost::Returns::Pointer && r.pointer != nullptr) blocks_[label] = r.pointer;
    }
    invoke("delete_all_memory", {}, kefHost::Returns::Void);
  }

 private:
  KeySets& read_;
  std::map<std::string, void*> blocks_;
  std::map<std::string, std::string> texts_;
  std::vector<std::unique_ptr<std::string>> argumentTexts_;

  kefHost::Result invoke(const std::string& name, const std::vector<kefHost::Arg>& args, kefHost::Returns kind) {
    void* fn = dlsym(RTLD_DEFAULT, name.c_str());
    if (fn == nullptr) throw std::runtime_error("export " + name + " missing");
    // Out of the test log: the exports' own lines are the scenario runner's to check.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    kefHost::Result r = kefHost::call(fn, kind, args);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return r;
  }

  void addInput(const std::string& name, const Json& desc) {
    if (desc.has("text")) {
      texts_[name] = desc.str("text");
      return;
    }
    kefHost::HostBlock block = kefHost::buildBlock(desc);
    kefHost::Result r = invoke("allocate_js_array", {kefHost::Arg::ofInt(static_cast<int>(block.allocate))},
                               kefHost::Returns::Pointer);
    if (r.pointer == nullptr) throw std::runtime_error("no buffer for input " + name);
    const size_t n = std::min(block.bytes.size(), static_cast<size_t>(block.allocate));
    if (n > 0) std::memcpy(r.pointer, block.bytes.data(), n);
    blocks_[name] = r.pointer;
  }

  kefHost::Arg argument(const Json& a) {
    if (a.isNumber()) return kefHost::Arg::ofInt(static_cast<int>(a.number));
    if (a.isNull()) return kefHost::Arg::ofBlock(nullptr);
    if (a.isObject() && a.has("text")) {
      if (a.at("text").isNull()) return kefHost::Arg::ofText(nullptr);
      argumentTexts_.push_back(std::make_unique<std::string>(a.str("text")));
      return kefHost::Arg::ofText(argumentTexts_.back()->c_str());
    }
    auto text = texts_.find(a.text);
    if (text != texts_.end()) return kefHost::Arg::ofText(text->second.c_str());
    auto block = blocks_.find(a.text);
    // A result that a failed step never made stands for the null block.
    return kefHost::Arg::ofBlock(block == blocks_.end() ? nullptr : block->second);
  }
};

KeySets keysReadByTheCalls() {
  KeySets read;
  for (const std::string& folder : {std::string(QV_HOST_SCENARIO_DIR), std::string(QV_TEST_SOURCE_DIR "/interface/settingsReference")}) {
    for (const kefHost::Case& c : kefHost::loadCases(folder)) {
      if (!c.error.empty()) throw std::runtime_error(c.error);
      Replay(read).run(c.body);
    }
  }
  return read;
}
#endif

TEST(SettingsReference, ListsTheKeysOfEveryDeclaration) {
  const KeySets documented = documentedKeys(kefHost::readText(QV_TEST_SOURCE_DIR "/../interface/quorvex.h"));
  ASSERT_GE(documented.size(), 70u) << "the generated comments are missing from quorvex.h";
  EXPECT_TRUE(documented.at("gaussianSmoothImageWASM").count("radiusfactor"));
  EXPECT_TRUE(documented.at("morphologyOperationWASM").count("3d"));
  EXPECT_TRUE(documented.at("medianNormalizeImageWASM").empty());
}

// Each export reads exactly the keys its reference lists.
TEST(SettingsReference, MatchesTheKeysTheExportsRead) {
#ifndef QV_EXPORTS_BY_NAME
  GTEST_SKIP() << "the exports are looked up by name on Linux only";
#else
  const KeySets documented = documentedKeys(kefHost::readText(QV_TEST_SOURCE_DIR "/../interface/quorvex.h"));
  const KeySets read = keysReadByTheCalls();
  size_t asked = 0;
  for (const auto& e : read) asked += e.second.size();
  ASSERT_GT(asked, 100u) << "the key recorder saw next to nothing: are the exports this program's own?";
  for (const auto& entry : documented) {
    const std::string& name = entry.first;
    auto found = read.find(name);
    const std::set<std::string> none;
    const std::set<std::string>& asked = found == read.end() ? none : found->second;
    for (const std::string& key : asked)
      EXPECT_TRUE(entry.second.count(key)) << name << " reads \"" << key << "\", which its reference does not list";
    for (const std::string& key : entry.second)
      EXPECT_TRUE(asked.count(key)) << name << " never read its documented key \"" << key
                                    << "\" in any replayed call (a wrong key, or a call to add to "
                                       "tests/interface/settingsReference/)";
  }
  for (const auto& entry : read)
    EXPECT_TRUE(documented.count(entry.first)) << entry.first << " is called but has no reference comment";
#endif
}

}  // namespace
