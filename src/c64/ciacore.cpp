/* The shared core of the C64's two CIA 6526 chips. */
#include "c64/ciacore.h"

#include <cstring>

#include "c64/maincpu.h"
#include "core/snapshot.h"
#include "video/vicii/vicii.h"

/* Bits of the interrupt data and mask. */
enum {
    // The source bits have the same positions in ifr and in the mask kept in regs[CIA_ICR], so the
    // two can be ANDed directly.
    CIA_IM_TA = 0x01,
    CIA_IM_TB = 0x02,
    CIA_IM_TOD = 0x04,
    CIA_IM_SDR = 0x08,
    CIA_IM_FLAG = 0x10,
    // Lives only in ifr and is returned in bit 7 of an interrupt register read. It is kept out of
    // source tests by masking with 0x7f.
    CIA_IM_SET = 0x80
};

// Clock cycles between two steps of the tenths register.
constexpr int CIA_TOD_PERIOD = 100000;

/* The computer's CIAs first let the VIC-II draw up to the access. */
static inline void ciacore_video_catch_up(const struct cia_context *cia)
{
    // Set by ciacore_init and cleared by ciacore_init_on, so a CIA running on another clock does
    // not draw the screen.
    if (cia->on_main_cpu)
        vicii_catch_up(0);
}

/* ------------------------------------------------------------------------ */
/* Timers */

static void ciacore_record_ta(struct cia_context *cia, uint32_t n)
{
    // n is the number of underflows since the last update. The flag is set once however many there
    // were, but the toggle flips for each, so only the parity counts: toggle 1 with n 3 gives 0.
    if (n != 0) {
        cia->ifr |= CIA_IM_TA;
        cia->ta_toggle = static_cast<int>((static_cast<uint32_t>(cia->ta_toggle) + n) & 1);
    }
}

static void ciacore_record_tb(struct cia_context *cia, uint32_t n)
{
    if (n != 0) {
        cia->ifr |= CIA_IM_TB;
        cia->tb_toggle = static_cast<int>((static_cast<uint32_t>(cia->tb_toggle) + n) & 1);
    }
}

/* Brings timer A to clock t; underflows that its alarm would have handled by
 * now are handled first, with the offset they would have had. */
static void ciacore_catch_up_ta(struct cia_context *cia, uint32_t t)
{
    // An alarm exactly at t has already updated the timer to t and recorded its underflow, so the
    // final update is skipped.
    bool handled_at_t = false;
    while (cia->ta.alarm_clk <= t) {
        uint32_t at = cia->ta.alarm_clk;
        // The handler subtracts this offset from the clock again and so arrives at the alarm's own
        // time. With the clock at 1005 and an alarm at 1000 the offset is 5. Unsigned wrap-around
        // keeps this right when the alarm lies after the clock.
        ciacore_ta_underflow(cia, static_cast<int32_t>(*cia->clk - at));
        handled_at_t = at == t;
    }
    if (!handled_at_t)
        ciacore_record_ta(cia, cia_timer_update(&cia->ta, t));
}

static void ciacore_catch_up_tb(struct cia_context *cia, uint32_t t)
{
    // Timer B is running and counts timer A's underflows, so A must come first: its underflow
    // handler is what steps B.
    if ((cia->regs[CIA_CRB] & 0x41) == 0x41)
        ciacore_catch_up_ta(cia, t);
    bool handled_at_t = false;
    while (cia->tb.alarm_clk <= t) {
        uint32_t at = cia->tb.alarm_clk;
        ciacore_tb_underflow(cia, static_cast<int32_t>(*cia->clk - at));
        handled_at_t = at == t;
    }
    if (!handled_at_t)
        ciacore_record_tb(cia, cia_timer_update(&cia->tb, t));
}

/* PB6 and PB7 as timer outputs, when the control registers ask for them. */
static uint8_t ciacore_timer_outputs(struct cia_context *cia, uint8_t value, uint32_t t)
{
    // Bit 1 of a control register puts the timer on its port B pin, replacing whatever the port or
    // its direction register says. Bit 2 chooses the toggle over the one-cycle pulse. The timer is
    // caught up first, because both depend on underflows up to t.
    if (cia->regs[CIA_CRA] & 0x02) {
        ciacore_catch_up_ta(cia, t);
        int bit = (cia->regs[CIA_CRA] & 0x04) ? cia->ta_toggle : (cia->ta.state & CIA_TIMER_OUT) != 0;
        value = static_cast<uint8_t>((value & 0xbf) | (bit ? 0x40 : 0));
    }
    if (cia->regs[CIA_CRB] & 0x02) {
        ciacore_catch_up_tb(cia, t);
        int bit = (cia->regs[CIA_CRB] & 0x04) ? cia->tb_toggle : (cia->tb.state & CIA_TIMER_OUT) != 0;
        value = static_cast<uint8_t>((value & 0x7f) | (bit ? 0x80 : 0));
    }
    return value;
}

/* ------------------------------------------------------------------------ */
/* Interrupts */

void ciacore_check_interrupt(struct cia_context *cia, uint32_t t)
{
    // On a chip with this behaviour, an interrupt in the cycle after a read of the interrupt
    // register is suppressed: a read at 100 blocks a check at 101. The source flag itself stays in
    // ifr.
    if (cia->hooks->icr_read_blocks_next_cycle && cia->rdi_clk == t - 1)
        return;
    if (!(cia->regs[CIA_ICR] & cia->ifr & 0x7f))
        return;
    // The line rises one cycle after the event. If the interrupt register is being read in that
    // same cycle, bit 7 is left out of the value although the line is still raised.
    cia->hooks->set_line(1, t + 1);
    if (cia->rdi_clk != t)
        cia->ifr |= CIA_IM_SET;
}

void ciacore_ta_underflow(struct cia_context *cia, int32_t offset)
{
    // The alarm may be served late, so the work is done for the time at which it was due.
    uint32_t t = *cia->clk - static_cast<uint32_t>(offset);

    ciacore_record_ta(cia, cia_timer_update(&cia->ta, t));
    // The alarm must be gone or moved on before timer B is caught up below. That path calls
    // ciacore_catch_up_ta for the same time, and an alarm still due would bring it back here
    // without end.
    alarm_cancel(&cia->ta_alarm);
    cia->ta.alarm_clk = CIA_TIMER_NO_ALARM;

    // Alarms are kept only when something depends on them: an enabled interrupt not yet signalled,
    // serial output (0x40), the PB6 output (0x02) or timer B counting A. Otherwise the timer runs
    // without one and is computed when someone looks at it.
    uint8_t cra = cia->regs[CIA_CRA];
    /* Started, continuous, counting cycles, and someone needs the next
     * underflow as it happens. */
    if ((cra & 0x29) == 0x01
        && (((cia->regs[CIA_ICR] & CIA_IM_TA) && !(cia->ifr & CIA_IM_SET)) || (cra & 0x42)
            || (cia->regs[CIA_CRB] & 0x40)))
        cia_timer_rearm(&cia->ta);

    // In serial output mode each underflow consumes one step of the byte being sent. A byte
    // written while the shifter is idle is loaded at the next underflow and is complete eight
    // underflows later.
    if (cra & 0x40) {
        if (cia->sr_bits != 0 && --cia->sr_bits == 0) {
            cia->ifr |= CIA_IM_SDR;
            if (cia->serial_out)
                cia->serial_out(cia, cia->sr_shifter);
        }
        // Tested after the countdown, so a waiting byte is loaded in the same underflow that ends
        // the previous one and transmission has no gap.
        if (cia->sr_bits == 0 && cia->sdr_valid) {
            cia->sr_shifter = cia->regs[CIA_SDR];
            cia->sdr_valid = 0;
            cia->sr_bits = 8;
        }
    }

    if ((cia->regs[CIA_CRB] & 0x41) == 0x41) {
        // Timer B must stand at t before it is stepped; otherwise the step would be applied to an
        // older state.
        ciacore_catch_up_tb(cia, t);
        cia_timer_step(&cia->tb);
    }

    // Comes last so that a serial flag raised above is considered together with the timer flag.
    ciacore_check_interrupt(cia, t);
}

void ciacore_tb_underflow(struct cia_context *cia, int32_t offset)
{
    uint32_t t = *cia->clk - static_cast<uint32_t>(offset);

    // The count is held in n instead of being recorded at once, because the last read of the
    // interrupt register decides whether it counts.
    uint32_t n = cia_timer_update(&cia->tb, t);
    /* An underflow right after a read of the interrupt register is lost. */
    if (n != 0 && cia->rdi_clk != t - 1)
        ciacore_record_tb(cia, n);
    alarm_cancel(&cia->tb_alarm);
    cia->tb.alarm_clk = CIA_TIMER_NO_ALARM;

    // The mask asks for a started, continuous timer that counts cycles. Only an enabled interrupt
    // needs the alarm; the PB7 output is worked out when port B is accessed.
    if ((cia->regs[CIA_CRB] & 0x69) == 0x01 && (cia->regs[CIA_ICR] & CIA_IM_TB))
        cia_timer_rearm(&cia->tb);

    ciacore_check_interrupt(cia, t);
}

void ciacore_set_flag(struct cia_context *cia)
{
    // The flag is recorded even when masked, so a program that polls still sees it. The mask
    // decides only about the line.
    cia->ifr |= CIA_IM_FLAG;
    if (cia->regs[CIA_ICR] & CIA_IM_FLAG)
        cia->hooks->set_line(1, *cia->clk);
}

void ciacore_set_sdr(struct cia_context *cia, uint8_t value)
{
    // Takes a byte received from outside: it replaces the data register and raises the same flag
    // as a completed transmission.
    cia->regs[CIA_SDR] = value;
    cia->ifr |= CIA_IM_SDR;
    if (cia->regs[CIA_ICR] & CIA_IM_SDR)
        cia->hooks->set_line(1, *cia->clk);
}

/* ------------------------------------------------------------------------ */
/* Time of day */

static int ciacore_bcd_value(uint8_t bcd) { return (bcd >> 4) * 10 + (bcd & 0x0f); }
// Packs 0 to 99 into two decimal digits: 59 becomes 0x59.
static uint8_t ciacore_bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

static void ciacore_tod_compare(struct cia_context *cia)
{
    // Compares tenths, seconds, minutes and hours in one go, which needs the four registers to be
    // adjacent and tod_alarm to be in the same order. Only exact equality fires, so it has to run
    // after each change.
    if (memcmp(cia->regs + CIA_TOD_TEN, cia->tod_alarm, 4) != 0)
        return;
    cia->ifr |= CIA_IM_TOD;
    if (cia->regs[CIA_ICR] & CIA_IM_TOD) {
        cia->ifr |= CIA_IM_SET;
        cia->hooks->set_line(1, *cia->clk);
    }
}

void ciacore_tod_tick(struct cia_context *cia, int32_t)
{
    // The next tick is scheduled before the stopped test, so the ticking goes on while the clock
    // stands still and needs no restart when the tenths are written.
    cia->tod_tick_clk = *cia->clk + static_cast<uint32_t>(cia->tod_period);
    alarm_set(&cia->tod_tick_alarm, cia->tod_tick_clk);
    if (cia->tod_stopped)
        return;

    uint8_t *r = cia->regs;
    // Each unit carries into the next only when it wraps: seconds 0x59 become 60, are stored as
    // 0x00 and advance the minutes.
    int v = ciacore_bcd_value(r[CIA_TOD_TEN]) + 1;
    r[CIA_TOD_TEN] = static_cast<uint8_t>(v % 10);
    if (v > 9) {
        v = ciacore_bcd_value(r[CIA_TOD_SEC]) + 1;
        r[CIA_TOD_SEC] = ciacore_bcd(v % 60);
        if (v > 59) {
            v = ciacore_bcd_value(r[CIA_TOD_MIN]) + 1;
            r[CIA_TOD_MIN] = ciacore_bcd(v % 60);
            if (v > 59) {
                // Hours run from 1 to 12 with PM in bit 7. The half-day changes on the step from
                // 11 to 12, not from 12 to 1: 0x11 becomes 0x92, and 0x92 becomes 0x81. 0x09 must
                // skip to 0x10 to stay decimal.
                int pm = r[CIA_TOD_HR] & 0x80;
                int h = r[CIA_TOD_HR] & 0x1f;
                if (h == 0x11)
                    pm ^= 0x80;
                if (h == 0x12) {
                    h = 1;
                } else {
                    h++;
                    if (h == 0x0a)
                        h = 0x10;
                }
                r[CIA_TOD_HR] = static_cast<uint8_t>(pm | (h & 0x1f));
            }
        }
    }
    ciacore_tod_compare(cia);
}

static void ciacore_tod_store(struct cia_context *cia, int reg, uint8_t byte)
{
    // Bit 7 of control register B sends writes to the alarm instead of the clock.
    bool set_alarm = (cia->regs[CIA_CRB] & 0x80) != 0;
    if (reg == CIA_TOD_HR) {
        byte &= 0x9f;
        /* Writing 12 to the clock flips AM/PM. */
        if ((byte & 0x1f) == 0x12 && !set_alarm)
            byte ^= 0x80;
    }
    if (set_alarm) {
        cia->tod_alarm[reg - CIA_TOD_TEN] = byte;
    } else {
        // Writing the hours stops the clock and writing the tenths starts it, so a program that
        // goes from hours down to tenths sets a consistent time with no carry in between.
        if (reg == CIA_TOD_TEN)
            cia->tod_stopped = 0;
        if (reg == CIA_TOD_HR)
            cia->tod_stopped = 1;
        cia->regs[reg] = byte;
    }
    // A half-written time must not match the alarm, so a stopped clock is not compared. Changing
    // the alarm of a running clock can fire at once.
    if (!cia->tod_stopped)
        ciacore_tod_compare(cia);
}

static uint8_t ciacore_tod_read(struct cia_context *cia, int reg)
{
    // The latch follows the clock until the hours are read, then holds until the tenths are read.
    // Reading from hours down to tenths therefore gives one moment, even if a carry occurs
    // meanwhile. The tenths still come from the held copy, as it is released only after this
    // refresh.
    if (!cia->tod_latched)
        memcpy(cia->tod_latch, cia->regs + CIA_TOD_TEN, 4);
    if (reg == CIA_TOD_TEN)
        cia->tod_latched = 0;
    if (reg == CIA_TOD_HR)
        cia->tod_latched = 1;
    return cia->tod_latch[reg - CIA_TOD_TEN];
}

/* ------------------------------------------------------------------------ */
/* Alarm handlers */

static void ciacore_ta_alarm(int32_t offset, void *context)
{
    // The context is the chip registered with alarm_setup. The offset says how far the clock has
    // run past the alarm.
    ciacore_ta_underflow(static_cast<struct cia_context *>(context), offset);
}

static void ciacore_tb_alarm(int32_t offset, void *context)
{
    ciacore_tb_underflow(static_cast<struct cia_context *>(context), offset);
}

static void ciacore_tod_alarm(int32_t offset, void *context)
{
    ciacore_tod_tick(static_cast<struct cia_context *>(context), offset);
}

/* ------------------------------------------------------------------------ */
/* Set-up and reset */

void ciacore_init(struct cia_context *cia, const struct cia_hooks *hooks)
{
    ciacore_init_on(cia, hooks, &maincpu_clock, maincpu_alarm_queue, &maincpu_rmw_pending);
    // Must follow ciacore_init_on, which clears the field.
    cia->on_main_cpu = 1;
}

// Only the addresses of the clock and the read-modify-write flag are kept, so both must live as
// long as the context. Call this or ciacore_init before any reset or access.
void ciacore_init_on(struct cia_context *cia, const struct cia_hooks *hooks, uint32_t *clock,
                     struct alarm_queue *queue, int32_t *rmw_flag)
{
    cia->hooks = hooks;
    cia->clk = clock;
    cia->rmw = rmw_flag;
    cia->on_main_cpu = 0;
    if (cia->log == LOG_NONE)
        cia->log = log_channel_open(hooks->name);
    // The alarms are set up before the timers, because each timer is given the alarm it will arm.
    alarm_setup(&cia->ta_alarm, queue, hooks->ta_name, ciacore_ta_alarm, cia);
    alarm_setup(&cia->tb_alarm, queue, hooks->tb_name, ciacore_tb_alarm, cia);
    alarm_setup(&cia->tod_tick_alarm, queue, hooks->tod_name, ciacore_tod_alarm, cia);
    cia_timer_init(&cia->ta, hooks->ta_name, *cia->clk, &cia->ta_alarm);
    cia_timer_init(&cia->tb, hooks->tb_name, *cia->clk, &cia->tb_alarm);
}

void ciacore_reset(struct cia_context *cia)
{
    cia->tod_period = CIA_TOD_PERIOD;
    // Clearing the direction registers makes all lines inputs, which gives pins of 0xff, the value
    // put in old_pa and old_pb below. The port hooks are not called, so a chip with devices on its
    // ports must update them itself.
    memset(cia->regs, 0, sizeof cia->regs);
    // Zero stands for no read so far; the snapshot code relies on this.
    cia->rdi_clk = 0;
    cia->sr_bits = 0;
    cia->read_clk = 0;

    cia_timer_reset(&cia->ta, *cia->clk);
    cia_timer_reset(&cia->tb, *cia->clk);

    memset(cia->tod_alarm, 0, sizeof cia->tod_alarm);
    memset(cia->tod_latch, 0, sizeof cia->tod_latch);
    cia->tod_latched = 0;
    cia->sdr_valid = 0;
    cia->tod_stopped = 1;
    cia->regs[CIA_TOD_HR] = 1; /* 1:00:00.0 AM, stopped until the tenths are written */

    // Ticks are scheduled although the clock is stopped, since ciacore_tod_tick is what keeps the
    // chain going.
    cia->tod_tick_clk = *cia->clk + CIA_TOD_PERIOD;
    alarm_set(&cia->tod_tick_alarm, cia->tod_tick_clk);

    cia->ifr = 0;
    cia->hooks->set_line(0, *cia->clk);

    cia->old_pa = 0xff;
    cia->old_pb = 0xff;
}

/* ------------------------------------------------------------------------ */
/* Register access */

static uint8_t ciacore_port_a_pins(const struct cia_context *cia)
{
    // Input lines count as high: PRA 0x01 with DDRA 0x03 gives 0xfd.
    return static_cast<uint8_t>(cia->regs[CIA_PRA] | ~cia->regs[CIA_DDRA]);
}

static uint8_t ciacore_port_b_pins(const struct cia_context *cia)
{
    return static_cast<uint8_t>(cia->regs[CIA_PRB] | ~cia->regs[CIA_DDRB]);
}

static void ciacore_icr_store(struct cia_context *cia, uint8_t byte, uint32_t t)
{
    // Both timers are brought up under the old mask, so that past underflows are judged by what
    // was enabled at the time.
    ciacore_catch_up_ta(cia, t);
    ciacore_catch_up_tb(cia, t);
    // Bit 7 chooses between setting and clearing, and zero bits leave their sources alone: 0x81
    // enables the timer A interrupt, 0x01 disables it.
    if (byte & 0x80)
        cia->regs[CIA_ICR] |= byte & 0x7f;
    else
        cia->regs[CIA_ICR] &= static_cast<uint8_t>(~(byte & 0x7f));
    // A flag already waiting interrupts as soon as its source is enabled, one cycle later than an
    // event at t would.
    if (cia->regs[CIA_ICR] & cia->ifr & 0x7f)
        ciacore_check_interrupt(cia, t + 1);
    // A timer whose interrupt was masked may have been running without an alarm.
    if (cia->regs[CIA_ICR] & CIA_IM_TA)
        cia_timer_rearm(&cia->ta);
    if (cia->regs[CIA_ICR] & CIA_IM_TB)
        cia_timer_rearm(&cia->tb);
}

void ciacore_store(struct cia_context *cia, uint16_t address, uint8_t byte)
{
    if (cia->on_main_cpu)
        vicii_catch_up(maincpu_opcode_write_cycles[maincpu_opcode_info & 0xff]);

    // The flag is cleared before the recursive call, or it would never end. The clock is stepped
    // back so that the first write lands one cycle earlier, and last_read supplies the unmodified
    // value.
    if (*cia->rmw) {
        /* A read-modify-write instruction writes the old value back first. */
        *cia->rmw = 0;
        (*cia->clk)--;
        ciacore_store(cia, address, cia->last_read);
        (*cia->clk)++;
    }

    uint32_t t = *cia->clk - 1;
    int reg = address & 0x0f;

    switch (reg) {
    case CIA_PRA:
    case CIA_DDRA: {
        cia->regs[reg] = byte;
        // A direction write can move pins as well, so both registers share this path. The hook
        // runs before old_pa is updated and can compare the old and new levels.
        uint8_t pins = ciacore_port_a_pins(cia);
        if (pins != cia->old_pa) {
            cia->hooks->port_a_changed(cia, pins);
            cia->old_pa = pins;
        }
        break;
    }
    case CIA_PRB:
    case CIA_DDRB: {
        cia->regs[reg] = byte;
        uint8_t pins = ciacore_timer_outputs(cia, ciacore_port_b_pins(cia), t);
        if (pins != cia->old_pb) {
            cia->hooks->port_b_changed(cia, pins);
            cia->old_pb = pins;
        }
        // Called even if the pins stayed the same, and after old_pb is current, because the hook
        // may read it.
        if (reg == CIA_PRB && cia->hooks->prb_written)
            cia->hooks->prb_written(cia);
        break;
    }
    case CIA_TAL:
    case CIA_TAH:
        // Underflows up to now must reload from the old latch, so the timer is caught up before
        // the latch changes. The alarm is then worked out afresh.
        ciacore_catch_up_ta(cia, t);
        if (reg == CIA_TAL)
            cia_timer_set_latch_low(&cia->ta, byte);
        else
            cia_timer_set_latch_high(&cia->ta, byte);
        cia_timer_rearm(&cia->ta);
        break;
    case CIA_TBL:
    case CIA_TBH:
        ciacore_catch_up_tb(cia, t);
        if (reg == CIA_TBL)
            cia_timer_set_latch_low(&cia->tb, byte);
        else
            cia_timer_set_latch_high(&cia->tb, byte);
        cia_timer_rearm(&cia->tb);
        break;
    case CIA_TOD_TEN:
    case CIA_TOD_SEC:
    case CIA_TOD_MIN:
    case CIA_TOD_HR:
        ciacore_tod_store(cia, reg, byte);
        break;
    case CIA_SDR:
        cia->regs[CIA_SDR] = byte;
        // In input mode the write only changes the register. In output mode the byte waits for
        // timer A, which therefore needs an alarm.
        if (cia->regs[CIA_CRA] & 0x40) {
            cia->sdr_valid = 1;
            ciacore_catch_up_ta(cia, t);
            cia_timer_rearm(&cia->ta);
        }
        break;
    case CIA_ICR:
        ciacore_icr_store(cia, byte, t);
        break;
    case CIA_CRA:
        // Only a start from the stopped state sets the toggle high; writing the start bit to a
        // running timer leaves it alone.
        if ((byte & 0x01) && !(cia->regs[CIA_CRA] & 0x01))
            cia->ta_toggle = 1;
        ciacore_catch_up_ta(cia, t);
        cia_timer_set_control(&cia->ta, byte, 0);
        cia_timer_rearm(&cia->ta);
        // Bit 4, the force load, is a one-time command: the timer receives it above, but it is not
        // stored.
        cia->regs[CIA_CRA] = byte & 0xef;
        break;
    case CIA_CRB:
        if ((byte & 0x01) && !(cia->regs[CIA_CRB] & 0x01))
            cia->tb_toggle = 1;
        // Both timers are settled under the old control value first. If B now counts A's
        // underflows, A needs an alarm even when nothing else uses it.
        ciacore_catch_up_ta(cia, t);
        ciacore_catch_up_tb(cia, t);
        if (byte & 0x40)
            cia_timer_rearm(&cia->ta);
        cia_timer_set_control(&cia->tb, byte, byte & 0x40);
        cia_timer_rearm(&cia->tb);
        cia->regs[CIA_CRB] = byte & 0xef;
        break;
    }
}

static uint8_t ciacore_icr_read(struct cia_context *cia, uint32_t t)
{
    // Recorded before the timers are caught up, so that an underflow in this very cycle is
    // recognised as coinciding with the read and does not set bit 7.
    cia->rdi_clk = t;
    ciacore_catch_up_ta(cia, t);
    ciacore_catch_up_tb(cia, t);
    // May still add flags, for instance from a drive that has to be run first, so it must precede
    // taking the value.
    if (cia->hooks->before_icr_read)
        cia->hooks->before_icr_read(cia);
    // While bit 7 was set, timer A's handler could leave its alarm off. Reading clears the flags,
    // so the next underflow matters again.
    cia_timer_rearm(&cia->ta);
    cia_timer_rearm(&cia->tb);
    uint8_t value = static_cast<uint8_t>(cia->ifr);
    cia->ifr = 0;
    cia->hooks->set_line(0, t + 1);
    return value;
}

/* A read at clock t; everything but the peeks of registers 1, 8-11 and 13. */
static uint8_t ciacore_read_at(struct cia_context *cia, int reg, uint32_t t)
{
    switch (reg) {
    case CIA_PRA:
        return cia->hooks->read_port_a(cia);
    case CIA_PRB:
        return ciacore_timer_outputs(cia, cia->hooks->read_port_b(cia), t);
    case CIA_TAL:
    case CIA_TAH:
        ciacore_catch_up_ta(cia, t);
        return static_cast<uint8_t>(reg == CIA_TAL ? cia->ta.cnt : cia->ta.cnt >> 8);
    case CIA_TBL:
    case CIA_TBH:
        ciacore_catch_up_tb(cia, t);
        return static_cast<uint8_t>(reg == CIA_TBL ? cia->tb.cnt : cia->tb.cnt >> 8);
    case CIA_TOD_TEN:
    case CIA_TOD_SEC:
    case CIA_TOD_MIN:
    case CIA_TOD_HR:
        return ciacore_tod_read(cia, reg);
    case CIA_ICR:
        return ciacore_icr_read(cia, t);
    case CIA_CRA:
        ciacore_catch_up_ta(cia, t);
        // Bit 0 comes from the timer itself, because a one-shot timer stops on its own while the
        // stored register still says started.
        return static_cast<uint8_t>((cia->regs[CIA_CRA] & 0xfe) | (cia->ta.state & CIA_TIMER_START));
    case CIA_CRB:
        ciacore_catch_up_tb(cia, t);
        return static_cast<uint8_t>((cia->regs[CIA_CRB] & 0xfe) | (cia->tb.state & CIA_TIMER_START));
    default: /* DDRA, DDRB, SDR */
        return cia->regs[reg];
    }
}

uint8_t ciacore_read(struct cia_context *cia, uint16_t address)
{
    ciacore_video_catch_up(cia);

    /* Reads at one CPU clock value are taken one cycle apart. */
    uint32_t t;
    // Several reads at clock 500 are taken at 500, 501, 502 and so on. This keeps timer values and
    // interrupt timing moving forward within one instruction.
    if (*cia->clk > cia->read_clk) {
        cia->read_clk = *cia->clk;
        cia->read_offset = 0;
        t = *cia->clk;
    } else {
        t = cia->read_clk + cia->read_offset + 1;
        cia->read_offset++;
    }

    // Kept for the write-back that a read-modify-write instruction performs in ciacore_store.
    cia->last_read = ciacore_read_at(cia, address & 0x0f, t);
    return cia->last_read;
}

// Avoids the side effects of a real read where they matter: no handshake on port B, no change of
// the time-of-day latch flag and no clearing of interrupts. Other registers go through
// ciacore_read, which does move read_clk and last_read.
uint8_t ciacore_peek(struct cia_context *cia, uint16_t address)
{
    int reg = address & 0x0f;
    switch (reg) {
    case CIA_PRB:
        ciacore_video_catch_up(cia);
        return ciacore_timer_outputs(cia, cia->hooks->peek_port_b(cia), *cia->clk);
    case CIA_TOD_TEN:
    case CIA_TOD_SEC:
    case CIA_TOD_MIN:
    case CIA_TOD_HR:
        ciacore_video_catch_up(cia);
        if (!cia->tod_latched)
            memcpy(cia->tod_latch, cia->regs + CIA_TOD_TEN, 4);
        // Returns the running time, even while a program holds the latch.
        return cia->regs[reg];
    case CIA_ICR:
        ciacore_video_catch_up(cia);
        // The flags are only up to date once both timers are. They are returned without being
        // cleared, and the line is left alone.
        ciacore_catch_up_ta(cia, *cia->clk);
        ciacore_catch_up_tb(cia, *cia->clk);
        cia_timer_rearm(&cia->ta);
        cia_timer_rearm(&cia->tb);
        return static_cast<uint8_t>(cia->ifr);
    default:
        return ciacore_read(cia, address);
    }
}

/* ------------------------------------------------------------------------ */
/* Clock overflow */

void ciacore_clk_overflow(struct cia_context *cia, uint32_t amount)
{
    // The clock has already been lowered by amount, so the old time is the sum. The timers are
    // settled on the old scale before their stored times are shifted.
    ciacore_catch_up_ta(cia, *cia->clk + amount);
    ciacore_catch_up_tb(cia, *cia->clk + amount);

    cia->ta.clk -= amount;
    cia->tb.clk -= amount;
    // The no-alarm marker is not a time; subtracting from it would turn it into a real alarm.
    if (cia->ta.alarm_clk != CIA_TIMER_NO_ALARM)
        cia->ta.alarm_clk -= amount;
    if (cia->tb.alarm_clk != CIA_TIMER_NO_ALARM)
        cia->tb.alarm_clk -= amount;
    // Clamped at 0 because an old read may lie further back than the new scale reaches; 0 then
    // counts as no read.
    cia->rdi_clk = cia->rdi_clk > amount ? cia->rdi_clk - amount : 0;
    cia->read_clk = cia->read_clk > amount ? cia->read_clk - amount : 0;
    if (cia->tod_tick_clk != 0)
        cia->tod_tick_clk -= amount;
}

/* ------------------------------------------------------------------------ */
/* Snapshot */

/* Distance from the last interrupt-register read, as stored: 0 for none or
 * more than 120 cycles ago. */
static uint8_t ciacore_rdi_byte(const struct cia_context *cia)
{
    int32_t d = static_cast<int32_t>(*cia->clk - cia->rdi_clk);
    if (cia->rdi_clk == 0 || d > 120 || d < -127)
        return 0;
    // The accepted distances give 1 to 248, so 0 remains free for none. Five cycles ago is stored
    // as 133, and loading computes clock + 128 - 133.
    return static_cast<uint8_t>(128 + d);
}

int ciacore_snapshot_write(struct cia_context *cia, struct snapshot *snapshot)
{
    // Counters and flags are stored as of the current clock, so pending underflows must be worked
    // in first.
    ciacore_catch_up_ta(cia, *cia->clk);
    ciacore_catch_up_tb(cia, *cia->clk);

    struct snapshot_module *m = snapshot_module_begin(snapshot, cia->hooks->name, CIA_SNAPSHOT_MAJOR,
                                                      CIA_SNAPSHOT_MINOR);
    if (!m)
        return -1;

    uint8_t icr = ciacore_peek(cia, CIA_ICR); /* also re-arms both timers */
    // Bits 6 and 7 are the toggles and are read back. Bits 2 and 3 show the pulse outputs, which
    // loading takes from the timer state words instead.
    uint8_t toggles = static_cast<uint8_t>((cia->ta_toggle ? 0x40 : 0) | (cia->tb_toggle ? 0x80 : 0)
                                           | ((cia->ta.state & CIA_TIMER_OUT) ? 0x04 : 0)
                                           | ((cia->tb.state & CIA_TIMER_OUT) ? 0x08 : 0));
    uint8_t tod_flags = static_cast<uint8_t>((cia->tod_latched ? 1 : 0) | (cia->tod_stopped ? 2 : 0));

    // Failures are collected and writing continues, so that the module is closed in any case. The
    // order of fields must match ciacore_snapshot_get_fields.
    int fail = 0;
    fail |= snapshot_module_put_byte(m, cia->regs[CIA_PRA]);
    fail |= snapshot_module_put_byte(m, cia->regs[CIA_PRB]);
    fail |= snapshot_module_put_byte(m, cia->regs[CIA_DDRA]);
    fail |= snapshot_module_put_byte(m, cia->regs[CIA_DDRB]);
    fail |= snapshot_module_put_word(m, cia->ta.cnt);
    fail |= snapshot_module_put_word(m, cia->tb.cnt);
    fail |= snapshot_module_put_bytes(m, cia->regs + CIA_TOD_TEN, 4);
    fail |= snapshot_module_put_byte(m, cia->regs[CIA_SDR]);
    fail |= snapshot_module_put_byte(m, cia->regs[CIA_ICR]);
    fail |= snapshot_module_put_byte(m, cia->regs[CIA_CRA]);
    fail |= snapshot_module_put_byte(m, cia->regs[CIA_CRB]);
    fail |= snapshot_module_put_word(m, cia->ta.latch);
    fail |= snapshot_module_put_word(m, cia->tb.latch);
    fail |= snapshot_module_put_byte(m, icr);
    fail |= snapshot_module_put_byte(m, toggles);
    // Stored in half steps, so a full byte is 16; loading halves it again.
    fail |= snapshot_module_put_byte(m, static_cast<uint8_t>(cia->sr_bits * 2));
    fail |= snapshot_module_put_bytes(m, cia->tod_alarm, 4);
    fail |= snapshot_module_put_byte(m, ciacore_rdi_byte(cia));
    fail |= snapshot_module_put_byte(m, tod_flags);
    fail |= snapshot_module_put_bytes(m, cia->tod_latch, 4);
    // Times are stored relative to the clock, which may differ when the snapshot is loaded.
    fail |= snapshot_module_put_dword(m, cia->tod_tick_clk - *cia->clk);
    // The state words exist from minor version 1, the shifter and its pending flag from minor
    // version 2. New fields belong at the end, behind a higher minor number.
    fail |= snapshot_module_put_word(m, cia->ta.state);
    fail |= snapshot_module_put_word(m, cia->tb.state);
    fail |= snapshot_module_put_byte(m, cia->sr_shifter);
    fail |= snapshot_module_put_byte(m, static_cast<uint8_t>(cia->sdr_valid));

    if (snapshot_module_end(m) < 0 || fail)
        return -1;
    return 0;
}

/* Every field the module's version holds; -1 when one lies beyond the end of
 * the module or cannot be read. */
static int ciacore_snapshot_get_fields(struct snapshot_module *m, uint8_t minor, struct cia_snapshot_state *f)
{
    int fail = 0;
    fail |= snapshot_module_get_byte(m, &f->pra);
    fail |= snapshot_module_get_byte(m, &f->prb);
    fail |= snapshot_module_get_byte(m, &f->ddra);
    fail |= snapshot_module_get_byte(m, &f->ddrb);
    fail |= snapshot_module_get_word(m, &f->ta_cnt);
    fail |= snapshot_module_get_word(m, &f->tb_cnt);
    fail |= snapshot_module_get_bytes(m, f->tod, 4);
    fail |= snapshot_module_get_byte(m, &f->sdr);
    fail |= snapshot_module_get_byte(m, &f->icr_mask);
    fail |= snapshot_module_get_byte(m, &f->cra);
    fail |= snapshot_module_get_byte(m, &f->crb);
    fail |= snapshot_module_get_word(m, &f->ta_latch);
    fail |= snapshot_module_get_word(m, &f->tb_latch);
    fail |= snapshot_module_get_byte(m, &f->ifr);
    fail |= snapshot_module_get_byte(m, &f->toggles);
    fail |= snapshot_module_get_byte(m, &f->sr_bits2);
    fail |= snapshot_module_get_bytes(m, f->tod_alarm, 4);
    fail |= snapshot_module_get_byte(m, &f->rdi);
    fail |= snapshot_module_get_byte(m, &f->tod_flags);
    fail |= snapshot_module_get_bytes(m, f->tod_latch, 4);
    fail |= snapshot_module_get_dword(m, &f->tod_tick);
    // Fields an older module lacks keep the zeros set by the caller, and ciacore_snapshot_apply
    // looks at the minor version before using them.
    if (minor >= 1) {
        fail |= snapshot_module_get_word(m, &f->ta_state);
        fail |= snapshot_module_get_word(m, &f->tb_state);
    }
    if (minor >= 2) {
        fail |= snapshot_module_get_byte(m, &f->sr_shifter);
        fail |= snapshot_module_get_byte(m, &f->sdr_valid);
    }
    if (fail)
        return -1;
    /* A state word has 13 bits, a byte leaves the serial register in 8
     * underflows: anything beyond is damage. */
    if (minor >= 1 && ((f->ta_state | f->tb_state) & ~0x1fff))
        return -1;
    if (f->sr_bits2 > 16)
        return -1;
    return 0;
}

/* The state a version 1.0 module implies: that of a control write from a
 * reset timer, with the pipelines of a running and a one-shot timer full. */
static uint16_t ciacore_derived_state(uint8_t control, int counts_underflows)
{
    struct cia_timer timer = {};
    cia_timer_set_control(&timer, control, counts_underflows);
    uint16_t state = timer.state;
    if (control & 0x01)
        state |= CIA_TIMER_CNT | CIA_TIMER_CNT3 | CIA_TIMER_CNT2;
    if (control & 0x08)
        state |= CIA_TIMER_ONESHOT0 | CIA_TIMER_ONESHOT;
    return state;
}

static void ciacore_stop_timer(struct cia_timer *timer)
{
    // Clears the start, one-shot and force-load controls and then recomputes the alarm, so that no
    // alarm from the previous state fires into the restored one.
    timer->state = static_cast<uint16_t>((timer->state | CIA_TIMER_PHI2)
                                         & ~(CIA_TIMER_START | CIA_TIMER_CR_ONESHOT | CIA_TIMER_CR_FLOAD));
    cia_timer_rearm(timer);
}

int ciacore_snapshot_get(struct cia_context *cia, struct snapshot *snapshot, struct cia_snapshot_state *state)
{
    uint8_t major = 0, minor = 0;

    struct snapshot_module *m = snapshot_module_find(snapshot, cia->hooks->name, &major, &minor);
    if (!m)
        return -1;

    if (major != CIA_SNAPSHOT_MAJOR) {
        log_err(cia->log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, CIA_SNAPSHOT_MAJOR,
                CIA_SNAPSHOT_MINOR);
        // The module was opened by the search and must be closed on this path too.
        snapshot_module_end(m);
        return -1;
    }

    // Filled locally and copied out only on success, so a failed read leaves the caller's state as
    // it was.
    struct cia_snapshot_state f = {};
    f.minor = minor;
    int result = 0;
    if (ciacore_snapshot_get_fields(m, minor, &f) < 0) {
        log_err(cia->log, "Snapshot module %s is truncated or damaged.", cia->hooks->name);
        result = -1;
    }
    if (snapshot_module_end(m) < 0)
        result = -1;
    if (result == 0)
        *state = f;
    return result;
}

void ciacore_snapshot_apply(struct cia_context *cia, const struct cia_snapshot_state *state)
{
    const struct cia_snapshot_state &f = *state;
    const uint8_t minor = f.minor;
    uint32_t c = *cia->clk;

    // Goes through the hook so that the chip's own reset runs as well, including its outside
    // connections.
    cia->hooks->reset();
    ciacore_stop_timer(&cia->ta);
    ciacore_stop_timer(&cia->tb);
    alarm_cancel(&cia->tod_tick_alarm);

    cia->regs[CIA_PRA] = f.pra;
    cia->regs[CIA_PRB] = f.prb;
    cia->regs[CIA_DDRA] = f.ddra;
    cia->regs[CIA_DDRB] = f.ddrb;
    // Needs all four port registers loaded, since the pin levels are derived from them.
    cia->hooks->restore_ports(cia);

    cia->ta.cnt = f.ta_cnt;
    cia->tb.cnt = f.tb_cnt;
    memcpy(cia->regs + CIA_TOD_TEN, f.tod, 4);
    cia->regs[CIA_SDR] = f.sdr;
    cia->regs[CIA_ICR] = f.icr_mask;
    cia->regs[CIA_CRA] = f.cra;
    cia->regs[CIA_CRB] = f.crb;
    cia->ta.latch = f.ta_latch;
    cia->tb.latch = f.tb_latch;

    cia->ifr = f.ifr;
    cia->ta_toggle = (f.toggles & 0x40) ? 1 : 0;
    cia->tb_toggle = (f.toggles & 0x80) ? 1 : 0;
    cia->sr_bits = f.sr_bits2 / 2;

    memcpy(cia->tod_alarm, f.tod_alarm, 4);
    // A stored 133 gives a read five cycles before the present clock; 0 restores the no-read
    // value.
    cia->rdi_clk = f.rdi != 0 ? *cia->clk + 128 - f.rdi : 0;
    cia->tod_latched = f.tod_flags & 1;
    cia->tod_stopped = (f.tod_flags & 2) ? 1 : 0;
    memcpy(cia->tod_latch, f.tod_latch, 4);

    cia->tod_tick_clk = f.tod_tick + *cia->clk;
    alarm_set(&cia->tod_tick_alarm, cia->tod_tick_clk);

    // Each timer is re-armed only after its counter, latch, clock and state are in place, because
    // its next underflow depends on them. Modules of minor version 0 carry no state word, so it is
    // derived from the control register.
    cia->ta.clk = c;
    cia->ta.state = minor >= 1 ? f.ta_state : ciacore_derived_state(f.cra, 0);
    cia_timer_rearm(&cia->ta);
    cia->tb.clk = c;
    cia->tb.state = minor >= 1 ? f.tb_state : ciacore_derived_state(f.crb, f.crb & 0x40);
    cia_timer_rearm(&cia->tb);

    // For older modules the reset above has already cleared sdr_valid, so no byte is waiting to be
    // sent.
    if (minor >= 2) {
        cia->sr_shifter = f.sr_shifter;
        cia->sdr_valid = f.sdr_valid;
    }

    // The reset lowered the line, so it is set from the restored bit 7 once everything else is in
    // place.
    cia->hooks->reload_line((cia->ifr & CIA_IM_SET) ? 1 : 0);
}

int ciacore_snapshot_read(struct cia_context *cia, struct snapshot *snapshot)
{
    /* Everything is read before the chip is touched, so that a short or
     * damaged module leaves the chip as it was. */
    struct cia_snapshot_state state;
    if (ciacore_snapshot_get(cia, snapshot, &state) < 0)
        return -1;
    ciacore_snapshot_apply(cia, &state);
    return 0;
}
