/* Labels of the monitor's memory spaces, and command files: recording the
 * lines the user enters and playing a file back (label files are command
 * files of "al" lines). */
#ifndef MERO_MONITOR_MON_LABEL_H
#define MERO_MONITOR_MON_LABEL_H

#include "monitor/monitor.h"

/* The name is copied. */
void mon_add_name_to_symbol_table(mon_address address, const char *name);
/* A null name removes every label of the space. */
void mon_remove_name_from_symbol_table(int space, const char *name);
/* The newest label of the address, or null. */
const char *mon_symbol_table_lookup_name(int space, uint16_t address);
/* The address of the name (".PC" the program counter), or -1. */
int mon_symbol_table_lookup_addr(int space, const char *name);
void mon_print_symbol_table(int space);
void mon_save_symbol_table(int space, const char *file_name);

void mon_record_commands(const char *file_name);
void mon_end_recording(void);
/* While recording: writes the line and a newline; -1 when that failed
 * (recording has then stopped). */
int mon_record_line(const char *line);
/* "playback" and "load_labels": the file is played back when the current
 * line is done. */
void mon_playback_set(const char *file_name);
/* Plays the pending file back, if there is one. */
void mon_playback_run_pending(void);
void mon_playback_commands(const char *file_name);

#endif
