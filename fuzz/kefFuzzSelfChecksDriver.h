// Fuzz driver of the self-checks. A 9-byte head (the check, the debug flag,
// a mask of the blocks passed as null pointers, three little-endian 16-bit
// block sizes), the three blocks, then a text as the rest (the JSON text,
// the MAT-file matrix name, the transformation text, or the log file name).
// redirect_stdout is not called: it would move the fuzzer's own standard
// output. Its name check, kefLogRedirection::openLogFile, is fuzzed instead,
// inside a private folder holding a folder and a pipe, which it must refuse,
// and symbolic links to a file (followed) and to the pipe (refused).
#ifndef KEF_FUZZ_SELF_CHECKS_DRIVER_H
#define KEF_FUZZ_SELF_CHECKS_DRIVER_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/kefFuzzHeadedInput.h"
#include "fuzz/kefFuzzJSONDriver.h"
#include "fuzz/kefFuzzSupport.h"
#include "interface/quorvex.h"
#include "selfcheck/kefLogRedirection.h"

namespace kefFuzz {

constexpr int kSelfChecks = 9;
constexpr int kSelfCheckHead = HeadedInput<3>::kHead;

inline std::string selfCheckInput(int which, const std::string (&blocks)[3], unsigned nullMask,
                                  const std::string& text, int debug) {
  return HeadedInput<3>::make(which, blocks, nullMask, text, debug);
}

// A private folder, made once, with the targets the name check refuses.
// Names are taken inside it by absolute path: the fuzzer's own working
// folder (where it writes its corpus) must stay as it is.
inline const std::string& logFolder() {
  static const std::string folder = [] {
    char name[] = "/tmp/qv-fuzz-log-XXXXXX";
    if (mkdtemp(name) == nullptr) return std::string();
    const std::string f = name;
    mkdir((f + "/folder").c_str(), 0700);
    std::FILE* target = std::fopen((f + "/target").c_str(), "w");
    if (target) std::fclose(target);
    if (symlink("target", (f + "/link").c_str()) != 0 || mkfifo((f + "/pipe").c_str(), 0600) != 0 ||
        symlink("pipe", (f + "/pipelink").c_str()) != 0)
      return std::string();
    return f;
  }();
  return folder;
}

// No climbing out of the folder.
inline std::string logName(const char* text) {
  std::string name(text);
  for (size_t i = name.find(".."); i != std::string::npos; i = name.find("..", i)) name[i] = '_';
  return logFolder() + "/" + name.substr(0, 200);
}

inline void checkLogName(const char* text, Outcome& out) {
  if (logFolder().empty()) return;
  const std::string name = logName(text);
  const int fd = kefLogRedirection::openLogFile(name.c_str());
  if (fd < 0) return;
  // Links are followed; only a file (none of the folder's devices) may open.
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) out.fail("the log file opened is no regular file: " + name);
  kefLogRedirection::closeLogFile(fd);
  // The folder's own entries stay for the next input.
  if (lstat(name.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && name != logFolder() + "/target") std::remove(name.c_str());
}

// Matrices of many columns make test_eigenUtils print and multiply
// columns^2 values: real work, not a fault.
inline bool selfCheckWorkBounded(const unsigned char* block, size_t size) {
  return block == nullptr || size < 24 || kefBlock::readInt(block, 0) != kefBlock::MATRIX_MAGIC ||
         kefBlock::readInt(block, 20) <= 256;
}

inline Outcome selfChecks(const uint8_t* bytes, size_t size) {
  Outcome out;
  HeadedInput<3> in;
  if (!in.split(bytes, size)) return out;
  const int which = in.which % kSelfChecks;
  const int debug = in.debug % 2;
  const unsigned nullMask = in.nullMask;
  const size_t* sizes = in.sizes;
  const uint8_t* const* at = in.at;
  const Balance before;
  try {
    HostBlock b0(at[0], sizes[0]), b1(at[1], sizes[1]), b2(at[2], sizes[2]);
    unsigned char* blocks[3] = {b0.get(), b1.get(), b2.get()};
    for (int i = 0; i < 3; i++)
      if (nullMask & (1u << i)) blocks[i] = nullptr;
    std::unique_ptr<char[]> owned = cString(in.text, in.textSize);
    const char* text = (nullMask & 0x10) ? nullptr : owned.get();
    switch (which) {
      case 0: {
        const float r = test_matrix4x4(blocks[0]);
        if (!(r >= 0) && r == r) out.fail("test_matrix4x4 gave a negative sum");
        break;
      }
      case 1: {
        unsigned char* m = test_create_4x4matrix(blocks[0], blocks[1], blocks[2], text, debug);
        if (m != nullptr && kefMemoryManagement::registeredSize(m) != 88) out.fail("the 4x4 matrix block is not 88 bytes");
        if (m != nullptr) jsdel_array(m);
        break;
      }
      case 2:
        if (selfCheckWorkBounded(blocks[0], sizes[0])) {
          const int r = test_eigenUtils(blocks[0], blocks[1]);
          if (r < -1 || r > 3) out.fail("test_eigenUtils out of -1..3");
        }
        break;
      case 3: {
        const float r = test_matlabParse(blocks[0], blocks[1], text, debug);
        if (r < 0) out.fail("test_matlabParse gave a negative difference");
        break;
      }
      case 4: {
        const int r = test_bendingEnergy(blocks[0]);
        if (r < -1 || r > 14) out.fail("test_bendingEnergy out of -1..14");
        break;
      }
      case 5: {
        unsigned char* t = test_mirrorComboTransformTextFileWASM(text, debug);
        if (text != nullptr && t == nullptr) out.fail("the mirror of a text gave null");
        if (t != nullptr) {
          touch(t, kefMemoryManagement::registeredSize(t));
          jsdel_array(t);
        }
        break;
      }
      case 6:
        if (test_wasm() != 1700) out.fail("test_wasm is not 1700");
        break;
      case 7:
        if (bytes[1] & 1)
          test_PTZConversions(debug);
        else
          test_eigenUtilOperations(debug);
        break;
      default:
        if (text != nullptr) checkLogName(text, out);
        break;
    }
  } catch (...) {
    out.fail("exception crossed the exported call");
  }
  before.check(out, "self-check");
  return out;
}

}  // namespace kefFuzz

#endif
