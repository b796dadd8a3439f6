// The libFuzzer entry of a target: runs the driver and turns a broken rule
// into a crash, so libFuzzer saves the input that showed it. A block reader
// asking for more than its block could need is a broken rule too, caught at
// the request (kefFuzz::watchHeaderSizedRequests).
#ifndef KEF_FUZZ_ENTRY_H
#define KEF_FUZZ_ENTRY_H

#include <cstdio>
#include <cstdlib>

#include "fuzz/kefFuzzSupport.h"

#define KEF_FUZZ_TARGET(driver)                                                  \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {      \
    kefFuzz::watchHeaderSizedRequests();                                         \
    const kefFuzz::Outcome outcome = driver(data, size);                         \
    if (!outcome.ok) {                                                           \
      std::fprintf(stderr, "==fuzz== broken rule: %s\n", outcome.fault.c_str()); \
      std::abort();                                                              \
    }                                                                            \
    return 0;                                                                    \
  }

#endif
