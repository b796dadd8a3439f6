# Builds the WebAssembly deliverable (quorvex.js + quorvex.wasm) with
# Debian's emscripten:
#   cmake -S . -B build-wasm -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-wasm.cmake
# emcc's JavaScript optimizer needs Debian's node modules (acorn).
set(ENV{NODE_PATH} /usr/share/nodejs)

# Emscripten's own emulator setting passes flags node 20 rejects; node 18+
# also has a fetch() that the 3.1.6 loader misuses for local files.
find_program(QV_NODE node REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_NODE} --no-experimental-fetch)

include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# The export frame catches every exception; emscripten compiles catch
# blocks out unless told otherwise, and a throw would then abort the module.
set(CMAKE_C_FLAGS_INIT "-sDISABLE_EXCEPTION_CATCHING=0")
set(CMAKE_CXX_FLAGS_INIT "-sDISABLE_EXCEPTION_CATCHING=0")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-sDISABLE_EXCEPTION_CATCHING=0")
