// A host of its own for redirect_stdout, which moves the standard output of
// the whole process: it keeps a copy of its first standard output for the
// verdict, sends standard error to a file to read the refusals back, tries
// the refusals (standard output must keep working after each), then
// redirections into two files, through a symbolic link and to the null
// device, and checks the log files. Run in an empty folder; prints
// "log redirection: ok" (or what went wrong) on its first standard output.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#define dup _dup
#define write _write
#define mkdir(path, mode) _mkdir(path)
#else
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "quorvex.h"

namespace {

std::vector<std::string> problems;

std::string contents(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void expect(bool ok, const std::string& what) {
  if (!ok) problems.push_back(what);
}

// The table matrix that test_matrix4x4 prints row by row.
unsigned char* tableMatrix() {
  unsigned char* block = allocate_js_array(24 + 64);
  const int head[6] = {20002, 16, 8, 64, 4, 4};
  std::memcpy(block, head, sizeof head);
  float values[16];
  const float offsets[4] = {0, 5, 20, 45};
  for (int i = 0; i < 16; i++) values[i] = (i / 4 + 1) * 10.0f + offsets[i % 4];
  std::memcpy(block + 24, values, sizeof values);
  return block;
}

void refused(const char* name, const char* why) {
  const int result = redirect_stdout(name);
  expect(result == 0, std::string(why) + ": returned " + std::to_string(result));
  std::fflush(stderr);
  expect(contents("stderr.txt").find(std::string("Failed to open ") + name + "for logging \n") != std::string::npos,
         std::string(why) + ": no \"Failed to open\" line");
  std::printf("still working after %s\n", why);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const int verdict = dup(1);
  if (!std::freopen("stderr.txt", "w", stderr)) return 2;
  std::remove("keflog.txt");
  std::printf("before any redirection\n");
  std::fflush(stdout);

  refused("missing-folder/log.txt", "a missing folder");
  mkdir("folder", 0777);
  refused("folder", "a folder");
#ifndef _WIN32
  std::remove("pipe");
  expect(mkfifo("pipe", 0666) == 0, "cannot make the pipe");
  refused("pipe", "a pipe");  // would block without a reader, were it opened plainly
#endif

  unsigned char* table = tableMatrix();
  std::printf("last line before the log\n");  // left in the C buffer: must reach the old target
  expect(redirect_stdout("") == 1, "the first redirection failed");
  std::printf("host line in the first log\n");
  test_matrix4x4(table);
  expect(redirect_stdout("second.txt") == 1, "the second redirection failed");
  std::printf("host line in the second log\n");
  test_matrix4x4(table);
#ifndef _WIN32
  // A log reached through a symbolic link is the link's target.
  std::ofstream("target.txt") << "earlier text\n";
  std::remove("link.txt");
  expect(symlink("target.txt", "link.txt") == 0, "cannot make the link");
  expect(redirect_stdout("link.txt") == 1, "the redirection through a link failed");
  std::printf("host line in the linked log\n");
  std::fflush(stdout);
  const char* silence = "/dev/null";
#else
  const char* silence = "NUL";
#endif
  // A host silences the library with the null device.
  expect(redirect_stdout(silence) == 1, "the redirection to the null device failed");
  std::printf("host line to the null device\n");
  test_matrix4x4(table);
  std::fflush(stdout);
  jsdel_array(table);

  const std::string greeting = "\nHello from tolmar1700\n-------------------------------------------\n";
  const std::string first = contents("keflog.txt"), second = contents("second.txt");
  expect(first.rfind(greeting, 0) == 0, "keflog.txt does not start with the greeting");
  expect(first.find("host line in the first log\n") != std::string::npos, "the host's line is not in keflog.txt");
  expect(first.find(" row = 0C [ 10 15 30 55 ]\n") != std::string::npos, "the library's lines are not in keflog.txt");
  expect(first.find("second log") == std::string::npos, "keflog.txt goes on after the second redirection");
  expect(first.find("before the log") == std::string::npos, "earlier text reached keflog.txt");
  expect(second.rfind(greeting, 0) == 0, "second.txt does not start with the greeting");
  expect(second.find("host line in the second log\n") != std::string::npos, "the host's line is not in second.txt");
  expect(second.find(" row = 3C [ 40 45 60 85 ]\nSum = 0\n") != std::string::npos,
         "the library's lines are not in second.txt");
  expect(second.find("null device") == std::string::npos, "second.txt goes on after the null device");
#ifndef _WIN32
  const std::string linked = contents("target.txt");
  expect(linked.rfind(greeting, 0) == 0, "the link's target does not start with the greeting");
  expect(linked == greeting + "host line in the linked log\n", "the link's target holds: " + linked);
#endif

  std::string report = problems.empty() ? "log redirection: ok\n" : "";
  for (const std::string& p : problems) report += "log redirection: " + p + "\n";
  if (write(verdict, report.data(), static_cast<unsigned>(report.size())) < 0) return 3;
  return problems.empty() ? 0 : 1;
}
