/* The two 6532 RIOTs of the IEEE-488 drives (2040, 3040, 4040, 1001, 8050,
 * 8250) at $0200 and $0280, mirrored through their pages; registers by the
 * low five address bits.
 *
 * RIOT1 carries the bus's data lines: port A reads the bus byte, port B
 * drives it (released while ATN is asserted).  RIOT2 carries the handshake:
 * port A drives NRFD, NDAC, EOI and DAV (with the ATN acknowledge on bit 0)
 * and reads ATN, DAV and EOI; port B lights the LEDs and reads NRFD, NDAC
 * and the unit number; its PA7 edge detector sees ATN and its interrupt is
 * the drive CPU's IRQ (source 4).
 *
 * Both share the 6532's timer: a write of v to $x4-$x7 (bit 3: interrupt
 * enabled) counts v - 1 down in steps of 1, 8, 64 or 1024 cycles (address
 * bits 0-1); the flag (bit 7) rises when it reaches 0, after which the timer
 * counts every cycle from $FF.  The interrupt-flag register ($x5/$x7 read)
 * gives the timer flag in bit 7 and the PA7 flag in bit 6, and clears the
 * PA7 flag. */
#ifndef MERO_DRIVE_RIOT_H
#define MERO_DRIVE_RIOT_H

#include <cstdint>

#include "core/alarm.h"
#include "core/log.h"

struct drive_unit;
struct snapshot;

struct riot_state {
    uint8_t ora, ddra, orb, ddrb;
    uint8_t port_a_out, port_b_out;
    log_channel log;
    struct alarm timer_alarm;
    uint32_t alarm_clk; /* RIOT_NO_ALARM while the alarm is not armed */
    uint32_t last_read_clk;
    int reads_this_clk;
    uint8_t last_read;
    uint8_t edge_control;    /* bit 0 PA7 edge positive, bit 1 PA7 interrupt enabled */
    uint8_t interrupt_flags; /* bit 7 timer, bit 6 PA7 edge */
    uint8_t irq;
    uint8_t pa7;             /* the PA7 input's level */
    uint32_t timer_base;
    int timer_count;
    int timer_prescaler;
    int timer_irq_enabled;
    char name[12]; /* "RIOT1D%d" / "RIOT2D%d" */
    char alarm_name[16];
    int atn;        /* RIOT2: ATN as the bus last told it (nonzero asserted) */
    int irq_source; /* RIOT2: the drive CPU's interrupt source */
    drive_unit *unit;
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
/* RIOT1 puts its data byte on the bus again (gated by ATN). */
void riot1_output_data(drive_unit *unit);
/* The PA7 edge input of RIOT1. */
void riot1_set_pa7(drive_unit *unit, int level);
int riot1_snapshot_write_module(drive_unit *unit, snapshot *s);
int riot1_snapshot_read_module(drive_unit *unit, snapshot *s);
int riot2_snapshot_write_module(drive_unit *unit, snapshot *s);
int riot2_snapshot_read_module(drive_unit *unit, snapshot *s);
/* A chip's module as it lies in the file, read and checked (its version
 * and prescaler) by get without touching the chip; apply takes it over at
 * the drive clock. */
struct riot_snapshot_state {
    uint8_t ora, ddra, orb, ddrb, edge, flags, value, enabled;
    uint16_t prescaler, remainder;
};
int riot1_snapshot_get(drive_unit *unit, snapshot *s, riot_snapshot_state *state);
int riot2_snapshot_get(drive_unit *unit, snapshot *s, riot_snapshot_state *state);
void riot1_snapshot_apply(drive_unit *unit, const riot_snapshot_state *state);
void riot2_snapshot_apply(drive_unit *unit, const riot_snapshot_state *state);

#endif
