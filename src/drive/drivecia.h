/* The 6526 CIA of the 1571 ($4000) and of the 1581 ($4000).
 *
 * SEAM: the chips are not built yet.  Their state has its place in each
 * unit, their registers read as unmapped memory, and every operation the
 * drive CPU, the memory map, the serial bus and the snapshot call is here
 * with the shape it keeps; the chips will fill these bodies. */
#ifndef MERO_DRIVE_DRIVECIA_H
#define MERO_DRIVE_DRIVECIA_H

#include <cstdint>

struct drive_unit;
struct snapshot;

struct drive_cia_state {
    uint8_t regs[16];
};

void cia1571_init(drive_unit *unit);
void cia1571_reset(drive_unit *unit);
uint8_t cia1571_read(drive_unit *unit, uint16_t address);
void cia1571_store(drive_unit *unit, uint16_t address, uint8_t value);
int cia1571_snapshot_write_module(drive_unit *unit, snapshot *s);
int cia1571_snapshot_read_module(drive_unit *unit, snapshot *s);

void cia1581_init(drive_unit *unit);
void cia1581_reset(drive_unit *unit);
uint8_t cia1581_read(drive_unit *unit, uint16_t address);
void cia1581_store(drive_unit *unit, uint16_t address, uint8_t value);
/* An edge on FLAG: the computer pulled ATN. */
void cia1581_set_flag(drive_unit *unit);
int cia1581_snapshot_write_module(drive_unit *unit, snapshot *s);
int cia1581_snapshot_read_module(drive_unit *unit, snapshot *s);

#endif
