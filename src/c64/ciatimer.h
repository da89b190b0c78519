/* One interval timer of a CIA 6526, driven lazily.
 *
 * A timer is never stepped per cycle.  It remembers the clock up to which its
 * state is valid and is brought forward to an access clock by
 * cia_timer_update, which returns the underflows on the way.  The control
 * logic (start, one-shot, force load, count source) lives in a 13-bit state
 * word whose bits form short delay pipelines; the state one cycle later is
 * looked up in one table of 16384 words shared by every CIA timer of the
 * program (the computer's and the drives').  When its chip wants to see
 * underflows as they happen, the timer keeps one alarm armed at the clock of
 * its next underflow.
 *
 * Clocks are those of the CPU that owns the timer's alarm queue. */
#ifndef MERO_C64_CIATIMER_H
#define MERO_C64_CIATIMER_H

#include <cstdint>

struct alarm;

/* Bits of the state word. */
enum {
    CIA_TIMER_START = 0x0001,      /* control register bit 0 (running) */
    CIA_TIMER_CNT2 = 0x0002,       /* counting pipeline, stage 1 */
    CIA_TIMER_STEP = 0x0004,       /* one count request from outside */
    CIA_TIMER_CR_ONESHOT = 0x0008, /* control register bit 3 */
    CIA_TIMER_CR_FLOAD = 0x0010,   /* control register bit 4 (force load strobe) */
    CIA_TIMER_PHI2 = 0x0020,       /* counts system clock cycles */
    CIA_TIMER_CNT3 = 0x0040,       /* counting pipeline, stage 2: decrement next cycle */
    CIA_TIMER_LOAD1 = 0x0080,      /* force-load pipeline, stage 1 */
    CIA_TIMER_ONESHOT0 = 0x0100,   /* one-shot pipeline, stage 1 */
    CIA_TIMER_LOAD = 0x0200,       /* the counter takes the latch in this cycle */
    CIA_TIMER_OUT = 0x0400,        /* underflow in this cycle (pulse output) */
    CIA_TIMER_CNT = 0x0800,        /* counting pipeline, stage 3: decremented last cycle */
    CIA_TIMER_ONESHOT = 0x1000     /* one-shot pipeline, stage 2 */
};

constexpr int CIA_TIMER_TABLE_SIZE = 16384;
constexpr uint32_t CIA_TIMER_NO_ALARM = 0xFFFFFFFFu;

struct cia_timer {
    const char *name; /* for cia_timer_print */
    uint16_t state;
    uint16_t latch;
    uint16_t cnt;       /* the counter as of clk */
    uint32_t alarm_clk; /* CIA_TIMER_NO_ALARM when the alarm is not armed */
    uint32_t clk;       /* state and cnt are valid as of this clock */
    struct alarm *alarm;
};

/* Fills the shared next-state table; once, before any timer runs. */
void cia_timer_build_table(void);

void cia_timer_init(struct cia_timer *timer, const char *name, uint32_t clock, struct alarm *alarm);
/* Counter and latch 0xFFFF, state 0, alarm cancelled. */
void cia_timer_reset(struct cia_timer *timer, uint32_t clock);
/* Brings the timer to clock; returns the underflows after clk up to and
 * including clock (0 when clk is not below clock). */
uint32_t cia_timer_update(struct cia_timer *timer, uint32_t clock);
/* The clock of the next underflow, or CIA_TIMER_NO_ALARM when none can happen
 * without a further register write. */
uint32_t cia_timer_next_alarm(const struct cia_timer *timer);
/* Arms the alarm for the next underflow, or cancels it. */
void cia_timer_rearm(struct cia_timer *timer);
/* Takes start, one-shot, force load and the count source from a control
 * byte; counts_underflows non-zero: the timer counts only through
 * cia_timer_step.  The caller has updated the timer and re-arms it after. */
void cia_timer_set_control(struct cia_timer *timer, uint8_t control, int counts_underflows);
void cia_timer_set_latch_low(struct cia_timer *timer, uint8_t byte);
void cia_timer_set_latch_high(struct cia_timer *timer, uint8_t byte);
/* One count from outside (the other timer's underflow); the caller has
 * updated the timer to the clock of the request. */
void cia_timer_step(struct cia_timer *timer);
/* Debug print to standard output. */
void cia_timer_print(const struct cia_timer *timer);

#endif
