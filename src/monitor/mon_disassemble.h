/* The monitor's disassembler and the assembler front: instruction lines
 * with their labels, the `d' command, and assembly mode. */
#ifndef MERO_MONITOR_MON_DISASSEMBLE_H
#define MERO_MONITOR_MON_DISASSEMBLE_H

#include "monitor/monitor.h"

/* Addressing modes of the opcode table (the Z80 modes of the operand
 * words are numbered on from 13). */
enum {
    MON_MODE_IMPLIED = 0,
    MON_MODE_ACCUMULATOR = 1,
    MON_MODE_IMMEDIATE = 2,
    MON_MODE_ZERO_PAGE = 3,
    MON_MODE_ZERO_PAGE_X = 4,
    MON_MODE_ZERO_PAGE_Y = 5,
    MON_MODE_ABSOLUTE = 6,
    MON_MODE_ABSOLUTE_X = 7,
    MON_MODE_ABSOLUTE_Y = 8,
    MON_MODE_ABS_INDIRECT = 9,
    MON_MODE_INDIRECT_X = 10,
    MON_MODE_INDIRECT_Y = 11,
    MON_MODE_RELATIVE = 12
};

/* One instruction as text in a static buffer (overwritten by the next
 * call); its length goes to *length when given. */
const char *mon_disassemble_to_string(int space, uint16_t address, uint8_t byte0, uint8_t byte1, uint8_t byte2,
                                      uint8_t byte3, int hex, unsigned int *length);
/* Prints the instruction at the address with its label line; the length. */
unsigned int mon_disassemble_instr(mon_address address);
/* The `d' command. */
void mon_disassemble_lines(mon_address start, mon_address end);

/* Assembly mode from the address on. */
void mon_start_assemble(mon_address address);
/* One instruction at the assembly address through the current CPU type. */
int mon_assemble_instr(const char *mnemonic, int operand);

#endif
