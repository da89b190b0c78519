/* The two 6532 RIOTs of the IEEE-488 drives (2040, 3040, 4040, 1001, 8050,
 * 8250) at $0200 and $0280, mirrored through their pages.
 *
 * SEAM: the chips are not built yet.  Their state has its place in each
 * unit, their registers read as unmapped memory, and every operation the
 * drive CPU, the memory map, the IEEE-488 lines and the snapshot call is
 * here with the shape it keeps. */
#ifndef MERO_DRIVE_RIOT_H
#define MERO_DRIVE_RIOT_H

#include <cstdint>

struct drive_unit;
struct snapshot;

struct riot_state {
    uint8_t regs[32];
};

void riot1_init(drive_unit *unit);
void riot2_init(drive_unit *unit);
void riot1_reset(drive_unit *unit);
void riot2_reset(drive_unit *unit);
uint8_t riot1_read(drive_unit *unit, uint16_t address);
void riot1_store(drive_unit *unit, uint16_t address, uint8_t value);
uint8_t riot2_read(drive_unit *unit, uint16_t address);
void riot2_store(drive_unit *unit, uint16_t address, uint8_t value);
/* The IEEE-488 ATN line changed (1 pulled). */
void riot2_set_atn(drive_unit *unit, int level);
int riot1_snapshot_write_module(drive_unit *unit, snapshot *s);
int riot1_snapshot_read_module(drive_unit *unit, snapshot *s);
int riot2_snapshot_write_module(drive_unit *unit, snapshot *s);
int riot2_snapshot_read_module(drive_unit *unit, snapshot *s);

#endif
