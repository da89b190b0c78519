/* SEAM: the RIOTs of the IEEE-488 drives are not built yet. */
#include "drive/riot.h"

#include "drive/drive.h"

void riot1_init(drive_unit *) {}
void riot2_init(drive_unit *) {}
void riot1_reset(drive_unit *unit) { *unit->riot1.regs = 0; }
void riot2_reset(drive_unit *unit) { *unit->riot2.regs = 0; }
uint8_t riot1_read(drive_unit *, uint16_t address) { return static_cast<uint8_t>(address >> 8); }
void riot1_store(drive_unit *, uint16_t, uint8_t) {}
uint8_t riot2_read(drive_unit *, uint16_t address) { return static_cast<uint8_t>(address >> 8); }
void riot2_store(drive_unit *, uint16_t, uint8_t) {}
void riot2_set_atn(drive_unit *, int) {}
int riot1_snapshot_write_module(drive_unit *, snapshot *) { return -1; }
int riot1_snapshot_read_module(drive_unit *, snapshot *) { return -1; }
int riot2_snapshot_write_module(drive_unit *, snapshot *) { return -1; }
int riot2_snapshot_read_module(drive_unit *, snapshot *) { return -1; }
