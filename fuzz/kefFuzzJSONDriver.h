// Fuzz driver of the JSON parameter list: the input is the text (cut at its
// first NUL, as a C string would be); every getter is then asked for the
// words of the text and for the keys the exports read, at every index.
#ifndef KEF_FUZZ_JSON_DRIVER_H
#define KEF_FUZZ_JSON_DRIVER_H

#include <cctype>
#include <memory>
#include <set>

#include "fuzz/kefFuzzSupport.h"
#include "support/kefJSONParameterList.h"

namespace kefFuzz {

// The text in a buffer of exactly its length plus the NUL, so a read past
// the terminator is an overrun the sanitizer sees.
inline std::unique_ptr<char[]> cString(const uint8_t* bytes, size_t size) {
  std::unique_ptr<char[]> text(new char[size + 1]);
  if (size > 0) std::memcpy(text.get(), bytes, size);
  text[size] = '\0';
  return text;
}

// Candidate keys: runs of letters, digits and underscores in the text, and
// the keys the exported operations read.
inline std::set<std::string> candidateKeys(const char* text) {
  std::set<std::string> keys = {"datatype", "interpolation", "dimensions", "spacing", "bounds",
                                "backgroundValue", "debug", ""};
  std::string word;
  for (const char* p = text;; p++) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch != 0 && (std::isalnum(ch) || ch == '_')) {
      word += static_cast<char>(ch);
      continue;
    }
    if (!word.empty() && keys.size() < 64) keys.insert(word);
    word.clear();
    if (ch == 0) break;
  }
  return keys;
}

inline void readEverything(const kefJSONParameterList& list, const std::set<std::string>& keys,
                           Outcome& out) {
  for (const std::string& key : keys) {
    const int n = list.getNumComponents(key);
    if (n < 0 || n > 128) out.fail("impossible component count for a key");
    for (int i = -1; i <= n; i++) {
      const int a = list.getIntValue(key, 7, i);
      const float f = list.getFloatValue(key, 7.5f, i);
      if ((i < 0 || i >= n) && (a != 7 || f != 7.5f)) out.fail("out-of-range index did not give the default");
    }
    const std::string v = list.getValue(key, "default");
    const int b = list.getBooleanValue(key, 5);
    if (n == 0 && (v != "default" || b != 5)) out.fail("absent key did not give the default");
    if (n > 0 && b != 0 && b != 1) out.fail("boolean of a present key is neither 0 nor 1");
  }
}

inline Outcome jsonParameterList(const uint8_t* bytes, size_t size) {
  Outcome out;
  const Balance before;
  try {
    std::unique_ptr<char[]> text = cString(bytes, size);
    const std::set<std::string> keys = candidateKeys(text.get());
    {
      kefJSONParameterList list("jsonplist");
      const int ok = list.parseJSONString(text.get());
      const int count = list.getNumberOfParameters();
      if (!ok && count != 0) out.fail("failed parse left parameters");
      // 128 tokens hold at most 63 pairs after the object itself.
      if (count > 63) out.fail("more parameters than 128 tokens can hold");
      readEverything(list, keys, out);
      list.print("", "     ");

      // A second parse replaces the first entirely.
      if (list.parseJSONString(text.get()) != ok || list.getNumberOfParameters() != count)
        out.fail("parsing the same text twice differs");
      list.setIntValue("datatype", -3);
      list.setFloatValue("spacing", 1.5e-7f);
      list.setBooleanValue("debug", -1);
      list.setValue("interpolation", text.get());
      readEverything(list, keys, out);
      list.print("fuzz", "");
    }
  } catch (const std::bad_alloc&) {
  } catch (...) {
    out.fail("unexpected exception");
  }
  before.check(out, "JSON parameter list");
  return out;
}

}  // namespace kefFuzz

#endif
