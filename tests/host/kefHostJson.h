// A small JSON reader for the host scenario tables: objects keep their key
// order, numbers are doubles. Test data only; the library is not involved.
#ifndef KEF_HOST_JSON_H
#define KEF_HOST_JSON_H

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kefHost {

// Turns JSON text into a tree of Json values and gives callers keyed access to it. JsonReader
// walks the text once by recursive descent, moving a single offset forward, and each nested array
// or object is built by a further call of its value method. The kind field tells which of the
// payload fields holds the data, while the others keep their defaults. Malformed input throws a
// runtime_error, so parseJson hands back a tree only when the whole text was consumed.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;                            // Array
  std::vector<std::pair<std::string, Json>> members;  // Object, in file order

  bool isNull() const { return kind == Null; }
  bool isNumber() const { return kind == Number; }
  bool isString() const { return kind == String; }
  bool isArray() const { return kind == Array; }
  bool isObject() const { return kind == Object; }

  // Searches linearly, so the first of two equal keys wins. On anything but an object, members is
  // empty and the result is null. The pointer refers into members and is valid only while that
  // vector stays unchanged.
  const Json* find(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  bool has(const std::string& key) const { return find(key) != nullptr; }
  const Json& at(const std::string& key) const {
    const Json* j = find(key);
    if (j == nullptr) throw std::runtime_error("missing key \"" + key + "\"");
    return *j;
  }
  // A missing key and a value of another kind both give the fallback, whereas at() throws on a
  // missing key.
  std::string str(const std::string& key, const std::string& otherwise = "") const {
    const Json* j = find(key);
    return j != nullptr && j->isString() ? j->text : otherwise;
  }
  double num(const std::string& key, double otherwise = 0) const {
    const Json* j = find(key);
    return j != nullptr && j->isNumber() ? j->number : otherwise;
  }
  // Kinds are not checked: an item that is no number counts as its default 0, so [1, "a", 3] gives
  // 1, 0, 3.
  std::vector<double> numbers() const {
    std::vector<double> v;
    for (const auto& i : items) v.push_back(i.number);
    return v;
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}

  Json parse() {
    Json j = value();
    space();
    // Without this check "1 2" would pass as 1; here it fails at offset 2.
    if (p_ != s_.size()) fail("text after the value");
    return j;
  }

 private:
  // Held by reference, so the text must outlive the reader.
  const std::string& s_;
  size_t p_ = 0;

  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(p_));
  }
  void space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n' || s_[p_] == '\r' || s_[p_] == '\t')) p_++;
  }
  // Skips whitespace even when c does not follow, so a failed take can still move p_.
  bool take(char c) {
    space();
    if (p_ < s_.size() && s_[p_] == c) {
      p_++;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail(std::string("expected '") + c + "'");
  }
  bool word(const char* w) {
    size_t n = std::char_traits<char>::length(w);
    if (s_.compare(p_, n, w) != 0) return false;
    p_ += n;
    return true;
  }

  Json value() {
    space();
    if (p_ >= s_.size()) fail("unexpected end");
    Json j;
    char c = s_[p_];
    if (c == '{') {
      p_++;
      j.kind = Json::Object;
      if (take('}')) return j;
      // A comma commits the loop to another member, so a trailing comma as in {"a":1,} fails in
      // string().
      do {
        space();
        std::string key = string();
        expect(':');
        j.members.emplace_back(key, value());
      } while (take(','));
      expect('}');
    } else if (c == '[') {
      p_++;
      j.kind = Json::Array;
      if (take(']')) return j;
      do j.items.push_back(value());
      while (take(','));
      expect(']');
    } else if (c == '"') {
      j.kind = Json::String;
      j.text = string();
    } else if (word("true")) {
      j.kind = Json::Bool;
      j.boolean = true;
    } else if (word("false")) {
      j.kind = Json::Bool;
    } else if (word("null")) {
      j.kind = Json::Null;
    } else {
      // strtod reports where the number ends, and that distance moves p_: "12.5," advances it by
      // 4.
      const char* begin = s_.c_str() + p_;
      char* end = nullptr;
      j.number = std::strtod(begin, &end);
      if (end == begin) fail("unexpected character");
      j.kind = Json::Number;
      p_ += static_cast<size_t>(end - begin);
    }
    return j;
  }

  // Needs p_ exactly on the opening quote, since it skips no whitespace itself.
  std::string string() {
    if (p_ >= s_.size() || s_[p_] != '"') fail("expected a string");
    p_++;
    std::string out;
    while (p_ < s_.size() && s_[p_] != '"') {
      char c = s_[p_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (p_ >= s_.size()) fail("unfinished escape");
      char e = s_[p_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (p_ + 4 > s_.size()) fail("short \\u escape");
          // For example, 00e9 is below 0x800 and becomes the two bytes C3 A9, while 20ac becomes
          // E2 82 AC.
          unsigned code = static_cast<unsigned>(std::stoul(s_.substr(p_, 4), nullptr, 16));
          p_ += 4;
          // Tables hold ASCII and the odd control character; encode as UTF-8.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        // Covers the escaped quote, backslash and slash, which stand for themselves.
        default: out += e;
      }
    }
    if (p_ >= s_.size()) fail("unfinished string");
    p_++;
    return out;
  }
};

inline Json parseJson(const std::string& text) { return JsonReader(text).parse(); }

}  // namespace kefHost

#endif
