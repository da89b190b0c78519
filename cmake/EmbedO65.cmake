# cmake -DINPUT=<o65> -DSOURCE=<cpp> -DSYMBOL=<name> -DFILE_NAME=<text>
#       -DAUTHOR=<text> -P EmbedO65.cmake
# Turns the o65 object that ld65 wrote into the one the emulator carries:
# page alignment in the mode word, and in place of the linker's options
# (among them a time stamp, which would change every build) just the file
# name and the author.  Writes it as the byte array SYMBOL with its size
# SYMBOL_size into the C++ file SOURCE.
cmake_minimum_required(VERSION 3.20)
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length LESS 54)
  message(FATAL_ERROR "${INPUT}: too short for an o65 header")
endif()
string(SUBSTRING "${hex}" 0 12 magic)
string(SUBSTRING "${hex}" 12 4 mode)
if(NOT magic STREQUAL "01006f363500" OR NOT mode STREQUAL "0000")
  message(FATAL_ERROR "${INPUT}: not a 16-bit o65 object with mode 0")
endif()
string(SUBSTRING "${hex}" 16 36 fields)

# Skip the linker's options: each starts with its total length; 0 ends them.
set(at 52)
while(TRUE)
  if(at GREATER_EQUAL hex_length)
    message(FATAL_ERROR "${INPUT}: the options run past the end")
  endif()
  string(SUBSTRING "${hex}" ${at} 2 option_length)
  math(EXPR option_length "0x${option_length}")
  if(option_length EQUAL 0)
    math(EXPR at "${at} + 2")
    break()
  endif()
  math(EXPR at "${at} + 2 * ${option_length}")
endwhile()
string(SUBSTRING "${hex}" ${at} -1 body)

function(o65_option type text out)
  string(HEX "${text}" text_hex)
  string(LENGTH "${text}" length)
  math(EXPR length "${length} + 3" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${length}" 2 -1 length)
  string(LENGTH "${length}" digits)
  if(digits EQUAL 1)
    set(length "0${length}")
  endif()
  set(${out} "${length}${type}${text_hex}00" PARENT_SCOPE)
endfunction()
o65_option(00 "${FILE_NAME}" name_option)
o65_option(03 "${AUTHOR}" author_option)

string(TOLOWER "${magic}0300${fields}${name_option}${author_option}00${body}" object)
string(LENGTH "${object}" object_length)

set(lines "")
set(at 0)
while(at LESS object_length)
  string(SUBSTRING "${object}" ${at} 32 chunk)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " chunk "${chunk}")
  string(STRIP "${chunk}" chunk)
  string(APPEND lines "    ${chunk}\n")
  math(EXPR at "${at} + 32")
endwhile()
file(WRITE ${SOURCE}
  "/* Generated at build time from ${INPUT}. */\n"
  "#include <cstddef>\n\n"
  "extern const unsigned char ${SYMBOL}[] = {\n${lines}};\n"
  "extern const size_t ${SYMBOL}_size = sizeof ${SYMBOL};\n")
