/* The monitor's file and disk commands: memory to and from host files,
 * machine snapshots, blocks of the disk image in unit 8 and DOS commands
 * to unit 8. */
#ifndef MERO_MONITOR_MON_FILE_H
#define MERO_MONITOR_MON_FILE_H

#include "monitor/monitor.h"

/* is_bload: the file has no two-byte load address. */
void mon_file_load(const char *file_name, mon_address address, int is_bload);
void mon_file_save(const char *file_name, mon_address start, mon_address end, int is_bsave);
void mon_file_verify(const char *file_name, mon_address address);
void mon_snapshot_dump(const char *file_name);
void mon_snapshot_undump(const char *file_name);
/* Reads (is_write 0) or writes one block of unit 8's image. */
void mon_drive_block_cmd(int is_write, int track, int sector, mon_address address);
void mon_disk_command(const char *text);

#endif
