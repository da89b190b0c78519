/* The core of the C64's CIA 6526 chips: register file, the two interval
 * timers with their alarms, the interrupt control register and the chip's
 * interrupt line, the time-of-day clock with its alarm and the serial data
 * register.  CIA 1 and CIA 2 are two instances of this core; what each chip
 * wires to its ports and its line is given by its cia_hooks (cia1.cpp,
 * cia2.cpp).
 *
 * The chip is emulated lazily against the clock of the CPU it sits on
 * (maincpu_clock for the computer's chips; a drive's clock for the CIA of a
 * 1571 or 1581): every register access first brings the timers to the clock
 * of the access, and alarms on that CPU's queue fire only when the chip must
 * act by itself (an underflow that interrupts, drives port B or the serial
 * register, or steps timer B; a TOD tick).  Stores act at the clock - 1,
 * reads at the clock (several reads at one clock value one cycle apart). */
#ifndef MERO_C64_CIACORE_H
#define MERO_C64_CIACORE_H

#include <cstdint>

#include "c64/ciatimer.h"
#include "core/alarm.h"
#include "core/log.h"

struct cia_context;
struct snapshot;

/* Register numbers (address modulo 16). */
enum {
    CIA_PRA = 0,
    CIA_PRB = 1,
    CIA_DDRA = 2,
    CIA_DDRB = 3,
    CIA_TAL = 4,
    CIA_TAH = 5,
    CIA_TBL = 6,
    CIA_TBH = 7,
    CIA_TOD_TEN = 8,
    CIA_TOD_SEC = 9,
    CIA_TOD_MIN = 10,
    CIA_TOD_HR = 11,
    CIA_SDR = 12,
    CIA_ICR = 13,
    CIA_CRA = 14,
    CIA_CRB = 15
};

/* What one chip attaches to the core. */
struct cia_hooks {
    const char *name;                             /* log channel and snapshot module */
    const char *ta_name, *tb_name, *tod_name;     /* timer and alarm names */
    int icr_read_blocks_next_cycle;               /* an underflow right after an ICR read raises no line */
    void (*set_line)(int value, uint32_t clock);  /* raise (1) or release (0) the chip's line */
    void (*reload_line)(int value);               /* restore the line after a snapshot, no clock stamp */
    void (*port_a_changed)(struct cia_context *cia, uint8_t pins); /* old_pa still holds the old pins */
    void (*port_b_changed)(struct cia_context *cia, uint8_t pins); /* old_pb still holds the old pins */
    void (*prb_written)(struct cia_context *cia);  /* every write of register 1, or null */
    uint8_t (*read_port_a)(struct cia_context *cia);
    uint8_t (*read_port_b)(struct cia_context *cia); /* before the timer outputs */
    uint8_t (*peek_port_b)(struct cia_context *cia); /* before the timer outputs */
    void (*before_icr_read)(struct cia_context *cia); /* after the timers caught up, or null */
    void (*restore_ports)(struct cia_context *cia);   /* snapshot read: regs 0-3 are in place */
    void (*reset)(void);                              /* the chip's whole reset, attachments included */
};

struct cia_context {
    uint8_t regs[16]; /* 4-7 unused; 8-11 running TOD; 13 the interrupt mask */
    int ifr;          /* interrupt data: sources in bits 0-4, bit 7 line raised */
    uint32_t rdi_clk; /* clock of the last read of the interrupt register */
    int ta_toggle, tb_toggle;
    uint32_t tod_tick_clk;
    int sr_bits; /* timer A underflows still to come before the byte is out */
    uint8_t sr_shifter;
    int sdr_valid;
    uint8_t old_pa, old_pb; /* pins as last computed for an output change */
    uint8_t tod_alarm[4];   /* tenths, seconds, minutes, hours */
    uint8_t tod_latch[4];
    uint8_t tod_stopped;
    uint8_t tod_latched;
    intptr_t attach_word; /* CIA 1: extra rows enabled; CIA 2: address of the iec_bus_state */
    int attach_byte;      /* CIA 1: extra rows mask; CIA 2: video bank */
    struct cia_timer ta, tb;
    struct alarm ta_alarm, tb_alarm, tod_tick_alarm;
    int tod_period;
    log_channel log = LOG_NONE; /* until the chip is initialised */
    uint32_t read_clk, read_offset;
    uint8_t last_read;
    const struct cia_hooks *hooks;
    /* The CPU the chip sits on: its clock and its read-modify-write flag
     * (set while the write of such an instruction is made). */
    uint32_t *clk = nullptr;
    int32_t *rmw = nullptr;
    int on_main_cpu = 0; /* the VIC-II catches up before each access */
    /* The byte the serial register has shifted out, or null. */
    void (*serial_out)(struct cia_context *cia, uint8_t byte) = nullptr;
};

/* A chip of the computer, on the main CPU's clock and alarm queue. */
void ciacore_init(struct cia_context *cia, const struct cia_hooks *hooks);
/* A chip on another CPU: its clock, alarm queue and read-modify-write flag. */
void ciacore_init_on(struct cia_context *cia, const struct cia_hooks *hooks, uint32_t *clock,
                     struct alarm_queue *queue, int32_t *rmw_flag);
void ciacore_reset(struct cia_context *cia);
void ciacore_store(struct cia_context *cia, uint16_t address, uint8_t value);
uint8_t ciacore_read(struct cia_context *cia, uint16_t address);
uint8_t ciacore_peek(struct cia_context *cia, uint16_t address);
void ciacore_set_flag(struct cia_context *cia);
void ciacore_set_sdr(struct cia_context *cia, uint8_t value);
void ciacore_ta_underflow(struct cia_context *cia, int32_t offset);
void ciacore_tb_underflow(struct cia_context *cia, int32_t offset);
void ciacore_tod_tick(struct cia_context *cia, int32_t offset);
void ciacore_check_interrupt(struct cia_context *cia, uint32_t clock);
void ciacore_clk_overflow(struct cia_context *cia, uint32_t amount);
/* A chip's snapshot module as it lies in the file. */
struct cia_snapshot_state {
    uint8_t minor; /* the module's minor version */
    uint8_t pra, prb, ddra, ddrb;
    uint16_t ta_cnt, tb_cnt;
    uint8_t tod[4];
    uint8_t sdr, icr_mask, cra, crb;
    uint16_t ta_latch, tb_latch;
    uint8_t ifr, toggles, sr_bits2;
    uint8_t tod_alarm[4];
    uint8_t rdi;
    uint8_t tod_flags;
    uint8_t tod_latch[4];
    uint32_t tod_tick;
    uint16_t ta_state, tb_state;   /* from version 1.1 */
    uint8_t sr_shifter, sdr_valid; /* from version 1.2 */
};

/* 0, or -1 when the module cannot be written or read (the reason is logged
 * on the chip's channel). */
int ciacore_snapshot_write(struct cia_context *cia, struct snapshot *snapshot);
/* Reads and checks the chip's whole module into *state without touching the
 * chip. */
int ciacore_snapshot_get(struct cia_context *cia, struct snapshot *snapshot, struct cia_snapshot_state *state);
/* Takes a module read by ciacore_snapshot_get over at maincpu_clock. */
void ciacore_snapshot_apply(struct cia_context *cia, const struct cia_snapshot_state *state);
/* Both: a module that cannot be read whole leaves the chip as it was. */
int ciacore_snapshot_read(struct cia_context *cia, struct snapshot *snapshot);

/* The snapshot module's version. */
constexpr uint8_t CIA_SNAPSHOT_MAJOR = 1;
constexpr uint8_t CIA_SNAPSHOT_MINOR = 2;

#endif
