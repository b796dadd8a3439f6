/* The one translation unit that compiles the jsmn tokenizer. Its two
   functions are part of the library's exported interface, so they are
   compiled under private names and exported through thin wrappers. */
#include "core/kefExport.h"

#define JSMN_STATIC
#define jsmn_init jsmn_init_private
#define jsmn_parse jsmn_parse_private
#include <jsmn.h>
#undef jsmn_init
#undef jsmn_parse

KEF_EXPORT void jsmn_init(jsmn_parser* parser) { jsmn_init_private(parser); }

KEF_EXPORT int jsmn_parse(jsmn_parser* parser, const char* js, const size_t len, jsmntok_t* tokens,
                          const unsigned int num_tokens) {
  return jsmn_parse_private(parser, js, len, tokens, num_tokens);
}
