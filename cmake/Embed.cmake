# mero_embed_files(<output .cpp> <directory> <name>...)
# Writes a C++ source that holds each named file of the directory as bytes in
# the table freeroms_table (see src/core/freeroms.h), so that the program
# carries them whatever directory it is run from.  The source is written at
# configure time; a change of one of the files runs the configuration again.
function(mero_embed_files output directory)
  set(entries "")
  set(arrays "")
  set(index 0)
  foreach(name ${ARGN})
    set(file ${directory}/${name})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const unsigned char data_${index}[] = {\n    ${bytes}\n};\n")
    string(APPEND entries "    {\"${name}\", data_${index}, sizeof data_${index}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(text "/* Written by cmake/Embed.cmake from ${directory}: do not edit. */\n")
  string(APPEND text "#include \"core/freeroms.h\"\n\nnamespace {\n${arrays}} // namespace\n\n")
  string(APPEND text "const freeroms_file freeroms_table[] = {\n${entries}    {nullptr, nullptr, 0},\n};\n")
  file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY)
endfunction()
