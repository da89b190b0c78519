/* CIA interval timer: the state-table model and its lazy catch-up. */
#include "c64/ciatimer.h"

#include <cstdio>

#include "core/alarm.h"

// Steps CIA interval timers as a state word whose bits are a small pipeline, one lookup in this
// table per cycle, with shortcuts over stretches where the pipeline stands still. cia_timer_update
// brings clk, cnt and state up to a given clock and returns the underflows passed, while
// cia_timer_next_alarm runs the same steps on copies to find the next one. The control and latch
// setters take no clock, so they act at timer->clk: update first, then set, then cia_timer_rearm.
// The table must be built before either stepping routine runs.
static uint16_t cia_timer_table[CIA_TIMER_TABLE_SIZE];

/* Start, both counting stages and the cycle count source, no load pending. */
static bool cia_timer_steady(uint16_t state) { return (state & 0x0AF3) == 0x0863; }

/* One-shot copy and both pipeline stages agree. */
static bool cia_timer_oneshot_settled(uint16_t state)
{
    // While the copies differ the pipeline is still moving, so the cycles have to be stepped one
    // by one.
    uint16_t bits = state & 0x1108;
    return bits == 0x1108 || bits == 0;
}

static bool cia_timer_oneshot_active(uint16_t state) { return (state & 0x0108) != 0; }

static bool cia_timer_counting(uint16_t state)
{
    // Start alone does not count: it needs a source, or a count already in the pipeline.
    return (state & 0x0842) != 0 || ((state & CIA_TIMER_START) && (state & 0x0024));
}

// Keeps a stopped timer stepping until a forced load has reached the counter.
static bool cia_timer_loading(uint16_t state) { return (state & 0x0290) != 0; }

void cia_timer_build_table(void)
{
    for (int i = 0; i < CIA_TIMER_TABLE_SIZE; i++) {
        // Bits not carried over here, such as STEP and CR_FLOAD, last a single cycle.
        uint16_t next = static_cast<uint16_t>(i & (CIA_TIMER_START | CIA_TIMER_CR_ONESHOT | CIA_TIMER_PHI2));
        if ((i & CIA_TIMER_START) && (i & CIA_TIMER_PHI2))
            next |= CIA_TIMER_CNT2;
        if ((i & CIA_TIMER_CNT2) || ((i & CIA_TIMER_START) && (i & CIA_TIMER_STEP)))
            next |= CIA_TIMER_CNT3;
        if (i & CIA_TIMER_CNT3)
            next |= CIA_TIMER_CNT;
        if (i & CIA_TIMER_CR_FLOAD)
            next |= CIA_TIMER_LOAD1;
        if (i & CIA_TIMER_LOAD1)
            next |= CIA_TIMER_LOAD;
        if (i & CIA_TIMER_CR_ONESHOT)
            next |= CIA_TIMER_ONESHOT0;
        if (i & CIA_TIMER_ONESHOT0)
            next |= CIA_TIMER_ONESHOT;
        cia_timer_table[i] = next;
    }
}

void cia_timer_init(struct cia_timer *timer, const char *name, uint32_t clock, struct alarm *alarm)
{
    timer->name = name;
    timer->alarm = alarm;
    timer->clk = clock;
    timer->alarm_clk = CIA_TIMER_NO_ALARM;
    timer->latch = 0xffff;
    timer->cnt = 0xffff;
}

void cia_timer_reset(struct cia_timer *timer, uint32_t clock)
{
    timer->cnt = 0xffff;
    timer->latch = 0xffff;
    timer->clk = clock;
    timer->alarm_clk = CIA_TIMER_NO_ALARM;
    timer->state = 0;
    if (timer->alarm)
        alarm_cancel(timer->alarm);
}

/* The part of a cycle that moves the pipelines: the decrement of the counter
 * and the table step. */
static void cia_timer_step_cycle(uint32_t *clk, uint16_t *cnt, uint16_t *state)
{
    // Tests the state from before the table step, so a timer started with cnt 3 first decrements
    // in its third cycle and underflows after its fifth.
    if (*cnt != 0 && (*state & CIA_TIMER_CNT3))
        (*cnt)--;
    (*clk)++;
    *state = cia_timer_table[*state & (CIA_TIMER_TABLE_SIZE - 1)];
}

/* Reload and one-shot stop, after an underflow has been noted. */
static void cia_timer_after_underflow(uint16_t latch, uint16_t *cnt, uint16_t *state)
{
    // Dropping CNT3 holds the reloaded value for one cycle, which makes the period latch + 1.
    if (*state & CIA_TIMER_LOAD) {
        *cnt = latch;
        *state &= static_cast<uint16_t>(~CIA_TIMER_CNT3);
    }
    // Tests the delayed copies, not CR_ONESHOT, so the mode acts only after one table step.
    if ((*state & CIA_TIMER_OUT) && (*state & (CIA_TIMER_ONESHOT0 | CIA_TIMER_ONESHOT)))
        *state &= static_cast<uint16_t>(~(CIA_TIMER_START | CIA_TIMER_CNT2));
}

uint32_t cia_timer_update(struct cia_timer *timer, uint32_t clock)
{
    if (timer->clk >= clock)
        return 0;

    uint32_t n = 0;
    uint16_t state = timer->state;
    while (timer->clk < clock) {
        if (cia_timer_steady(state) && cia_timer_oneshot_settled(state)) {
            uint32_t end = timer->clk + timer->cnt;
            if (end > clock) {
                timer->cnt = static_cast<uint16_t>(timer->cnt - (clock - timer->clk));
                timer->clk = clock;
            } else {
                timer->cnt = 0;
                timer->clk = end;
                if (!cia_timer_oneshot_active(state)) {
                    /* Skip whole periods of a continuous timer at once. */
                    uint32_t period = timer->latch + 1u;
                    // The counter is left at 0, so the last underflow is noted and reloaded below.
                    // With latch 9, cnt 5, clk 100 and clock 137, the first underflow is at 105, k
                    // is 3, clk becomes 135 and n ends at 4; two more cycles leave cnt at 8.
                    if (((clock - timer->clk) & 0xffffu) >= period) {
                        uint32_t k = (clock - timer->clk) / period;
                        n += k;
                        timer->clk += k * period;
                    }
                }
            }
        } else if (cia_timer_counting(state) || cia_timer_loading(state) || !cia_timer_oneshot_settled(state)) {
            // Moves by an even number of cycles, so state and cnt stay as they are; 7 cycles give
            // 3 underflows and one single step.
            if (state == 0x0e23 && timer->cnt == 1 && timer->latch == 1) {
                /* Latch 1: an underflow every second cycle. */
                uint32_t d = (clock - timer->clk) & ~1u;
                if (d != 0) {
                    timer->clk += d;
                    n += d / 2;
                } else {
                    timer->clk++;
                    state = cia_timer_table[0x0e23];
                }
            } else {
                cia_timer_step_cycle(&timer->clk, &timer->cnt, &state);
            }
        } else {
            timer->clk = clock; /* idle: nothing moves */
        }

        if (timer->cnt == 0 && (state & CIA_TIMER_CNT3)) {
            state |= CIA_TIMER_OUT | CIA_TIMER_LOAD;
            n++;
        }
        cia_timer_after_underflow(timer->latch, &timer->cnt, &state);
    }
    timer->state = state;
    return n;
}

// Changes nothing in the timer; the result is later than timer->clk, or CIA_TIMER_NO_ALARM.
uint32_t cia_timer_next_alarm(const struct cia_timer *timer)
{
    uint32_t clk = timer->clk;
    uint16_t cnt = timer->cnt;
    uint16_t state = timer->state;

    for (;;) {
        /* A steady counter of 0 cannot follow an update (its underflow would
         * have reloaded it); it can come from a restored snapshot, and then
         * the cycle-by-cycle path below finds the underflow after clk. */
        if (cia_timer_steady(state) && cia_timer_oneshot_settled(state) && cnt != 0)
            return clk + cnt;
        // A pending load does not matter here, since without counting it cannot underflow.
        if (!cia_timer_counting(state) && cia_timer_oneshot_settled(state))
            return CIA_TIMER_NO_ALARM;
        cia_timer_step_cycle(&clk, &cnt, &state);
        if (cnt == 0 && (state & CIA_TIMER_CNT3))
            return clk;
        cia_timer_after_underflow(timer->latch, &cnt, &state);
    }
}

void cia_timer_rearm(struct cia_timer *timer)
{
    timer->alarm_clk = cia_timer_next_alarm(timer);
    if (timer->alarm_clk == CIA_TIMER_NO_ALARM)
        alarm_cancel(timer->alarm);
    else
        alarm_set(timer->alarm, timer->alarm_clk);
}

void cia_timer_set_control(struct cia_timer *timer, uint8_t control, int counts_underflows)
{
    if (counts_underflows)
        control |= 0x20;
    // The source bit is inverted: 0 in the control register selects PHI2. Control 0x11 gives 0x31,
    // or 0x11 when counting underflows, leaving only STEP to move the counter. The other pipeline
    // bits stay in flight.
    timer->state = static_cast<uint16_t>((timer->state & ~0x39) | ((control & 0x39) ^ 0x20));
}

void cia_timer_set_latch_low(struct cia_timer *timer, uint8_t byte)
{
    timer->latch = static_cast<uint16_t>((timer->latch & 0xff00) | byte);
    // A write in the cycle of a reload still reaches the counter.
    if (timer->state & CIA_TIMER_LOAD)
        timer->cnt = static_cast<uint16_t>((timer->cnt & 0xff00) | byte);
}

void cia_timer_set_latch_high(struct cia_timer *timer, uint8_t byte)
{
    timer->latch = static_cast<uint16_t>((timer->latch & 0x00ff) | byte << 8);
    // A running timer takes the new latch at its next reload; a stopped one takes both bytes now,
    // so low 0x34 then high 0x12 gives 0x1234.
    if ((timer->state & (CIA_TIMER_START | CIA_TIMER_LOAD)) != CIA_TIMER_START)
        timer->cnt = timer->latch;
}

// Requires START to have any effect. With steps spaced apart, a counter of 1 drops to 0 without an
// underflow, and the next step raises it, so latch + 1 steps make a period here too.
void cia_timer_step(struct cia_timer *timer)
{
    timer->state |= CIA_TIMER_STEP;
    cia_timer_rearm(timer);
}

// Shows the values as of timer->clk, without catching up first.
void cia_timer_print(const struct cia_timer *timer)
{
    static const struct {
        uint16_t bit;
        const char *label;
    } labels[] = {
        {CIA_TIMER_START, "start "},  {CIA_TIMER_CR_ONESHOT, "cr_oneshot "}, {CIA_TIMER_CR_FLOAD, "cr_fload "},
        {CIA_TIMER_PHI2, "Phi2 "},    {CIA_TIMER_STEP, "step "},             {CIA_TIMER_CNT2, "cnt2 "},
        {CIA_TIMER_CNT3, "cnt3 "},    {CIA_TIMER_CNT, "cnt "},               {CIA_TIMER_LOAD1, "load1 "},
        {CIA_TIMER_LOAD, "load "},    {CIA_TIMER_ONESHOT0, "oneshot0 "},     {CIA_TIMER_ONESHOT, "oneshot "},
        {CIA_TIMER_OUT, "out "},
    };
    const char *s[13];
    for (int i = 0; i < 13; i++)
        s[i] = (timer->state & labels[i].bit) ? labels[i].label : "";

    printf("%s print: clk=%ld, cnt=%04x (%d), latch=%04x (%d)\n", timer->name, static_cast<long>(timer->clk),
           timer->cnt, timer->cnt, timer->latch, timer->latch);
    printf("          state=%04x = %s%s%s%s%s%s%s%s%s%s%s%s%s\n", timer->state, s[0], s[1], s[2], s[3], s[4], s[5],
           s[6], s[7], s[8], s[9], s[10], s[11], s[12]);
    printf("          alarm at %ld\n", static_cast<long>(timer->alarm_clk));
}
