# mero_assemble(<output name> <source> <start address>)
# Assembles a 6502 program written here into a flat binary at build time with
# the cc65 tools; the file lands in ${CMAKE_BINARY_DIR}/asm/<output name>.bin.
find_program(MERO_CA65 ca65 REQUIRED)
find_program(MERO_LD65 ld65 REQUIRED)

function(mero_assemble name source start)
  set(dir ${CMAKE_BINARY_DIR}/asm)
  set(obj ${dir}/${name}.o)
  set(bin ${dir}/${name}.bin)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${MERO_CA65} -o ${obj} ${source}
    COMMAND ${MERO_LD65} -C ${CMAKE_SOURCE_DIR}/cmake/flat.cfg -S ${start} -o ${bin} ${obj}
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/flat.cfg
    COMMENT "Assembling ${name}"
    VERBATIM)
  add_custom_target(asm_${name} DEPENDS ${bin})
  set_property(GLOBAL APPEND PROPERTY MERO_ASM_TARGETS asm_${name})
endfunction()

# mero_assemble_o65(<output name> <source> <text base> <symbol> <author>)
# Assembles a 6502 program of the emulator itself into a relocatable o65
# object based at <text base> and embeds it: the generated source
# ${CMAKE_BINARY_DIR}/asm/<output name>_o65.cpp defines the bytes as
# <symbol> and their count as <symbol>_size, and is added to mero_lib.
function(mero_assemble_o65 name source base symbol author)
  set(dir ${CMAKE_BINARY_DIR}/asm)
  set(obj ${dir}/${name}_o65.o)
  set(linked ${dir}/${name}_ld65.o65)
  set(generated ${dir}/${name}_o65.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${MERO_CA65} -o ${obj} ${source}
    COMMAND ${MERO_LD65} -C ${CMAKE_SOURCE_DIR}/cmake/o65.cfg -S ${base} -o ${linked} ${obj}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${linked} -DSOURCE=${generated} -DSYMBOL=${symbol}
            -DFILE_NAME=${name}.o65 -DAUTHOR=${author} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedO65.cmake
    DEPENDS ${source} ${CMAKE_SOURCE_DIR}/cmake/o65.cfg ${CMAKE_SOURCE_DIR}/cmake/EmbedO65.cmake
    COMMENT "Assembling ${name} as an o65 object"
    VERBATIM)
  target_sources(mero_lib PRIVATE ${generated})
endfunction()
