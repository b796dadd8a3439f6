// Declarations of the exported jsmn tokenizer for the library's own callers.
#ifndef KEF_JSMN_H
#define KEF_JSMN_H
#define JSMN_HEADER
#include <jsmn.h>
#endif
