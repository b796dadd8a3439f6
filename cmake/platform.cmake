# Per-deliverable build settings: the Linux shared library needs none; the
# Windows DLL and the WebAssembly module are set up here.

# The Windows deliverable is made without the diffusion-tensor eigen system.
if(WIN32)
  set(QV_TENSOR_EIGENSYSTEM_DEFAULT OFF)
else()
  set(QV_TENSOR_EIGENSYSTEM_DEFAULT ON)
endif()
option(QV_TENSOR_EIGENSYSTEM "Build the diffusion-tensor eigen system" ${QV_TENSOR_EIGENSYSTEM_DEFAULT})
if(QV_TENSOR_EIGENSYSTEM)
  target_compile_definitions(quorvex_obj PUBLIC KEF_WITH_TENSOR_EIGENSYSTEM)
endif()

if(WIN32)
  # No MinGW runtime DLLs: the DLL imports only KERNEL32 and msvcrt.
  target_link_options(quorvex PRIVATE -static)
  set_target_properties(quorvex PROPERTIES PREFIX "")
  # Programs find the DLL in their own folder.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_target_properties(quorvex PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(QV_WINE wine REQUIRED)
    find_program(QV_WINESERVER wineserver REQUIRED)
    set(QV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  endif()
elseif(EMSCRIPTEN)
  include(${CMAKE_CURRENT_LIST_DIR}/wasm-module.cmake)
endif()
