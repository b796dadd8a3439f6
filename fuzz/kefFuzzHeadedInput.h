// The input form of the drivers whose exports take a few blocks and a
// text: a head of 3 + 2N bytes (the export, the debug flag, a mask of the
// blocks passed as null pointers, N little-endian 16-bit block sizes), the
// N blocks, then the text as the rest. A size beyond what is left is cut.
#ifndef KEF_FUZZ_HEADED_INPUT_H
#define KEF_FUZZ_HEADED_INPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kefFuzz {

template <size_t N>
struct HeadedInput {
  static constexpr size_t kHead = 3 + 2 * N;
  uint8_t which = 0, debug = 0;
  unsigned nullMask = 0;
  const uint8_t* at[N] = {};
  size_t sizes[N] = {};
  const uint8_t* text = nullptr;
  size_t textSize = 0;

  static std::string make(int which, const std::string (&blocks)[N], unsigned nullMask, const std::string& text,
                          int debug) {
    std::string head(kHead, '\0');
    head[0] = static_cast<char>(which);
    head[1] = static_cast<char>(debug);
    head[2] = static_cast<char>(nullMask);
    std::string body;
    for (size_t i = 0; i < N; i++) {
      head[3 + 2 * i] = static_cast<char>(blocks[i].size() & 0xff);
      head[4 + 2 * i] = static_cast<char>(blocks[i].size() >> 8);
      body += blocks[i];
    }
    return head + body + text;
  }

  // False when the input is shorter than its head.
  bool split(const uint8_t* bytes, size_t size) {
    if (size < kHead) return false;
    which = bytes[0];
    debug = bytes[1];
    nullMask = bytes[2];
    size_t rest = size - kHead;
    const uint8_t* p = bytes + kHead;
    for (size_t i = 0; i < N; i++) {
      sizes[i] = std::min<size_t>(bytes[3 + 2 * i] | bytes[4 + 2 * i] << 8, rest);
      at[i] = p;
      p += sizes[i];
      rest -= sizes[i];
    }
    text = p;
    textSize = rest;
    return true;
  }
};

}  // namespace kefFuzz

#endif
