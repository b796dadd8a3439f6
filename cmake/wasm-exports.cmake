# Lists the functions the library exports, read from its WebAssembly
# objects: defined, global, of default visibility (KEF_EXPORT), with a C
# name. Writes emcc's EXPORTED_FUNCTIONS file (one "_name" a line) and a
# pre-js that hands the names to the JavaScript loader.
#   cmake -DOBJDUMP=... -DOBJECT_LIST=... -DEXPORTS=... -DEXPORTS_JS=... -P wasm-exports.cmake
file(STRINGS ${OBJECT_LIST} objects)
execute_process(COMMAND ${OBJDUMP} -t ${objects}
                OUTPUT_VARIABLE table ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of the library objects:\n${errors}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(names)
foreach(line IN LISTS lines)
  # Hidden symbols read "... F CODE .hidden name"; weak ones carry "w".
  if(line MATCHES "^[0-9a-f]+ g +F CODE ([A-Za-z][A-Za-z0-9_]*)$")
    list(APPEND names ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT names)
  message(FATAL_ERROR "no exported function found in the library objects")
endif()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(TRANSFORM names PREPEND "_" OUTPUT_VARIABLE symbols)
# The loader passes texts to the exports in malloc'ed memory, outside the
# registry, as a native host passes its own strings.
list(APPEND symbols _malloc _free)
list(JOIN symbols "\n" text)
file(WRITE ${EXPORTS} "${text}\n")
list(JOIN names "\", \"" quoted)
file(WRITE ${EXPORTS_JS} "// The library's exported functions, for the loader (generated).\nModule['exportNames'] = [\"${quoted}\"];\n")
