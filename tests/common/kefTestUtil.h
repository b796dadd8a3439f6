// Shared test helpers: capturing what the library prints, and calling the
// reference tools (numpy, scipy, nibabel ...) through /usr/bin/python3.
#ifndef KEF_TEST_UTIL_H
#define KEF_TEST_UTIL_H

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace kefTest {

struct Output {
  std::string out;
  std::string err;
};

// Runs f with std::cout and std::cerr redirected into strings.
Output capture(const std::function<void()>& f);

// True when /usr/bin/python3 runs with numpy and scipy (never under wine or
// Node, where the test programs cannot start it).
bool pythonAvailable();

// Runs a Python script with /usr/bin/python3; returns its standard output.
// A failing script fails the current test.
std::string runPython(const std::string& script);

// Every number in a text, in order (whitespace, commas and brackets separate).
std::vector<double> numbers(const std::string& text);

std::string tempPath(const std::string& name);
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readFile(const std::string& path);

// Python literal of a list of numbers, full precision.
std::string pyList(const std::vector<double>& values);

// What std::cout receives while it lives; swapping the stream buffer works
// in every build, the WebAssembly test runner included (gtest's
// CaptureStdout loses long output there).
class CoutCapture {
 public:
  CoutCapture() : old(std::cout.rdbuf(text.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  std::string str() const { return text.str(); }

 private:
  std::ostringstream text;
  std::streambuf* old;
};

}  // namespace kefTest

#define QV_REQUIRE_PYTHON()                                          \
  do {                                                               \
    if (!kefTest::pythonAvailable()) GTEST_SKIP() << "no reference python"; \
  } while (0)

#endif
