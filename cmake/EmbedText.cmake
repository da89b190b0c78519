# mero_embed_text(<target> <text file> <symbol>)
# Compiles a text file found on the build machine into the target as
#     extern const char <symbol>[];
# a NUL-terminated array, written at build time to
# ${CMAKE_BINARY_DIR}/generated/<symbol>.cpp and rewritten when the file
# changes.  Run as a script (cmake -P) this file writes that source.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ ${INPUT} bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(REPEAT "0x..," 16 row)
  string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
  file(WRITE ${OUTPUT}.tmp
    "/* Generated from ${INPUT}. */\nextern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = {\n${bytes}0x00};\n")
  file(RENAME ${OUTPUT}.tmp ${OUTPUT})
  return()
endif()

function(mero_embed_text target input symbol)
  if(NOT EXISTS ${input})
    message(FATAL_ERROR "${input} is missing (Debian package base-files)")
  endif()
  set(output ${CMAKE_BINARY_DIR}/generated/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
