// One macro marks every function the library exports to its host; all other
// symbols stay hidden so the three builds expose the same interface.
#ifndef KEF_EXPORT_H
#define KEF_EXPORT_H

#if defined(_WIN32)
#define KEF_EXPORT_ATTR __declspec(dllexport)
#elif defined(__EMSCRIPTEN__)
#include <emscripten/emscripten.h>
#define KEF_EXPORT_ATTR EMSCRIPTEN_KEEPALIVE __attribute__((visibility("default")))
#else
#define KEF_EXPORT_ATTR __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KEF_EXPORT extern "C" KEF_EXPORT_ATTR
#else
#define KEF_EXPORT KEF_EXPORT_ATTR
#endif

#endif
