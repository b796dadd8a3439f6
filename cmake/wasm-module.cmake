# The WebAssembly module: every object of the library linked into
# quorvex.js + quorvex.wasm, exporting every function the library exports,
# with the JavaScript loader js/quorvex.mjs, its declarations and the npm
# package file copied beside it.

# emcc's JavaScript optimizer needs Debian's node modules (acorn).
set(QV_EMCC_ENV "${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs")
set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE "${QV_EMCC_ENV}")
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${QV_EMCC_ENV}")

# -msimd128: the module needs an engine with WebAssembly SIMD (every current
# browser, Node from 16.4); the compiler then vectorizes the loops it
# vectorizes natively, and the float smoothing sums take their vector form.
# -mnontrapping-fptoint: a float-to-integer conversion is one instruction
# rather than a range test around a trapping one (every engine with SIMD has
# it); the library converts only values in range (core/kefConvert.h
# saturates first), so the results stay the same. PUBLIC: the tests compile
# the library's headers with the same code flags.
target_compile_options(quorvex_obj PUBLIC -msimd128 -mnontrapping-fptoint)

find_program(QV_LLVM_OBJDUMP NAMES llvm-objdump llvm-objdump-14 REQUIRED)
set(QV_WASM_OBJECT_LIST ${CMAKE_BINARY_DIR}/quorvex-objects.txt)
set(QV_WASM_EXPORTS ${CMAKE_BINARY_DIR}/quorvex-exports.txt)
set(QV_WASM_EXPORTS_JS ${CMAKE_BINARY_DIR}/quorvex-exports.js)
file(GENERATE OUTPUT ${QV_WASM_OBJECT_LIST} CONTENT "$<JOIN:$<TARGET_OBJECTS:quorvex_obj>,\n>\n")

add_executable(quorvex_wasm $<TARGET_OBJECTS:quorvex_obj>)
set_target_properties(quorvex_wasm PROPERTIES OUTPUT_NAME quorvex SUFFIX .js LINKER_LANGUAGE CXX)
# The export list is read from the objects just before each link, so a new
# export needs no edit anywhere.
add_custom_command(TARGET quorvex_wasm PRE_LINK
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${QV_LLVM_OBJDUMP} -DOBJECT_LIST=${QV_WASM_OBJECT_LIST}
          -DEXPORTS=${QV_WASM_EXPORTS} -DEXPORTS_JS=${QV_WASM_EXPORTS_JS}
          -P ${CMAKE_CURRENT_LIST_DIR}/wasm-exports.cmake
  VERBATIM)
set_property(TARGET quorvex_wasm APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/wasm-exports.cmake)
# The loader, its declarations and the package file go beside the module, so
# the build folder is the npm package (package.json lists its files).
set(QV_JS_PACKAGE_FILES quorvex.mjs quorvex.d.ts quorvex-exports.d.ts package.json)
set(QV_JS_PACKAGE_OUTPUTS)
foreach(name ${QV_JS_PACKAGE_FILES})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/js/${name} ${CMAKE_BINARY_DIR}/${name}
    DEPENDS ${CMAKE_SOURCE_DIR}/js/${name}
    VERBATIM)
  list(APPEND QV_JS_PACKAGE_OUTPUTS ${CMAKE_BINARY_DIR}/${name})
endforeach()
add_custom_target(quorvex_js ALL DEPENDS ${QV_JS_PACKAGE_OUTPUTS})
target_link_options(quorvex_wasm PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createQuorvexModule
  -sENVIRONMENT=node,web,worker
  # Blocks come from the registry, which must see a failed allocation as
  # null rather than an abort.
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sABORTING_MALLOC=0
  "-sEXPORTED_FUNCTIONS=@${QV_WASM_EXPORTS}"
  -sEXPORTED_RUNTIME_METHODS=ccall,cwrap,UTF8ToString,stringToUTF8,lengthBytesUTF8,FS
  "SHELL:--pre-js ${QV_WASM_EXPORTS_JS}")
