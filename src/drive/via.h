/* The 6522 VIA of the drives: one core shared by the four chips (VIA1 and
 * VIA2 of units 8 and 9), each bound to the wiring of its place in the
 * drive (via1d.cpp: the bus side, via2d.cpp: the disk controller).
 *
 * The chip keeps no per-cycle counter: each timer is held as the drive
 * clock at which it passes zero, every register access derives the counter
 * from the clock, and the underflow interrupts are alarms on the drive
 * CPU's queue.  Registers repeat through the chip's 1 KB block (only the
 * low four address bits are decoded). */
#ifndef MERO_DRIVE_VIA_H
#define MERO_DRIVE_VIA_H

#include <cstdint>

#include "core/log.h"

struct alarm;
struct drive_unit;
struct snapshot;
struct via_state;

/* Register numbers. */
enum {
    VIA_PRB = 0,
    VIA_PRA = 1,
    VIA_DDRB = 2,
    VIA_DDRA = 3,
    VIA_T1CL = 4,
    VIA_T1CH = 5,
    VIA_T1LL = 6,
    VIA_T1LH = 7,
    VIA_T2CL = 8,
    VIA_T2CH = 9,
    VIA_SR = 10,
    VIA_ACR = 11,
    VIA_PCR = 12,
    VIA_IFR = 13,
    VIA_IER = 14,
    VIA_PRA_NHS = 15
};

/* Interrupt flag bits. */
enum {
    VIA_IM_CA2 = 0x01,
    VIA_IM_CA1 = 0x02,
    VIA_IM_SR = 0x04,
    VIA_IM_CB2 = 0x08,
    VIA_IM_CB1 = 0x10,
    VIA_IM_T2 = 0x20,
    VIA_IM_T1 = 0x40
};

/* Control input lines of via_signal. */
enum { VIA_SIG_CA1 = 0, VIA_SIG_CA2 = 1, VIA_SIG_CB1 = 2, VIA_SIG_CB2 = 3 };

/* What the port pins of one chip are connected to. */
struct via_wiring {
    /* A store to ORA, register 15 or DDRA: the new output byte (ORA OR NOT
     * DDRA), the previous one, and 1 when the store went to a data
     * register (1 or 15). */
    void (*store_pa)(drive_unit *unit, via_state *via, uint8_t pa, uint8_t old_pa, int data_register);
    /* A store to ORB or DDRB: the new output byte and the previous one. */
    void (*store_pb)(drive_unit *unit, via_state *via, uint8_t pb, uint8_t old_pb);
    /* A read of register 1 (handshake 1) or 15 (0): the value returned. */
    uint8_t (*read_pa)(drive_unit *unit, via_state *via, int handshake);
    /* A read of register 0: the input bits (the core applies DDRB). */
    uint8_t (*read_pb)(drive_unit *unit, via_state *via);
    /* A store to PCR, before the core stores it. */
    void (*store_pcr)(drive_unit *unit, via_state *via, uint8_t pcr, uint8_t old_pcr);
    /* After a reset of the core. */
    void (*reset)(drive_unit *unit, via_state *via);
    /* A snapshot read: after the port registers, and after the CA2/CB2
     * byte. */
    void (*restore_ports)(drive_unit *unit, via_state *via);
    void (*restore_pcr)(drive_unit *unit, via_state *via);
};

struct via_state {
    uint8_t reg_file[16]; /* 4, 5, 13 and 14 are never used after reset */
    int ifr;              /* bits 0-6 */
    int ier;              /* bits 0-6 */
    uint32_t t1_latch;
    uint32_t t2_latch;
    uint32_t t1_zero_clk; /* drive clock at which T1 reads $FFFF */
    uint32_t t2_zero_clk; /* T2 reads t2_zero_clk - clock - 2 */
    uint32_t t1_irq_clk;  /* pending T1 interrupt, 0 when none */
    uint32_t t2_irq_clk;
    int pb7;
    int pb7_at_zero;
    int pb7_oneshot_high;
    int pb7_at_reload;
    int pb7_saved;
    uint8_t old_pa, old_pb;
    uint8_t last_pa_in, last_pb_in;
    int ca2_state, cb2_state;
    struct alarm *t1_alarm, *t2_alarm;
    log_channel log;
    uint32_t read_clk;
    int read_offset;
    uint8_t last_read;
    int irq_source; /* 0 VIA1, 1 VIA2 */
    char alarm_prefix[12];
    char module_name[8];
    /* VIA1 only: the 2031's talk direction and the serial-bus block of a
     * serial-bus drive (null for the 2031). */
    int ieee_talk;
    uint8_t *bus_block;
    /* The binding of this instance. */
    const via_wiring *wiring;
    drive_unit *unit;
};

/* A chip's snapshot module as it lies in the file. */
struct via_snapshot_state {
    uint8_t pra, ddra, prb, ddrb;
    uint16_t t1_latch, t1_counter;
    uint8_t t2_latch_low;
    uint16_t t2_counter;
    uint8_t timer_irqs; /* bit 7 T1, bit 6 T2 pending */
    uint8_t sr, acr, pcr, ifr, ier;
    uint8_t pb7;
    uint8_t control_lines; /* bit 7 CA2, bit 6 CB2 */
    uint8_t last_pa_in, last_pb_in;
};

/* The core, on any instance. */
void via_setup(via_state *via, drive_unit *unit, const via_wiring *wiring, int irq_source, const char *prefix_format,
               const char *module_format);
void via_init(via_state *via);
void via_reset(via_state *via);
void via_store(via_state *via, uint16_t address, uint8_t value);
uint8_t via_read(via_state *via, uint16_t address);
uint8_t via_peek(via_state *via, uint16_t address);
void via_signal(via_state *via, int line, int edge);
void via_clk_overflow(via_state *via, uint32_t amount);
int via_snapshot_write_module(via_state *via, snapshot *s);
int via_snapshot_read_module(via_state *via, snapshot *s);
/* Reads and checks the chip's module into *state without touching the
 * chip; a module that is missing, of another major version or short is
 * refused with its message. */
int via_snapshot_get(const via_state *via, snapshot *s, via_snapshot_state *state);
/* Takes a module read by via_snapshot_get over at the drive clock. */
void via_snapshot_apply(via_state *via, const via_snapshot_state *state);
/* Runs a due underflow (the alarm may not have come yet within an
 * instruction). */
void via_run_due_underflows(via_state *via);
/* The T1 and T2 counters at the drive clock now. */
uint16_t via_t1_counter(const via_state *via);
uint16_t via_t2_counter(const via_state *via);

/* The instances: the page functions of the drives' memory maps and the
 * operations the other drive modules call, on a unit's VIA1 or VIA2. */
uint8_t via1d_read(drive_unit *unit, uint16_t address);
void via1d_store(drive_unit *unit, uint16_t address, uint8_t value);
uint8_t via1d_peek(drive_unit *unit, uint16_t address);
void via1d_signal(drive_unit *unit, int line, int edge);
void via1d_setup(drive_unit *unit);
void via1d_init(drive_unit *unit);
void via1d_reset(drive_unit *unit);
int via1d_snapshot_write_module(drive_unit *unit, snapshot *s);
int via1d_snapshot_read_module(drive_unit *unit, snapshot *s);
int via1d_snapshot_get(drive_unit *unit, snapshot *s, via_snapshot_state *state);
void via1d_snapshot_apply(drive_unit *unit, const via_snapshot_state *state);
/* IEEE-488 ATN for a 2031 (1 pulled); nothing for other types. */
void via1d_set_atn(drive_unit *unit, int level);
/* Drives the port B byte to the bus without comparing it with old_pb. */
void via1d_update_port_b(drive_unit *unit, uint8_t pb);

uint8_t via2d_read(drive_unit *unit, uint16_t address);
void via2d_store(drive_unit *unit, uint16_t address, uint8_t value);
uint8_t via2d_peek(drive_unit *unit, uint16_t address);
void via2d_signal(drive_unit *unit, int line, int edge);
void via2d_setup(drive_unit *unit);
void via2d_init(drive_unit *unit);
void via2d_reset(drive_unit *unit);
int via2d_snapshot_write_module(drive_unit *unit, snapshot *s);
int via2d_snapshot_read_module(drive_unit *unit, snapshot *s);
int via2d_snapshot_get(drive_unit *unit, snapshot *s, via_snapshot_state *state);
void via2d_snapshot_apply(drive_unit *unit, const via_snapshot_state *state);

#endif
