# Checks that every image listed in images.txt is present as an 8-bit RGBA PNG
# of the listed size. The page embeds these files and lays them out at half
# their pixel size, so a missing file or a wrong size breaks the screens
# without any build error.
#   cmake -DROOT=<repository root> -P tools/images/check-pngs.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "pass -DROOT=<repository root>")
endif()

function(hex_to_int hex out)
  math(EXPR value "0x${hex}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

file(STRINGS "${ROOT}/tools/images/images.txt" lines REGEX "^[^#]")
set(failures "")
set(checked 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(GET fields 0 out)
  list(GET fields 2 want_w)
  list(GET fields 3 want_h)
  set(path "${ROOT}/${out}")
  if(NOT EXISTS "${path}")
    string(APPEND failures "\n  ${out}: missing")
    continue()
  endif()
  # Signature (8 bytes), IHDR length and type (8), width, height, depth, colour type.
  file(READ "${path}" head LIMIT 26 HEX)
  string(SUBSTRING "${head}" 0 16 signature)
  string(SUBSTRING "${head}" 24 8 chunk)
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT chunk STREQUAL "49484452")
    string(APPEND failures "\n  ${out}: not a PNG file")
    continue()
  endif()
  string(SUBSTRING "${head}" 32 8 w_hex)
  string(SUBSTRING "${head}" 40 8 h_hex)
  string(SUBSTRING "${head}" 48 2 depth_hex)
  string(SUBSTRING "${head}" 50 2 colour_hex)
  hex_to_int(${w_hex} w)
  hex_to_int(${h_hex} h)
  if(NOT w EQUAL want_w OR NOT h EQUAL want_h)
    string(APPEND failures "\n  ${out}: ${w}x${h}, expected ${want_w}x${want_h}")
  endif()
  # Icons sit on buttons of either theme: they need an alpha channel.
  if(NOT depth_hex STREQUAL "08" OR NOT colour_hex STREQUAL "06")
    string(APPEND failures "\n  ${out}: not 8-bit RGBA (depth 0x${depth_hex}, colour type 0x${colour_hex})")
  endif()
  math(EXPR checked "${checked} + 1")
endforeach()

if(failures)
  message(FATAL_ERROR "images out of order:${failures}")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "images.txt lists no images")
endif()
message(STATUS "${checked} images present with their listed sizes")
