/* The operations a windowed user interface would use for a scrolling
 * disassembly view with breakpoint marks.  This program's text front end
 * does not use them. */
#ifndef MERO_MONITOR_MON_DISASM_WINDOW_H
#define MERO_MONITOR_MON_DISASM_WINDOW_H

#include "monitor/monitor.h"

/* Holds the position of a scrolling disassembly view and the rows made from it. Fetching lines
   walks from the start address and records the end address and row count; scrolling and program
   counter changes then use those to move the start, after which the lines must be fetched again.
   Asking for a line's attributes sets the selection that the breakpoint operations work on. */
struct mon_disassembly_window {
    int memspace;
    uint16_t start_address;
    /* Address of the last row fetched, not the one after it. */
    uint16_t end_address;
    uint16_t current_pc;
    /* Nonzero between a label row and the instruction row that follows it at the same address. */
    int have_label;
    int lines;
    mon_address selected;
};

/* Flags of a line. */
enum { MON_DISASM_LINE_PC = 1, MON_DISASM_LINE_BREAKPOINT = 2, MON_DISASM_LINE_ENABLED = 4 };

struct mon_disassembly_line {
    mon_disassembly_line *next;
    uint8_t flags;
    int length;
    /* Owned by the line and released with free. */
    char *content;
};

/* Scroll directions. */
enum { MON_SCROLL_UP = 1, MON_SCROLL_DOWN = 2, MON_SCROLL_PAGE_UP = 3, MON_SCROLL_PAGE_DOWN = 4 };

void mon_disassembly_init(mon_disassembly_window *window);
char *mon_disassembly_line_text(int space, uint16_t address, int hex, unsigned int *length, int *have_label);
mon_disassembly_line *mon_disassembly_get_lines(mon_disassembly_window *window, int count);
void mon_disassembly_free_lines(mon_disassembly_line *lines);
uint16_t mon_disassembly_scroll(mon_disassembly_window *window, int how);
void mon_disassembly_line_attributes(mon_disassembly_window *window, int line, int *attribute, int *second);
void mon_disassembly_set_breakpoint(mon_disassembly_window *window);
void mon_disassembly_unset_breakpoint(mon_disassembly_window *window);
void mon_disassembly_enable_breakpoint(mon_disassembly_window *window);
void mon_disassembly_disable_breakpoint(mon_disassembly_window *window);
void mon_disassembly_set_pc(mon_disassembly_window *window, uint16_t address);
void mon_disassembly_update(mon_disassembly_window *window);
void mon_disassembly_set_memspace(mon_disassembly_window *window, int space);
int mon_disassembly_get_memspace(const mon_disassembly_window *window);
uint16_t mon_disassembly_set_start(mon_disassembly_window *window, uint16_t address);
void mon_disassembly_free(mon_disassembly_window *window);

#endif
