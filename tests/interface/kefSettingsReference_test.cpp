// The settings reference (interface/quorvexReference.mjs, written into the
// comment above each declaration of quorvex.h) against the keys the exports
// really read: every call of the host scenario tables is replayed with the
// parameter list's key recorder on, and per export the keys asked for must
// be the keys documented, no more and no fewer, each read with the getter
// of its documented type and with its documented default. The exports are
// found by name in this program itself, which links every object of the
// library and exports its symbols (Linux only; the reference is the same for
// every build).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "host/kefHostBlocks.h"
#include "host/kefHostJson.h"
#include "host/kefHostLibrary.h"
#include "host/kefHostScenarioTables.h"
#include "support/kefJSONParameterList.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#define QV_EXPORTS_BY_NAME 1
#endif

namespace {

using kefHost::Json;
// Export -> key -> how it was asked for (see kefJSONParameterList::queriedKeys).
using KeySets = std::map<std::string, kefJSONParameterList::KeyUses>;

// A documented key: its type as the comment names it, and its default.
struct Documented {
  std::string type, defaultText;
};
using Reference = std::map<std::string, std::map<std::string, Documented>>;

// Export -> the keys its generated comment lists under "Keys:", each entry
// `"key" (type, default D): what it does` with continuation lines indented
// two more.
Reference documentedKeys(const std::string& header) {
  Reference reference;
  const std::regex opening(R"re(^/\*\* ([A-Za-z_0-9]+): )re");
  const std::regex entry(R"re(^"([^"]+)" \((.*?), default (.*?)\): )re");
  std::string current, pending;
  bool inKeys = false;
  auto flush = [&] {
    std::smatch m;
    if (!pending.empty() && std::regex_search(pending, m, entry)) reference[current][m[1]] = {m[2], m[3]};
    pending.clear();
  };
  std::istringstream lines(header);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    const bool continued = line.rfind("        ", 0) == 0;
    if (inKeys && continued) {
      pending += " " + line.substr(8);
      continue;
    }
    flush();
    if (std::regex_search(line, m, opening)) {
      current = m[1];
      reference[current];
      inKeys = false;
    } else if (line.rfind("QUORVEX_API", 0) == 0) {
      current.clear();
      inKeys = false;
    } else if (!current.empty() && line == "    Keys:") {
      inKeys = true;
    } else if (inKeys && line.rfind("      \"", 0) == 0) {
      pending = line.substr(6);
    }
  }
  flush();
  return reference;
}

// The getters a documented type is read with ("count" goes with any).
bool getterFits(const std::string& getter, const std::string& type) {
  if (getter == "count") return true;
  if (type == "integer" || type == "integers") return getter == "int";
  if (type == "number" || type == "numbers" || type == "number or numbers") return getter == "float";
  if (type == "boolean") return getter == "bool";
  return getter == "text" && (type == "text" || type[0] == '"');
}

// A use ("int 1", "float 0.15", "bool true", "text low") agrees with a
// documented default that is a number, true/false or a quoted text; other
// defaults ("the input's", "[1, 1, 1]") are described, not compared.
bool defaultFits(const std::string& use, const std::string& documented) {
  const size_t blank = use.find(' ');
  if (blank == std::string::npos) return true;
  const std::string getter = use.substr(0, blank), value = use.substr(blank + 1);
  if (getter == "text") {
    if (documented.size() < 2 || documented.front() != '"' || documented.back() != '"') return true;
    return value == documented.substr(1, documented.size() - 2);
  }
  if (getter == "bool") return (documented != "true" && documented != "false") || value == documented;
  char* end = nullptr;
  const double expected = std::strtod(documented.c_str(), &end);
  if (documented.empty() || *end != '\0') return true;
  return static_cast<float>(std::strtod(value.c_str(), nullptr)) == static_cast<float>(expected);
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
      const kefHost::Returns kind = kefHost::stepReturns(step);
      kefJSONParameterList::KeyUses asked;
      kefJSONParameterList::queriedKeys = &asked;
      kefHost::Result r = invoke(fn, args, kind);
      kefJSONParameterList::queriedKeys = nullptr;
      for (const auto& key : asked) read_[fn][key.first].insert(key.second.begin(), key.second.end());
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
    return kefHost::stepArgument(a, argumentTexts_, [&](const std::string& name) {
      auto text = texts_.find(name);
      if (text != texts_.end()) return kefHost::Arg::ofText(text->second.c_str());
      // A result that a failed step never made stands for the null block.
      auto block = blocks_.find(name);
      return kefHost::Arg::ofBlock(block == blocks_.end() ? nullptr : block->second);
    });
  }
};

KeySets keysReadByTheCalls() {
  KeySets read;
  for (const kefHost::Case& c : kefHost::loadCases(QV_HOST_SCENARIO_DIR)) {
    if (!c.error.empty()) throw std::runtime_error(c.error);
    Replay(read).run(c.body);
  }
  return read;
}
#endif

TEST(SettingsReference, ListsTheKeysOfEveryDeclaration) {
  const Reference documented = documentedKeys(kefHost::readText(QV_TEST_SOURCE_DIR "/../interface/quorvex.h"));
  ASSERT_GE(documented.size(), 70u) << "the generated comments are missing from quorvex.h";
  const Documented& radius = documented.at("gaussianSmoothImageWASM").at("radiusfactor");
  EXPECT_EQ(radius.type, "number");
  EXPECT_EQ(radius.defaultText, "1.5");
  EXPECT_EQ(documented.at("morphologyOperationWASM").at("operation").defaultText, "\"median\"");
  EXPECT_EQ(documented.at("resliceImageWASM").at("datatype").defaultText, "the input's type");
  EXPECT_TRUE(documented.at("medianNormalizeImageWASM").empty());
}

TEST(SettingsReference, ComparesGettersAndDefaults) {
  struct Row {
    const char* use;
    const char* type;
    const char* defaultText;
    bool fits;
  };
  const Row rows[] = {
      {"int 1", "integer", "1", true},        {"float 1", "integer", "1", false},
      {"float 0.15", "number", "0.15", true}, {"float 0.2", "number", "0.15", false},
      {"bool true", "boolean", "true", true}, {"bool false", "boolean", "true", false},
      {"int 0", "boolean", "false", false},   {"text low", "text", "\"low\"", true},
      {"text high", "text", "\"low\"", false}, {"text ", "text", "the input's type", true},
      {"int -1", "integers", "the input's", true}, {"count", "numbers", "[1, 1, 1]", true},
      {"text median", "\"dilate\" | \"erode\" | \"median\"", "\"median\"", true},
  };
  for (const Row& r : rows) {
    const std::string use = r.use;
    const bool fits = getterFits(use.substr(0, use.find(' ')), r.type) && defaultFits(use, r.defaultText);
    EXPECT_EQ(fits, r.fits) << r.use << " against (" << r.type << ", default " << r.defaultText << ")";
  }
}

// Each export reads exactly the keys its reference lists, with the getter
// of the documented type and the documented default.
TEST(SettingsReference, MatchesTheKeysTheExportsRead) {
#ifndef QV_EXPORTS_BY_NAME
  GTEST_SKIP() << "the exports are looked up by name on Linux only";
#else
  const Reference documented = documentedKeys(kefHost::readText(QV_TEST_SOURCE_DIR "/../interface/quorvex.h"));
  const KeySets read = keysReadByTheCalls();
  size_t asked = 0;
  for (const auto& e : read) asked += e.second.size();
  ASSERT_GT(asked, 100u) << "the key recorder saw next to nothing: are the exports this program's own?";
  for (const auto& entry : documented) {
    const std::string& name = entry.first;
    auto found = read.find(name);
    const kefJSONParameterList::KeyUses none;
    const kefJSONParameterList::KeyUses& uses = found == read.end() ? none : found->second;
    for (const auto& key : uses) {
      auto doc = entry.second.find(key.first);
      if (doc == entry.second.end()) {
        ADD_FAILURE() << name << " reads \"" << key.first << "\", which its reference does not list";
        continue;
      }
      for (const std::string& use : key.second) {
        EXPECT_TRUE(getterFits(use.substr(0, use.find(' ')), doc->second.type))
            << name << " reads \"" << key.first << "\" as " << use << ", documented as " << doc->second.type;
        EXPECT_TRUE(defaultFits(use, doc->second.defaultText))
            << name << " reads \"" << key.first << "\" as " << use << ", documented with default "
            << doc->second.defaultText;
      }
    }
    for (const auto& key : entry.second)
      EXPECT_TRUE(uses.count(key.first)) << name << " never read its documented key \"" << key.first
                                         << "\" in any scenario call (a wrong key, or a case to add to "
                                            "tests/host/scenarios)";
  }
  for (const auto& entry : read)
    EXPECT_TRUE(documented.count(entry.first)) << entry.first << " is called but has no reference comment";
#endif
}

}  // namespace
