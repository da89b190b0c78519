/* SEAM: the 1571 and 1581 CIAs are not built yet. */
#include "drive/drivecia.h"

#include "drive/drive.h"

void cia1571_init(drive_unit *) {}
void cia1571_reset(drive_unit *unit) { *unit->cia1571.regs = 0; }
uint8_t cia1571_read(drive_unit *, uint16_t address) { return static_cast<uint8_t>(address >> 8); }
void cia1571_store(drive_unit *, uint16_t, uint8_t) {}
int cia1571_snapshot_write_module(drive_unit *, snapshot *) { return -1; }
int cia1571_snapshot_read_module(drive_unit *, snapshot *) { return -1; }

void cia1581_init(drive_unit *) {}
void cia1581_reset(drive_unit *unit) { *unit->cia1581.regs = 0; }
uint8_t cia1581_read(drive_unit *, uint16_t address) { return static_cast<uint8_t>(address >> 8); }
void cia1581_store(drive_unit *, uint16_t, uint8_t) {}
void cia1581_set_flag(drive_unit *) {}
int cia1581_snapshot_write_module(drive_unit *, snapshot *) { return -1; }
int cia1581_snapshot_read_module(drive_unit *, snapshot *) { return -1; }
