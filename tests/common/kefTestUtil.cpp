/*
 * Runs test code with its output redirected, hands out unique file names, and gets reference
 * results from a child Python process. A script goes to a file named by tempPath, runs through a
 * pipe, and its text comes back for numbers to turn into doubles; pyList carries values the other
 * way, into the script. Callers ask pythonAvailable first, since runPython itself does not check
 * it and a nonzero exit status fails the current test.
 */
#include "common/kefTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <process.h>
#define popen _popen
#define pclose _pclose
#else
#include <unistd.h>
#endif

namespace kefTest {

Output capture(const std::function<void()>& f) {
  std::ostringstream out, err;
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
  try {
    f();
  } catch (...) {
    // The buffers must go back before the exception leaves: out and err die during unwinding, and
    // std::cout would keep pointing at a destroyed buffer.
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    throw;
  }
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  return Output{out.str(), err.str()};
}

std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir ? dir : "/tmp";
#if defined(_WIN32)
  base = ".";
#endif
  // Keeps two calls with the same name apart within one process; the process id or token in the
  // name does so between processes.
  static int counter = 0;
  std::ostringstream p;
#if defined(_WIN32)
  p << base << "/qv_" << _getpid() << "_" << counter++ << "_" << name;
#elif defined(__EMSCRIPTEN__)
  // Every WebAssembly process has the same pid; the test programs share the
  // host's /tmp, so a random token keeps parallel tests apart.
  static const unsigned token = std::random_device{}();
  p << base << "/qv_" << token << "_" << counter++ << "_" << name;
#else
  p << base << "/qv_" << getpid() << "_" << counter++ << "_" << name;
#endif
  return p.str();
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reads to end of output before pclose, so the child is not cut off while writing. status is -1
// when the pipe cannot be opened, otherwise what pclose returns, with 0 for success.
static std::string runCommand(const std::string& command, int& status) {
  std::string result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return result;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.append(buffer, n);
  status = pclose(pipe);
  return result;
}

bool pythonAvailable() {
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
  return false;
#else
  // -1 means not yet asked; the answer is kept because each probe starts an interpreter and
  // imports numpy and scipy.
  static int available = -1;
  if (available < 0) {
    int status = 0;
    std::string r = runCommand("/usr/bin/python3 -c 'import numpy, scipy; print(1)' 2>/dev/null", status);
    available = (status == 0 && r.find('1') != std::string::npos) ? 1 : 0;
  }
  return available == 1;
#endif
}

std::string runPython(const std::string& script) {
  std::string path = tempPath("ref.py");
  {
    // The inner scope closes the stream, so the whole script is on disk before Python opens it.
    std::ofstream f(path);
    f << script;
  }
  int status = 0;
  std::string out = runCommand("/usr/bin/python3 " + path, status);
  std::remove(path.c_str());
  if (status != 0) ADD_FAILURE() << "reference script failed:\n" << script << "\noutput:\n" << out;
  return out;
}

std::vector<double> numbers(const std::string& text) {
  std::vector<double> values;
  std::string cleaned = text;
  for (char& c : cleaned)
    if (c == ',' || c == '[' || c == ']' || c == '(' || c == ')') c = ' ';
  std::istringstream in(cleaned);
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    double v = std::strtod(word.c_str(), &end);
    // strtod leaves end at the start of a word that holds no number, so such words are skipped; a
    // word like 12abc still gives 12.
    if (end != word.c_str()) values.push_back(v);
  }
  return values;
}

std::string pyList(const std::vector<double>& values) {
  std::ostringstream s;
  // 17 significant digits bring every finite double back unchanged.
  s.precision(17);
  s << "[";
  for (size_t i = 0; i < values.size(); i++) s << (i ? "," : "") << values[i];
  s << "]";
  return s.str();
}

}  // namespace kefTest

// Allocation-failure tests ask for absurd sizes on purpose: the sanitizer
// runtime must hand back null as the plain allocator does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
