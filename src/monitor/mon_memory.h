/* The monitor's memory commands: dumps in four radices, as text, as
 * character and sprite patterns, the text screen and the I/O chips, and
 * writing, filling, moving, comparing and searching memory; the data
 * buffer their data lists fill. */
#ifndef MERO_MONITOR_MON_MEMORY_H
#define MERO_MONITOR_MON_MEMORY_H

#include "monitor/monitor.h"

/* Room for data bytes of ">", "fill" and "hunt". */
constexpr int MON_DATA_BUFFER_MAX = 255;

/* A number adds its low byte, and its high byte when above 255. */
void mon_data_add_number(int value);
void mon_data_add_string(const char *text);
void mon_data_clear(void);

/* radix 1-4, or 0 for PETSCII text. */
void mon_memory_display(int radix, mon_address start, mon_address end);
void mon_memory_display_data(mon_address start, mon_address end, int bits_per_line, int lines_per_item);
void mon_show_screen(void);
void mon_show_io_regions(void);
/* These three use and empty the data buffer. */
void mon_memory_fill(mon_address start, mon_address end);
void mon_memory_hunt(mon_address start, mon_address end);
void mon_memory_move(mon_address start, mon_address end, mon_address destination);
void mon_memory_compare(mon_address start, mon_address end, mon_address destination);
void mon_display_number(int value);

#endif
