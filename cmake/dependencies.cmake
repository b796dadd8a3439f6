# Eigen from its CMake package; jsmn is one header with no package file.
# Both are header-only, so the cross builds take them from the host too.
find_package(Eigen3 3.4 REQUIRED NO_MODULE HINTS /usr/share/eigen3/cmake NO_CMAKE_FIND_ROOT_PATH)
find_path(QV_JSMN_HEADER_DIR jsmn.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT QV_JSMN_HEADER_DIR)
  message(FATAL_ERROR "jsmn.h not found: install libjsmn-dev")
endif()
# A private folder holding only jsmn.h, so cross toolchains never see the
# host's other system headers.
set(QV_JSMN_INCLUDE_DIR ${CMAKE_BINARY_DIR}/jsmn-include)
file(MAKE_DIRECTORY ${QV_JSMN_INCLUDE_DIR})
configure_file(${QV_JSMN_HEADER_DIR}/jsmn.h ${QV_JSMN_INCLUDE_DIR}/jsmn.h COPYONLY)
