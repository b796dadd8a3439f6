// Loads the shared library the way a native host does (dlopen or
// LoadLibrary) and calls its exports by name, so that one table of host
// scenarios drives the Linux and the Windows build alike.
#ifndef KEF_HOST_LIBRARY_H
#define KEF_HOST_LIBRARY_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kefHost {

class Library {
 public:
  explicit Library(const std::string& path) {
#if defined(_WIN32)
    handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (handle_ == nullptr) error_ = "LoadLibrary failed with code " + std::to_string(GetLastError());
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = dlerror();
#endif
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // Address of an exported function, or null when this build lacks it.
  void* symbol(const std::string& name) const {
    if (handle_ == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name.c_str()));
#else
    return dlsym(handle_, name.c_str());
#endif
  }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// An argument of an exported function, of the exact C type the export
// declares: blocks are unsigned char*, texts const char*, sizes, flags and
// modes int.
struct Arg {
  enum Kind { Block, Text, Int } kind = Int;
  unsigned char* block = nullptr;
  const char* text = nullptr;
  int integer = 0;
  static Arg ofBlock(void* p) { return Arg{Block, static_cast<unsigned char*>(p), nullptr, 0}; }
  static Arg ofText(const char* t) { return Arg{Text, nullptr, t, 0}; }
  static Arg ofInt(int i) { return Arg{Int, nullptr, nullptr, i}; }
};

constexpr size_t kMaxArgs = 8;

// Calls fn with exactly the argument types the list holds: the function
// pointer type is built one argument at a time, since calling through a
// pointer of another type is undefined (and the sanitizer build says so).
// Every export takes its blocks first, then its text (with a few integers
// before it, as test_compute_histo_metric has), then its integers; the
// phases keep the number of instantiations small.
template <class R, class... A>
R invokeInts(void* fn, const std::vector<Arg>& args, A... done) {
  if constexpr (sizeof...(A) < kMaxArgs) {
    if (args.size() > sizeof...(A)) {
      const Arg& next = args[sizeof...(A)];
      if (next.kind != Arg::Int) throw std::runtime_error("arguments go blocks, ints, texts, ints");
      return invokeInts<R>(fn, args, done..., next.integer);
    }
  }
  return reinterpret_cast<R (*)(A...)>(fn)(done...);
}

template <class R, class... A>
R invokeTexts(void* fn, const std::vector<Arg>& args, A... done) {
  if constexpr (sizeof...(A) < kMaxArgs) {
    if (args.size() > sizeof...(A) && args[sizeof...(A)].kind == Arg::Text)
      return invokeTexts<R>(fn, args, done..., args[sizeof...(A)].text);
  }
  return invokeInts<R>(fn, args, done...);
}

// Integers that stand before a text.
template <class R, class... A>
R invokeLeadingInts(void* fn, const std::vector<Arg>& args, A... done) {
  if constexpr (sizeof...(A) < kMaxArgs) {
    size_t k = sizeof...(A);
    while (k < args.size() && args[k].kind == Arg::Int) k++;
    if (k > sizeof...(A) && k < args.size() && args[k].kind == Arg::Text)
      return invokeLeadingInts<R>(fn, args, done..., args[sizeof...(A)].integer);
  }
  return invokeTexts<R>(fn, args, done...);
}

template <class R, class... A>
R invoke(void* fn, const std::vector<Arg>& args, A... done) {
  if constexpr (sizeof...(A) < kMaxArgs) {
    if (args.size() > sizeof...(A) && args[sizeof...(A)].kind == Arg::Block)
      return invoke<R>(fn, args, done..., args[sizeof...(A)].block);
  }
  return invokeLeadingInts<R>(fn, args, done...);
}

enum class Returns { Pointer, Int, Float, Void };

struct Result {
  unsigned char* pointer = nullptr;
  int integer = 0;
  float real = 0.0f;
};

inline Result call(void* fn, Returns returns, const std::vector<Arg>& args) {
  if (args.size() > kMaxArgs) throw std::runtime_error("more arguments than the caller supports");
  Result r;
  switch (returns) {
    case Returns::Pointer: r.pointer = invoke<unsigned char*>(fn, args); break;
    case Returns::Int: r.integer = invoke<int>(fn, args); break;
    case Returns::Float: r.real = invoke<float>(fn, args); break;
    case Returns::Void: invoke<void>(fn, args); break;
  }
  return r;
}

// An address as this build's registry prints it: the Windows deliverable
// prints the low 32 bits, as a signed number.
inline std::string printedAddress(const void* p) {
#if defined(_WIN32)
  return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))));
#else
  return std::to_string(reinterpret_cast<intptr_t>(p));
#endif
}

}  // namespace kefHost

#endif
