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
