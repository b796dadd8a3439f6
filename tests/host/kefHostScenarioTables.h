// The host scenario tables (scenarios/*.json, format in SCENARIOS.md) read
// into one case per entry and voxel type, and the arguments and result kind
// of a step, for the scenario runner and for the tests that replay the
// tables' calls.
#ifndef KEF_HOST_SCENARIO_TABLES_H
#define KEF_HOST_SCENARIO_TABLES_H

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/kefHostBlocks.h"
#include "host/kefHostJson.h"
#include "host/kefHostLibrary.h"

namespace kefHost {

struct Case {
  std::string id;  // <table>.<case>[_<type>], also the test name
  Json body;
  std::string error;  // a table that could not be read
};

// GoogleTest prints a parameter in its test's listing.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.id; }

inline std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void substitute(Json& j, const std::string& from, const std::string& to) {
  if (j.isString()) {
    for (size_t at = j.text.find(from); at != std::string::npos; at = j.text.find(from, at + to.size()))
      j.text.replace(at, from.size(), to);
  }
  for (auto& i : j.items) substitute(i, from, to);
  for (auto& m : j.members) substitute(m.second, from, to);
}

inline std::vector<std::string> tableFiles(const std::string& folder) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) files.push_back(name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// One case per table entry, and one per voxel type where the entry lists
// "types" ("all" or names).
inline std::vector<Case> loadCases(const std::string& folder) {
  std::vector<Case> cases;
  for (const std::string& file : tableFiles(folder)) {
    const std::string table = file.substr(0, file.size() - 5);
    Json root;
    try {
      root = kefHost::parseJson(readText(folder + "/" + file));
    } catch (const std::exception& e) {
      cases.push_back(Case{table + "_unreadable", Json(), file + ": " + e.what()});
      continue;
    }
    for (const Json& entry : root.at("cases").items) {
      const std::string name = table + "." + entry.str("name");
      std::vector<std::string> types;
      if (const Json* t = entry.find("types")) {
        if (t->isString() && t->text == "all")
          for (const auto& v : kefHost::voxelTypes()) types.push_back(v.name);
        for (const Json& n : t->items) types.push_back(n.text);
      }
      if (types.empty()) {
        cases.push_back(Case{name, entry, ""});
        continue;
      }
      for (const std::string& type : types) {
        Case c{name + "_" + type, entry, ""};
        substitute(c.body, "${type}", type);
        substitute(c.body, "${code}", std::to_string(kefHost::voxelType(type).code));
        cases.push_back(c);
      }
    }
  }
  return cases;
}

// The result kind a step names in "returns" (default a block).
inline Returns stepReturns(const Json& step) {
  const std::string returns = step.str("returns", "block");
  return returns == "int"     ? Returns::Int
         : returns == "float" ? Returns::Float
         : returns == "void"  ? Returns::Void
                              : Returns::Pointer;
}

// An argument of a step: a number, null (the null block), {"text": ...}
// (kept alive in `texts`) or {"text": null}; any other string names an
// input or earlier result, which named(name) turns into its argument.
template <class Named>
Arg stepArgument(const Json& a, std::vector<std::unique_ptr<std::string>>& texts, Named&& named) {
  if (a.isNumber()) return Arg::ofInt(static_cast<int>(a.number));
  if (a.isNull()) return Arg::ofBlock(nullptr);
  if (a.isObject() && a.has("text")) {
    if (a.at("text").isNull()) return Arg::ofText(nullptr);
    texts.push_back(std::make_unique<std::string>(a.str("text")));
    return Arg::ofText(texts.back()->c_str());
  }
  return named(a.text);
}

}  // namespace kefHost

#endif
