# Checks the example's PGM pictures: each file in PICTURES must start with
# the header "P5\n<WIDTH> <HEIGHT>\n255\n" and hold exactly WIDTH x HEIGHT
# bytes after it.
#   cmake -DPICTURES="a.pgm;b.pgm" -DWIDTH=64 -DHEIGHT=64 -P check_pictures.cmake
set(header "P5\n${WIDTH} ${HEIGHT}\n255\n")
string(LENGTH "${header}" header_bytes)
math(EXPR want "${header_bytes} + ${WIDTH} * ${HEIGHT}")
foreach(picture IN LISTS PICTURES)
  if(NOT EXISTS "${picture}")
    message(FATAL_ERROR "${picture}: missing")
  endif()
  file(READ "${picture}" head LIMIT ${header_bytes})
  if(NOT head STREQUAL header)
    message(FATAL_ERROR "${picture}: header is not P5 ${WIDTH} x ${HEIGHT}, 255")
  endif()
  file(SIZE "${picture}" size)
  if(NOT size EQUAL want)
    message(FATAL_ERROR "${picture}: ${size} bytes, expected ${want}")
  endif()
endforeach()
message(STATUS "pictures ok: ${PICTURES}")
