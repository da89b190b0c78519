/* The 6526 CIA of the 1571 and of the 1581, at $4000-$43FF (the low four
 * address bits select the register).
 *
 * Both are the computer's CIA core (c64/ciacore.h) on the drive's clock,
 * alarm queue and interrupt source 2.  The 1571's ports lead nowhere: it
 * serves its DOS with the timers, the time of day and the serial register.
 * On the 1581 the CIA is the bus interface: port B carries the serial bus
 * (DATA in/out on bits 0/1, CLK in/out on bits 2/3, the ATN acknowledge on
 * bit 4, the write-protect sense on bit 6, ATN in on bit 7), port A the
 * unit switch (bit 3) and the LED (bit 6), and FLAG sees the computer pull
 * ATN.  The time of day advances one tenth every 100000 drive cycles. */
#ifndef MERO_DRIVE_DRIVECIA_H
#define MERO_DRIVE_DRIVECIA_H

#include <cstdint>

#include "c64/ciacore.h"

struct drive_unit;
struct snapshot;

struct drive_cia_state {
    cia_context core;
    char module_name[12]; /* "CIA1571D%d" / "CIA1581D%d": log and snapshot */
    char ta_name[16], tb_name[16], tod_name[16];
    cia_hooks hooks;
    drive_unit *unit;
    uint8_t *bus_block; /* the 1581's serial bus (iec_bus_state), from reset on */
};

void cia1571_init(drive_unit *unit);
void cia1571_reset(drive_unit *unit);
uint8_t cia1571_read(drive_unit *unit, uint16_t address);
uint8_t cia1571_peek(drive_unit *unit, uint16_t address);
void cia1571_store(drive_unit *unit, uint16_t address, uint8_t value);
void cia1571_set_flag(drive_unit *unit);
void cia1571_set_sdr(drive_unit *unit, uint8_t byte);
int cia1571_snapshot_write_module(drive_unit *unit, snapshot *s);
int cia1571_snapshot_read_module(drive_unit *unit, snapshot *s);
int cia1571_snapshot_get(drive_unit *unit, snapshot *s, cia_snapshot_state *state);
void cia1571_snapshot_apply(drive_unit *unit, const cia_snapshot_state *state);

void cia1581_init(drive_unit *unit);
void cia1581_reset(drive_unit *unit);
uint8_t cia1581_read(drive_unit *unit, uint16_t address);
uint8_t cia1581_peek(drive_unit *unit, uint16_t address);
void cia1581_store(drive_unit *unit, uint16_t address, uint8_t value);
/* An edge on FLAG: the computer pulled ATN. */
void cia1581_set_flag(drive_unit *unit);
void cia1581_set_sdr(drive_unit *unit, uint8_t byte);
int cia1581_snapshot_write_module(drive_unit *unit, snapshot *s);
int cia1581_snapshot_read_module(drive_unit *unit, snapshot *s);
int cia1581_snapshot_get(drive_unit *unit, snapshot *s, cia_snapshot_state *state);
void cia1581_snapshot_apply(drive_unit *unit, const cia_snapshot_state *state);

#endif
