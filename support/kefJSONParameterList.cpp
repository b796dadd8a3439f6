/*
 * Turns JSON text into a map from key to value texts and answers typed queries from it. Parsing
 * runs the tokenizer once over the whole text, then walks its flat token array and copies each key
 * and value out, so the list keeps no pointer into the caller's text. The getters share two
 * lookups, one for a whole list and one for a single entry, and convert the text anew on each
 * call. The setters store text too, so a set value is read back the same way as a parsed one.
 */
#include "support/kefJSONParameterList.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "core/kefClassicNumbers.h"
#include "support/kefJsmn.h"

namespace {

// The object, each key, each value and each array element take one token. An object of 63 plain
// pairs needs 1 + 2 * 63 = 127 and fits; 64 pairs need 129, and the whole parse fails instead of
// keeping the first ones.
constexpr unsigned int kMaxTokens = 128;
const char* const kRule = "_______________________________";

// Copies the raw characters between the token's offsets: a string comes without its quotes and
// with its escapes undecoded, a container as its full source text, brackets included. Offsets that
// are unset or outside the text give an empty string.
std::string tokenText(const char* text, size_t length, const jsmntok_t& token) {
  if (token.start < 0 || token.end < token.start || static_cast<size_t>(token.end) > length)
    return std::string();
  return std::string(text + token.start, static_cast<size_t>(token.end - token.start));
}

}  // namespace

kefJSONParameterList::kefJSONParameterList(const std::string& object_name)
    : kefObject(object_name) {
  class_name = "kefJSONParameterList";
}

kefJSONParameterList::~kefJSONParameterList() { parameters.clear(); }

int kefJSONParameterList::parseJSONString(const char* text) {
  parameters.clear();
  if (text == nullptr) {
    std::cerr << "Failed to parse JSON: no text given" << std::endl;
    return 0;
  }
  size_t length = std::strlen(text);
  // The tokenizer keeps offsets in int.
  if (length > static_cast<size_t>(INT_MAX)) {
    std::cerr << "Failed to parse JSON: text of " << length << " bytes is too long" << std::endl;
    return 0;
  }

  jsmn_parser parser;
  jsmntok_t tokens[kMaxTokens];
  jsmn_init(&parser);
  int r = jsmn_parse(&parser, text, length, tokens, kMaxTokens);
  if (r < 0) {
    std::cerr << "Failed to parse JSON: " << r << std::endl;
    return 0;
  }
  // The count is tested first because an empty text yields no tokens, and tokens[0] would then be
  // read uninitialized.
  if (r == 0 || tokens[0].type != JSMN_OBJECT) {
    std::cerr << "Object Expected: " << r << std::endl;
    return 0;
  }

  // Direct array elements are taken as values; anything else is one value
  // token. The tokens inside a nested container are then walked like
  // top-level pairs, which is what callers have always seen.
  int i = 1;
  // For {"a":[1,2],"b":3} there are seven tokens: i = 1 reads a with two elements and moves on by
  // 4 to b at 5, then by 2 to the end at 7. For {"a":{"b":1}}, a gets the text {"b":1}, and b is
  // then stored as a key of its own.
  while (i < r) {
    std::string key = tokenText(text, length, tokens[i]);
    // A key with no token after it has no value: it is dropped, so an
    // earlier value of the same key stays.
    if (i + 1 >= r) break;
    const jsmntok_t& value = tokens[i + 1];
    std::vector<std::string> list;
    if (value.type == JSMN_ARRAY) {
      int count = value.size;
      int available = r - (i + 2);
      // Keeps i + 2 + k below r, so only tokens the parser filled are read.
      if (count > available) count = available;
      if (count < 0) count = 0;
      list.reserve(static_cast<size_t>(count));
      for (int k = 0; k < count; k++) list.push_back(tokenText(text, length, tokens[i + 2 + k]));
      i += count + 2;
    } else {
      list.push_back(tokenText(text, length, value));
      i += 2;
    }
    // A repeated key replaces the earlier list. An empty array is stored as an empty list: it
    // counts as a parameter, though the getters return their default for it.
    parameters[key] = std::move(list);
  }
  return 1;
}

void kefJSONParameterList::print(const std::string& title, const std::string& prefix) const {
  // Each line is made in the classic locale (the counts), then written and
  // flushed.
  auto line = [](const std::ostringstream& text) { std::cout << text.str() << std::endl; };
  std::ostringstream head = kefClassicNumbers::classicStream();
  head << prefix << kRule;
  line(head);
  std::ostringstream name = kefClassicNumbers::classicStream();
  name << prefix << (title.empty() ? std::string(" Printing JSON Parameter List") : title);
  line(name);
  line(head);
  // The map is ordered, so the lines come out sorted by key, not in the order of the JSON text.
  for (const auto& entry : parameters) {
    std::ostringstream text = kefClassicNumbers::classicStream();
    text << prefix << " \"" << entry.first << "\"=[ ";
    for (size_t k = 0; k < entry.second.size(); k++) {
      if (k > 0) text << ", ";
      text << "\"" << entry.second[k] << "\" ";
    }
    text << " ]  ( sz=" << entry.second.size() << ")";
    line(text);
  }
  line(head);
}

kefJSONParameterList::KeyUses* kefJSONParameterList::queriedKeys = nullptr;

// Dereferences the hook unchecked, so every caller tests it for null first. Repeated identical
// queries collapse into one entry of the set.
void kefJSONParameterList::recordUse(const std::string& key, const std::string& use) {
  (*queriedKeys)[key].insert(use);
}

const std::vector<std::string>* kefJSONParameterList::values(const std::string& key) const {
  auto found = parameters.find(key);
  if (found == parameters.end() || found->second.empty()) return nullptr;
  return &found->second;
}

// The negative test must come before the cast, which would turn -1 into a huge index. The pointer
// refers to the stored text and holds only until that key is set again or the list is parsed anew.
const std::string* kefJSONParameterList::valueAt(const std::string& key, int index) const {
  const std::vector<std::string>* list = values(key);
  if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->size()) return nullptr;
  return &(*list)[static_cast<size_t>(index)];
}

int kefJSONParameterList::getIntValue(const std::string& key, int defaultValue, int index) const {
  // Recorded before the lookup, so keys that are absent and fall back to the default are noted as
  // well.
  if (queriedKeys != nullptr) recordUse(key, "int " + std::to_string(defaultValue));
  const std::string* text = valueAt(key, index);
  if (text == nullptr) return defaultValue;
  // strtoll saturates where atoi's overflow is undefined; the rest is the same.
  long long v = std::strtoll(text->c_str(), nullptr, 10);
  // The clamp is done in the wider type, before narrowing: 3000000000 returns INT_MAX. A present
  // text without a leading number gives 0, not the default.
  if (v < INT_MIN) return INT_MIN;
  if (v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

float kefJSONParameterList::getFloatValue(const std::string& key, float defaultValue,
                                          int index) const {
  if (queriedKeys != nullptr) {
    std::ostringstream text = kefClassicNumbers::classicStream();
    text << defaultValue;
    recordUse(key, "float " + text.str());
  }
  const std::string* text = valueAt(key, index);
  if (text == nullptr) return defaultValue;
  double v = kefClassicNumbers::toDouble(text->c_str(), nullptr);
  // Beyond the float range rounding gives an infinity; said explicitly
  // rather than left to the conversion.
  if (v > FLT_MAX) return HUGE_VALF;
  if (v < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(v);
}

// For an array only the first element is returned; the others are reached through the index of the
// numeric getters.
std::string kefJSONParameterList::getValue(const std::string& key,
                                           const std::string& defaultValue) const {
  if (queriedKeys != nullptr) recordUse(key, "text " + defaultValue);
  const std::vector<std::string>* list = values(key);
  return list == nullptr ? defaultValue : list->front();
}

int kefJSONParameterList::getBooleanValue(const std::string& key, int defaultValue) const {
  if (queriedKeys != nullptr) recordUse(key, defaultValue != 0 ? "bool true" : "bool false");
  const std::vector<std::string>* list = values(key);
  if (list == nullptr) return defaultValue;
  // The default covers only an absent key or empty list: a present "1" or "True" reads as 0 even
  // when the default is 1.
  return list->front() == "true" ? 1 : 0;
}

int kefJSONParameterList::getNumComponents(const std::string& key) const {
  if (queriedKeys != nullptr) recordUse(key, "count");
  // Looks in the map directly, since an absent key and an empty array both give 0 here.
  auto found = parameters.find(key);
  return found == parameters.end() ? 0 : static_cast<int>(found->second.size());
}

int kefJSONParameterList::getNumberOfParameters() const {
  return static_cast<int>(parameters.size());
}

// Like the other setters, replaces the whole list: a key that held three values has one component
// afterwards.
void kefJSONParameterList::setIntValue(const std::string& key, int value) {
  parameters[key] = {std::to_string(value)};
}

void kefJSONParameterList::setFloatValue(const std::string& key, float value) {
  std::ostringstream text = kefClassicNumbers::classicStream();
  text << value;
  parameters[key] = {text.str()};
}

void kefJSONParameterList::setValue(const std::string& key, const std::string& value) {
  parameters[key] = {value};
}

void kefJSONParameterList::setBooleanValue(const std::string& key, int value) {
  // Only positive values store "true", so -1 is stored as "false" and reads back as 0.
  parameters[key] = {value > 0 ? "true" : "false"};
}
