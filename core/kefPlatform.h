// Facts that differ between the deliverables: how addresses are printed and
// the largest block the registry may hand out.
#ifndef KEF_PLATFORM_H
#define KEF_PLATFORM_H

#include <cstdint>

namespace kefPlatform {

#if defined(_WIN32)
// The Windows deliverable prints the low 32 bits of an address and keeps
// every block below 2 GiB (its byte counts are 32-bit).
constexpr int64_t maxBlockBytes = 2147483647LL;
inline int64_t printableAddress(const void* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}
inline int64_t printableSize(int64_t n) { return static_cast<int32_t>(n); }
#else
constexpr int64_t maxBlockBytes = INT64_MAX;
inline int64_t printableAddress(const void* p) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
}
inline int64_t printableSize(int64_t n) { return n; }
#endif

}  // namespace kefPlatform

#endif
