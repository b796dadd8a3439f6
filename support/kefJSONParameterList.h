// The settings of one call: a flat JSON object read into key -> list of
// value texts. Values stay the texts written in the JSON; the typed getters
// convert them on demand and fall back to the caller's default.
#ifndef KEF_JSON_PARAMETER_LIST_H
#define KEF_JSON_PARAMETER_LIST_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/kefObject.h"

class kefJSONParameterList : public kefObject {
 public:
  explicit kefJSONParameterList(const std::string& name);
  ~kefJSONParameterList() override;

  // Replaces the whole list by the pairs of the text: 1 parsed, 0 failed
  // (the reason on standard error, the list left empty).
  int parseJSONString(const char* text);
  void print(const std::string& title, const std::string& prefix) const;

  // Decimal integer at the start of the text (2.9 reads 2, true reads 0),
  // clamped to the int range.
  int getIntValue(const std::string& key, int defaultValue, int index = 0) const;
  // Leading floating-point number of the text, rounded to float.
  float getFloatValue(const std::string& key, float defaultValue, int index = 0) const;
  std::string getValue(const std::string& key, const std::string& defaultValue) const;
  // 1 only for the exact text "true".
  int getBooleanValue(const std::string& key, int defaultValue) const;
  int getNumComponents(const std::string& key) const;
  int getNumberOfParameters() const;

  void setIntValue(const std::string& key, int value);
  void setFloatValue(const std::string& key, float value);
  void setValue(const std::string& key, const std::string& value);
  void setBooleanValue(const std::string& key, int value);

  // Test hook, null unless a test sets it: every key a getter of any list
  // asks for, with how it asked ("int 1", "float 0.15", "bool true",
  // "text low": the getter and its default; "count" for
  // getNumComponents), so that a test can hold what the exports really
  // read against what their reference documents.
  using KeyUses = std::map<std::string, std::set<std::string>>;
  static KeyUses* queriedKeys;

 private:
  static void recordUse(const std::string& key, const std::string& use);

  // The value texts of a key, or null when the key is absent or its list is
  // empty (an empty array reads as absent).
  const std::vector<std::string>* values(const std::string& key) const;
  const std::string* valueAt(const std::string& key, int index) const;

  std::map<std::string, std::vector<std::string>> parameters;
};

#endif
