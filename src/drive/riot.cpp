/* The 6532 RIOTs of the IEEE-488 drives: see riot.h. */
#include "drive/riot.h"

#include <cstdio>

#include "core/interrupt.h"
#include "core/overflow_guard.h"
#include "core/snapshot.h"
#include "drive/drive.h"
#include "drive/ieeelines.h"

namespace {

// Emulates a drive's pair of RIOT chips, whose ports and timer are reached through read and store.
// A port write updates a latch that drive_port passes to the bus or the LEDs, while port reads
// sample the bus lines at that moment. The timer is not ticked: its value is worked out from
// timer_base, timer_count and timer_prescaler at the access clock, and an alarm raises its flag.
// Accesses and edges that change a flag then call update_irq, which keeps the interrupt level in
// step. A chip must be initialised first, because its clock is reached through its unit pointer.
constexpr uint32_t RIOT_NO_ALARM = 0xffffffffu;
constexpr int RIOT2_IRQ_SOURCE = 4;
constexpr uint8_t RIOT_SNAPSHOT_MAJOR = 0;
constexpr uint8_t RIOT_SNAPSHOT_MINOR = 0;

constexpr int riot_prescalers[4] = {1, 8, 64, 1024};

enum { RIOT1, RIOT2 };

riot_state &chip(drive_unit *unit, int which) { return which == RIOT1 ? unit->riot1 : unit->riot2; }
// A chip is recognised by its address inside its unit, so a riot_state works only in place: a copy
// of riot1 would be taken for RIOT2.
int which_of(const riot_state *r) { return r == &r->unit->riot1 ? RIOT1 : RIOT2; }

uint32_t clock_now(const riot_state *r) { return *r->unit->clk_ptr; }

/* Only these drives have RIOTs on the bus: every other type leaves the
 * IEEE-488 lines and its LEDs alone. */
bool wired(const drive_unit *unit) { return drive_type_has_riots(unit->drive->type); }

void open_log(riot_state *r)
{
    if (r->log == LOG_NONE)
        r->log = log_channel_open(r->name);
}

/* ------------------------------------------------------------------------ */
/* Interrupt output */

void update_irq(riot_state *r)
{
    // The timer flag counts as soon as it is up, the PA7 flag only with bit 1 of edge_control:
    // flags 0x40 give 0 with edge_control 0x01 and 1 with 0x03.
    const uint8_t irq = ((r->interrupt_flags & 0x80) || ((r->interrupt_flags & 0x40) && (r->edge_control & 0x02))) ? 1 : 0;
    if (irq == r->irq)
        return;
    r->irq = irq;
    // RIOT1 only remembers its level in irq; RIOT2's goes on to the CPU.
    if (which_of(r) == RIOT2)
        interrupt_set_irq(&r->unit->int_status, r->irq_source, irq, clock_now(r));
}

void pa7_edge(riot_state *r, int level)
{
    level = level ? 1 : 0;
    if (level == r->pa7)
        return;
    r->pa7 = static_cast<uint8_t>(level);
    // The chosen edge sets the flag and the opposite one takes it back: with bit 0 set, a rise
    // sets 0x40 and the next fall clears it, read or not.
    if (level == (r->edge_control & 0x01))
        r->interrupt_flags |= 0x40;
    else
        r->interrupt_flags &= static_cast<uint8_t>(~0x40);
    update_irq(r);
}

/* ------------------------------------------------------------------------ */
/* Timer */

void cancel_alarm(riot_state *r)
{
    alarm_cancel(&r->timer_alarm);
    r->alarm_clk = RIOT_NO_ALARM;
}

void arm_alarm(riot_state *r, uint32_t clock)
{
    // alarm_clk mirrors the armed clock so that run_due can spot an expiry the alarm has not
    // delivered yet; the two must change together.
    alarm_set(&r->timer_alarm, clock);
    r->alarm_clk = clock;
}

void timer_expired(riot_state *r)
{
    // The alarm is not set again here. The next pass through 0 is scheduled by rearm, from a
    // register read.
    cancel_alarm(r);
    r->interrupt_flags |= 0x80;
    update_irq(r);
}

/* An expiry at or before the access clock is seen by the access. */
void run_due(riot_state *r, uint32_t clock)
{
    if (r->alarm_clk != RIOT_NO_ALARM && r->alarm_clk <= clock)
        timer_expired(r);
}

/* The timer reaches 0 at timer_base + prescaler x count and counts every
 * cycle from $FF on the next one; a free-running timer wraps every 256
 * cycles. */
void normalise(riot_state *r, uint32_t now)
{
    // With base 1000, count 3 and prescaler 8 the span is 24: at 1024 the timer shows 0, and at
    // 1025 it becomes base 1025, count 255, prescaler 1.
    const uint32_t span = static_cast<uint32_t>(r->timer_prescaler) * static_cast<uint32_t>(r->timer_count);
    if (now - r->timer_base > span) {
        r->timer_base += span + 1;
        r->timer_count = 255;
        r->timer_prescaler = 1;
    }
    // Whole turns of 256 cycles are dropped, so that a free-running timer's base stays less than
    // 256 cycles behind now and rearm finds the nearest zero.
    if (r->timer_prescaler == 1)
        r->timer_base += (now - r->timer_base) & ~0xffu;
}

uint8_t timer_value(const riot_state *r, uint32_t now)
{
    // Expects a timer already normalised to now. With base 1000, count 3 and prescaler 8, clock
    // 1017 gives 3 - 17/8 = 1.
    return static_cast<uint8_t>(r->timer_count - static_cast<int>((now - r->timer_base) / static_cast<uint32_t>(r->timer_prescaler)));
}

/* After an access at clock now: the timer's next pass through 0 (once the
 * flag of this one has been seen, the one 256 cycles later). */
void rearm(riot_state *r, uint32_t now)
{
    if (!r->timer_irq_enabled) {
        cancel_alarm(r);
        return;
    }
    uint32_t zero = r->timer_base + static_cast<uint32_t>(r->timer_count * r->timer_prescaler);
    // The signed difference keeps the comparison right across a wrap of the 32-bit clock. Base
    // 1000, count 10 and prescaler 1 read at 1010 gives zero = 1010, which is due already, so the
    // alarm goes to 1266.
    if (static_cast<int32_t>(zero - now) <= 0)
        zero += 256;
    arm_alarm(r, zero);
}

void timer_alarm_callback(int32_t, void *context) { timer_expired(static_cast<riot_state *>(context)); }

void clk_overflow(uint32_t amount, void *context)
{
    riot_state *r = static_cast<riot_state *>(context);
    // Adding amount back puts the clock on the old scale that timer_base still uses; only after
    // that is the base moved down.
    normalise(r, clock_now(r) + amount);
    r->timer_base -= amount;
    r->last_read_clk = r->last_read_clk > amount ? r->last_read_clk - amount : 0;
    // RIOT_NO_ALARM must not be shifted, or it would turn into a clock value that run_due takes
    // for an armed alarm.
    if (r->alarm_clk != RIOT_NO_ALARM)
        r->alarm_clk -= amount;
}

/* ------------------------------------------------------------------------ */
/* Ports */

void riot1_drive_port_b(drive_unit *unit, bool gated)
{
    if (!wired(unit))
        return;
    // While RIOT2 holds ATN as asserted, a gated call puts $FF on the bus but leaves the latch
    // alone, so the byte returns when ATN goes away.
    unit->bus.ieee_data(gated && unit->riot2.atn ? 0xff : unit->riot1.port_b_out);
}

/* NRFD and NDAC follow port A and the ATN acknowledge. */
void riot2_drive_handshake(drive_unit *unit)
{
    if (!wired(unit))
        return;
    const riot_state &r = unit->riot2;
    const int a = r.atn ? 1 : 0;
    const uint8_t p = r.port_a_out;
    // NRFD is let go only when bit 0 matches ATN and bit 2 is high. With ATN asserted, port A at
    // 0x04 pulls both NRFD and NDAC; setting bit 0 as well (0x05) releases both. Since ATN enters
    // both lines, this has to run on ATN changes as well as on port writes.
    unit->bus.ieee_nrfd(!(a == (p & 0x01) && (p & 0x04)));
    unit->bus.ieee_ndac((p & 0x02) || (!(p & 0x01) && a));
}

void riot2_drive_port_a(drive_unit *unit)
{
    if (!wired(unit))
        return;
    riot2_drive_handshake(unit);
    const uint8_t p = unit->riot2.port_a_out;
    // EOI and DAV are pulled by a low latch bit, unlike NDAC above, which a high bit 1 pulls.
    unit->bus.ieee_eoi(!(p & 0x08));
    unit->bus.ieee_dav(!(p & 0x10));
}

void riot2_drive_leds(drive_unit *unit)
{
    if (!wired(unit))
        return;
    const uint8_t q = unit->riot2.port_b_out;
    unit->drive->led_status = (q >> 4) & 3;
    // Bit 5 is shared by both drives of a dual unit: 0x28 gives drive 0 status 2 and drive 1
    // status 3.
    if (unit->index == 0 && drive_type_is_dual(unit->drive->type))
        drive[1].led_status = ((q >> 3) & 1) | ((q & 0x20) ? 2 : 0);
}

void drive_port(riot_state *r, bool port_a)
{
    drive_unit *unit = r->unit;
    if (which_of(r) == RIOT1) {
        // A write to RIOT1's port A changes its latch but drives nothing.
        if (!port_a)
            riot1_drive_port_b(unit, true);
    } else if (port_a) {
        riot2_drive_port_a(unit);
    } else {
        riot2_drive_leds(unit);
    }
}

uint8_t port_a_input(const riot_state *r)
{
    uint8_t in;
    if (which_of(r) == RIOT1) {
        in = ieee_data_bus();
    } else {
        in = 0x1f;
        // ATN reads 1 while asserted, but DAV and EOI read 1 while released; the five low pins
        // read 1 as inputs.
        if (ieee_line_atn())
            in |= 0x80;
        if (!ieee_line_dav())
            in |= 0x40;
        if (!ieee_line_eoi())
            in |= 0x20;
    }
    return static_cast<uint8_t>((in & ~r->ddra) | (r->ddra & r->ora));
}

uint8_t port_b_input(const riot_state *r)
{
    // Input bits read 1 here because the output latch holds them high: ddrb 0x0f with orb 0x05
    // reads 0xf5.
    if (which_of(r) == RIOT1)
        return r->port_b_out;
    // The three low pins carry the unit index, by which the drive's program can learn its number.
    uint8_t in = static_cast<uint8_t>(0x38 | (r->unit->index & 7));
    if (!ieee_line_nrfd())
        in |= 0x80;
    if (!ieee_line_ndac())
        in |= 0x40;
    return static_cast<uint8_t>((in & ~r->ddrb) | (r->ddrb & r->orb));
}

/* ------------------------------------------------------------------------ */
/* Registers */

void store_register(riot_state *r, uint16_t address, uint8_t value)
{
    // The timer starts one cycle before the current clock. A write of 10 with prescaler 8 at clock
    // 1001 gives base 1000, count 9 and an expiry at 1072.
    const uint32_t now = clock_now(r) - 1;
    const int a = address & 0x1f;
    if (!(a & 0x04)) {
        switch (a & 3) {
        case 0: r->ora = value; break;
        case 1: r->ddra = value; break;
        case 2: r->orb = value; break;
        default: r->ddrb = value; break;
        }
        if ((a & 3) < 2) {
            // Pins set as inputs go out as 1, so a change of direction alone can alter the bus and
            // has to drive the port too.
            r->port_a_out = static_cast<uint8_t>(~r->ddra | r->ora);
            drive_port(r, true);
        } else {
            r->port_b_out = static_cast<uint8_t>(~r->ddrb | r->orb);
            drive_port(r, false);
        }
        return;
    }
    if (a & 0x10) {
        r->interrupt_flags &= 0x7f;
        r->timer_prescaler = riot_prescalers[a & 3];
        r->timer_base = now;
        r->timer_irq_enabled = a & 0x08;
        if (value) {
            r->timer_count = value - 1;
            if (r->timer_irq_enabled)
                arm_alarm(r, now + static_cast<uint32_t>(r->timer_prescaler * (value - 1)));
            else
                cancel_alarm(r);
        } else {
            // A count of 0 minus 1 is already $FF, so the timer starts out free-running, and with
            // the interrupt enabled its flag is up at once.
            r->timer_count = 255;
            r->timer_prescaler = 1;
            if (a & 0x08)
                r->interrupt_flags |= 0x80;
            else
                cancel_alarm(r);
        }
        update_irq(r);
        return;
    }
    // Edge control comes from the address bits; the value written is ignored. Enabling the PA7
    // interrupt can raise the line at once if its flag is already up, hence the update.
    r->edge_control = static_cast<uint8_t>(a & 3);
    update_irq(r);
}

void store(riot_state *r, uint16_t address, uint8_t value)
{
    drive_unit *unit = r->unit;
    if (unit->rmw_flag) {
        /* A read-modify-write instruction writes the old value one cycle
         * before the new one. */
        unit->rmw_flag = 0;
        (*unit->clk_ptr)--;
        // The clock is one lower during this store because store_register takes the timer's start
        // from it.
        store_register(r, address, r->last_read);
        (*unit->clk_ptr)++;
    }
    store_register(r, address, value);
}

uint8_t read(riot_state *r, uint16_t address)
{
    const uint32_t c = clock_now(r);
    uint32_t rc;
    if (c == r->last_read_clk) {
        // Repeated reads at one clock are spread over successive cycles: three reads at 5000 see
        // the timer at 5000, 5001 and 5002.
        rc = r->last_read_clk + static_cast<uint32_t>(++r->reads_this_clk);
    } else {
        r->last_read_clk = c;
        r->reads_this_clk = 0;
        rc = c;
    }
    const int a = address & 0x1f;
    uint8_t value;
    if (!(a & 0x04)) {
        switch (a & 3) {
        case 0: value = port_a_input(r); break;
        case 1: value = r->ddra; break;
        case 2: value = port_b_input(r); break;
        default: value = r->ddrb; break;
        }
    } else if (!(a & 0x01)) {
        // An expiry due by now must be taken first, so that this read clears its flag; otherwise
        // the late alarm would raise it again afterwards. The timer has to be normalised before
        // its value is taken.
        run_due(r, rc);
        r->interrupt_flags &= 0x7f;
        update_irq(r);
        normalise(r, rc);
        r->timer_irq_enabled = a & 0x08;
        rearm(r, rc);
        value = timer_value(r, rc);
    } else {
        run_due(r, rc);
        // The value is taken before bit 6 is cleared, so the reader still sees the edge. Bit 7
        // stays up until the timer is read or written.
        value = r->interrupt_flags;
        if (r->timer_irq_enabled) {
            normalise(r, rc);
            rearm(r, rc);
        }
        r->interrupt_flags &= static_cast<uint8_t>(~0x40);
        update_irq(r);
    }
    // Kept for store, which writes it back first in a read-modify-write instruction.
    r->last_read = value;
    return value;
}

/* ------------------------------------------------------------------------ */
/* Set-up, reset */

void init_chip(drive_unit *unit, int which)
{
    riot_state *r = &chip(unit, which);
    // Must come before the clock is used, and it also marks the chip as initialised for
    // reset_chip.
    r->unit = unit;
    r->last_read_clk = 0;
    r->reads_this_clk = 0;
    r->edge_control = 0;
    r->interrupt_flags = 0;
    r->irq = 0;
    r->last_read = 0;
    r->pa7 = 0;
    // open_log opens a channel only while this is LOG_NONE, so it is cleared first.
    r->log = LOG_NONE;
    snprintf(r->name, sizeof r->name, which == RIOT1 ? "RIOT1D%d" : "RIOT2D%d", unit->index & 1);
    snprintf(r->alarm_name, sizeof r->alarm_name, which == RIOT1 ? "RIOT1D%dT1" : "RIOT2D%dT1", unit->index & 1);
    r->atn = 0;
    r->irq_source = RIOT2_IRQ_SOURCE;
    r->timer_count = 255;
    r->timer_prescaler = 1;
    r->timer_base = clock_now(r);
    open_log(r);
    alarm_setup(&r->timer_alarm, unit->queue, r->alarm_name, timer_alarm_callback, r);
    r->alarm_clk = RIOT_NO_ALARM;
    overflow_guard_add_callback(unit->clk_guard, clk_overflow, r);
}

void reset_chip(drive_unit *unit, int which)
{
    riot_state *r = &chip(unit, which);
    if (!r->unit)
        return;
    cancel_alarm(r);
    r->last_read_clk = 0;
    r->port_a_out = r->port_b_out = 0xff;
    r->edge_control = 0;
    r->interrupt_flags = 0;
    r->timer_count = 255;
    r->timer_base = clock_now(r);
    r->timer_prescaler = 1;
    if (which == RIOT1) {
        r->irq = 0;
        if (wired(unit))
            unit->bus.ieee_data(0xff);
        return;
    }
    r->irq = 0;
    // The request is dropped directly, because irq is already 0 and update_irq would see no
    // change.
    interrupt_set_irq(&unit->int_status, r->irq_source, 0, clock_now(r));
    r->atn = 0;
    r->pa7 = 0;
    if (wired(unit)) {
        unit->bus.ieee_dav(0);
        unit->bus.ieee_eoi(0);
        // Needs atn and port_a_out already reset: with ATN 0 and latch 0xff, both NRFD and NDAC
        // come out pulled.
        riot2_drive_handshake(unit);
        unit->drive->led_status = 3;
    }
}

/* ------------------------------------------------------------------------ */
/* Snapshot */

int snapshot_write(riot_state *r, snapshot *s)
{
    const uint32_t now = clock_now(r);
    // Settles a due expiry and a finished count, so that the flag and timer value saved below
    // belong to the same clock.
    run_due(r, now);
    normalise(r, now);
    snapshot_module *m = snapshot_module_begin(s, r->name, RIOT_SNAPSHOT_MAJOR, RIOT_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    const uint32_t prescaler = static_cast<uint32_t>(r->timer_prescaler);
    int fail = 0;
    fail |= snapshot_module_put_byte(m, r->ora);
    fail |= snapshot_module_put_byte(m, r->ddra);
    fail |= snapshot_module_put_byte(m, r->orb);
    fail |= snapshot_module_put_byte(m, r->ddrb);
    fail |= snapshot_module_put_byte(m, r->edge_control);
    // The flags use only bits 7 and 6, so bit 0 can carry the irq level, which snapshot_apply
    // splits off again: a pending timer interrupt is saved as 0x81.
    fail |= snapshot_module_put_byte(m, static_cast<uint8_t>(r->interrupt_flags | (r->irq ? 1 : 0)));
    fail |= snapshot_module_put_byte(m, timer_value(r, now));
    fail |= snapshot_module_put_word(m, static_cast<uint16_t>(prescaler));
    // The cycles already spent in the current step. Base 1000, count 3 and prescaler 8 at 1017
    // save value 1 and remainder 1, so 7 cycles remain until 0 after loading too.
    fail |= snapshot_module_put_word(m, static_cast<uint16_t>((now - r->timer_base) % prescaler));
    fail |= snapshot_module_put_byte(m, r->timer_irq_enabled ? 1 : 0);
    // The module is ended first, even when a put has failed.
    if (snapshot_module_end(m) < 0 || fail)
        return -1;
    return 0;
}

bool valid_prescaler(uint16_t prescaler)
{
    for (int p : riot_prescalers) {
        if (p == prescaler)
            return true;
    }
    return false;
}

int snapshot_get(riot_state *r, snapshot *s, riot_snapshot_state *state)
{
    uint8_t major = 0, minor = 0;
    open_log(r);
    snapshot_module *m = snapshot_module_find(s, r->name, &major, &minor);
    if (!m) {
        log_err(r->log, "Could not find snapshot module %s", r->name);
        return -1;
    }
    // Only the major number must match; a different minor one is accepted.
    if (major != RIOT_SNAPSHOT_MAJOR) {
        log_err(r->log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, RIOT_SNAPSHOT_MAJOR,
                RIOT_SNAPSHOT_MINOR);
        snapshot_module_end(m);
        return -1;
    }
    riot_snapshot_state f;
    if (snapshot_module_get_byte(m, &f.ora) < 0 || snapshot_module_get_byte(m, &f.ddra) < 0
        || snapshot_module_get_byte(m, &f.orb) < 0 || snapshot_module_get_byte(m, &f.ddrb) < 0
        || snapshot_module_get_byte(m, &f.edge) < 0 || snapshot_module_get_byte(m, &f.flags) < 0
        || snapshot_module_get_byte(m, &f.value) < 0 || snapshot_module_get_word(m, &f.prescaler) < 0
        || snapshot_module_get_word(m, &f.remainder) < 0 || snapshot_module_get_byte(m, &f.enabled) < 0) {
        log_err(r->log, "Snapshot module %s is truncated or damaged.", r->name);
        snapshot_module_end(m);
        return -1;
    }
    // timer_value divides by the prescaler, so a 0 from the file must never reach the chip.
    if (!valid_prescaler(f.prescaler)) {
        log_err(r->log, "Snapshot module %s has an invalid timer prescaler %u.", r->name, f.prescaler);
        snapshot_module_end(m);
        return -1;
    }
    if (snapshot_module_end(m) < 0)
        return -1;
    *state = f;
    return 0;
}

void snapshot_apply(riot_state *r, const riot_snapshot_state *state)
{
    const riot_snapshot_state &f = *state;
    drive_unit *unit = r->unit;
    const uint32_t now = clock_now(r);
    cancel_alarm(r);
    r->ora = f.ora;
    r->ddra = f.ddra;
    r->orb = f.orb;
    r->ddrb = f.ddrb;
    r->port_a_out = static_cast<uint8_t>(~f.ddra | f.ora);
    r->port_b_out = static_cast<uint8_t>(~f.ddrb | f.orb);
    r->edge_control = static_cast<uint8_t>(f.edge & 3);
    r->irq = f.flags & 1;
    r->interrupt_flags = f.flags & 0xc0;
    if (which_of(r) == RIOT1) {
        // The latch goes out ungated, since the module holds no ATN level.
        riot1_drive_port_b(unit, false);
    } else {
        riot2_drive_port_a(unit);
        riot2_drive_leds(unit);
        // irq was assigned directly above, so the CPU's side is told here rather than by
        // update_irq.
        interrupt_reload_irq(&unit->int_status, r->irq_source, r->irq);
    }
    r->timer_count = f.value;
    r->timer_prescaler = f.prescaler;
    r->timer_base = now - f.remainder;
    r->timer_irq_enabled = f.enabled ? 0x08 : 0;
    if (r->timer_irq_enabled)
        arm_alarm(r, r->timer_base + static_cast<uint32_t>(r->timer_prescaler * r->timer_count));
    r->last_read_clk = 0;
}

int snapshot_read(riot_state *r, snapshot *s)
{
    riot_snapshot_state state;
    // A failed get leaves the chip's registers and timer as they were.
    if (snapshot_get(r, s, &state) < 0)
        return -1;
    snapshot_apply(r, &state);
    return 0;
}

} // namespace

void riot1_init(drive_unit *unit) { init_chip(unit, RIOT1); }
void riot2_init(drive_unit *unit) { init_chip(unit, RIOT2); }
void riot1_reset(drive_unit *unit) { reset_chip(unit, RIOT1); }
void riot2_reset(drive_unit *unit) { reset_chip(unit, RIOT2); }
uint8_t riot1_read(drive_unit *unit, uint16_t address) { return read(&unit->riot1, address); }
void riot1_store(drive_unit *unit, uint16_t address, uint8_t value) { store(&unit->riot1, address, value); }
uint8_t riot2_read(drive_unit *unit, uint16_t address) { return read(&unit->riot2, address); }
void riot2_store(drive_unit *unit, uint16_t address, uint8_t value) { store(&unit->riot2, address, value); }

void riot2_set_atn(drive_unit *unit, int level)
{
    if (!wired(unit))
        return;
    riot_state *r = &unit->riot2;
    if (r->atn && !level)
        pa7_edge(r, 0);
    else if (!r->atn && level)
        pa7_edge(r, 1);
    // Both calls below read riot2.atn, so it must be stored first. They take the data byte off the
    // bus and pull the handshake lines at once, without waiting for the drive's program.
    r->atn = level;
    riot1_drive_port_b(unit, true);
    riot2_drive_handshake(unit);
}

void riot1_output_data(drive_unit *unit) { riot1_drive_port_b(unit, true); }
void riot1_set_pa7(drive_unit *unit, int level) { pa7_edge(&unit->riot1, level); }

int riot1_snapshot_write_module(drive_unit *unit, snapshot *s) { return snapshot_write(&unit->riot1, s); }
int riot1_snapshot_read_module(drive_unit *unit, snapshot *s) { return snapshot_read(&unit->riot1, s); }
int riot2_snapshot_write_module(drive_unit *unit, snapshot *s) { return snapshot_write(&unit->riot2, s); }
int riot2_snapshot_read_module(drive_unit *unit, snapshot *s) { return snapshot_read(&unit->riot2, s); }
int riot1_snapshot_get(drive_unit *unit, snapshot *s, riot_snapshot_state *state)
{
    return snapshot_get(&unit->riot1, s, state);
}
int riot2_snapshot_get(drive_unit *unit, snapshot *s, riot_snapshot_state *state)
{
    return snapshot_get(&unit->riot2, s, state);
}
void riot1_snapshot_apply(drive_unit *unit, const riot_snapshot_state *state) { snapshot_apply(&unit->riot1, state); }
void riot2_snapshot_apply(drive_unit *unit, const riot_snapshot_state *state) { snapshot_apply(&unit->riot2, state); }
