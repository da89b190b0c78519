/* The CIAs of the 1571 and the 1581: the computer's CIA core on a drive's
 * clock, with each drive's port wiring.  See drivecia.h. */
#include "drive/drivecia.h"

#include <cstdio>
#include <initializer_list>

#include "c64/ciatimer.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/overflow_guard.h"
#include "core/snapshot.h"
#include "drive/drive.h"

namespace {

/* Both drive CIAs raise the drive CPU's interrupt source 2 (a unit carries
 * only one of them). */
constexpr int DRIVE_CIA_IRQ_SOURCE = 2;

// Used both as a runtime argument and as a template argument, so one set of functions can be
// instantiated for each pairing of unit and chip.
enum { KIND_1571, KIND_1581 };

// Both chips' states sit side by side in each unit, whichever drive type is configured. The type
// is checked separately, by carries().
drive_cia_state &state_of(int unit, int kind)
{
    return kind == KIND_1571 ? drive_units[unit].cia1571 : drive_units[unit].cia1581;
}

// The port hooks receive only the core's context, so the surrounding state is found by comparing
// addresses with the four embedded cores. A context that is none of them gives nullptr, which
// every caller tests for.
drive_cia_state *owner_of(cia_context *cia)
{
    for (int unit = 0; unit < 2; unit++) {
        for (int kind : {KIND_1571, KIND_1581}) {
            if (&state_of(unit, kind).core == cia)
                return &state_of(unit, kind);
        }
    }
    return nullptr;
}

// Tests the drive type at the moment of the call, since the type can differ from the chip whose
// state is at hand. It dereferences s->unit, so init_state must have run for this state.
bool carries(const drive_cia_state *s, int kind)
{
    return s->unit->drive->type == (kind == KIND_1571 ? DRIVE_TYPE_1571 : DRIVE_TYPE_1581);
}

// The hook signature has no context argument, so the unit is fixed at compile time and each unit
// gets its own function.
template <int N>
void set_line(int value, uint32_t clock)
{
    interrupt_set_irq(&drive_units[N].int_status, DRIVE_CIA_IRQ_SOURCE, value, clock);
}

template <int N>
void reload_line(int value)
{
    interrupt_reload_irq(&drive_units[N].int_status, DRIVE_CIA_IRQ_SOURCE, value);
}

// Output bits show the latch and input bits read as 1. With PRA 0x40 and DDRA 0x60 the result is
// 0x40 | 0x9f = 0xdf: only bit 5, an output holding 0, is low.
uint8_t port_a_pins(const cia_context *cia) { return static_cast<uint8_t>(cia->regs[CIA_PRA] | ~cia->regs[CIA_DDRA]); }
uint8_t port_b_pins(const cia_context *cia) { return static_cast<uint8_t>(cia->regs[CIA_PRB] | ~cia->regs[CIA_DDRB]); }

void serial_out(cia_context *, uint8_t byte) { iec_fast_serial_out(byte); }

/* ------------------------------------------------------------------------ */
/* The 1571: nothing on the ports */

void port_1571_changed(cia_context *, uint8_t) {}
uint8_t read_1571_port_a(cia_context *cia) { return port_a_pins(cia); }
uint8_t read_1571_port_b(cia_context *cia) { return port_b_pins(cia); }
void restore_1571_ports(cia_context *cia)
{
    cia->old_pa = port_a_pins(cia);
    cia->old_pb = port_b_pins(cia);
}

/* ------------------------------------------------------------------------ */
/* The 1581: LED, unit switch, serial bus and write protect */

void port_a_1581_changed(cia_context *cia, uint8_t pins)
{
    drive_cia_state *s = owner_of(cia);
    // The type test keeps a 1581 core in a unit set to another drive from changing that drive's
    // LED.
    if (s && carries(s, KIND_1581))
        s->unit->drive->led_status = (pins >> 6) & 1;
}

// Input bits come from the unit switch and output bits from the latch. Unit 0 contributes 0 and
// unit 1 contributes 8, which is bit 3; the other input bits read as 0, unlike in port_a_pins.
uint8_t read_1581_port_a(cia_context *cia)
{
    drive_cia_state *s = owner_of(cia);
    const uint8_t unit_switch = static_cast<uint8_t>((s ? s->unit->index : 0) * 8);
    return static_cast<uint8_t>((unit_switch & ~cia->regs[CIA_DDRA]) | (cia->regs[CIA_PRA] & cia->regs[CIA_DDRA]));
}

/* The unit's lines from its port B pins, with the 1581's acknowledge gate:
 * DATA is released only while bit 1 is 0 and either bit 4 is 0 or the
 * computer does not pull ATN. */
void port_b_1581_changed(cia_context *cia, uint8_t pins)
{
    drive_cia_state *s = owner_of(cia);
    if (!s || !carries(s, KIND_1581))
        return;
    // Both paths below receive the complement of the pins, so a pin at 0 arrives as a 1.
    const uint8_t q = static_cast<uint8_t>(~pins);
    drive_unit *unit = s->unit;
    // bus_block stays null from init_state until a reset of a unit that is a 1581. Until then the
    // unit's own bus object takes the write, and read_1581_port_b makes the same choice, so the
    // two must stay in step.
    if (!s->bus_block) {
        unit->bus.serial_write(q);
        return;
    }
    iec_drive_lines_write(unit->index, q, 1);
}

uint8_t read_1581_port_b(cia_context *cia)
{
    drive_cia_state *s = owner_of(cia);
    if (!s)
        return 0xff;
    drive_unit *unit = s->unit;
    // The shared bus state keeps this unit's input byte at index 1 for unit 0 and at index 4 for
    // unit 1.
    const uint8_t input = s->bus_block ? s->bus_block[unit->index == 0 ? 1 : 4] : unit->bus.serial_read();
    // Mask 0x1a keeps the output bits 1, 3 and 4 from the latch, and 0x85 inverts the input bits
    // 0, 2 and 7. With PRB 0x08 and input 0x80 this gives 0x88 ^ 0x85 = 0x0d. DDRB plays no part
    // here.
    uint8_t value = static_cast<uint8_t>(((cia->regs[CIA_PRB] & 0x1a) | input) ^ 0x85);
    // Bit 6 is the write-protect sense and reads 1 for a writable disk.
    if (!unit->drive->read_only)
        value |= 0x40;
    return value;
}

// The remembered pin levels are not taken from elsewhere but recomputed from the port and
// direction registers, so those must be in place first. The LED follows from port A; the bus lines
// are not driven here.
void restore_1581_ports(cia_context *cia)
{
    cia->old_pa = port_a_pins(cia);
    cia->old_pb = port_b_pins(cia);
    drive_cia_state *s = owner_of(cia);
    if (s && carries(s, KIND_1581))
        s->unit->drive->led_status = (cia->old_pa >> 6) & 1;
}

/* ------------------------------------------------------------------------ */
/* Reset, set-up, clock overflow */

void reset_state(drive_cia_state *s, int kind)
{
    // drivecpu_reset_chips resets both CIAs of a unit whatever its type, so this can be reached
    // for a state that init_state has not yet given a unit.
    if (!s->unit)
        return;
    // The core is reset even when the unit does not carry the chip. The alarm is cancelled after
    // this call, so that nothing the reset arms for the time of day stays queued.
    ciacore_reset(&s->core);
    if (!carries(s, kind)) {
        /* A unit without this chip keeps its alarm queue free of its time of
         * day. */
        alarm_cancel(&s->core.tod_tick_alarm);
        return;
    }
    if (kind == KIND_1581) {
        // The bus state is fetched at every 1581 reset, not once at set-up, and from here on the
        // port hooks use it in place of unit->bus.
        s->bus_block = iec_get_bus_state();
        s->unit->drive->led_status = 1;
    }
}

// The reset hook takes no arguments, so both the unit and the chip have to be template parameters.
template <int N, int K>
void reset_hook(void)
{
    reset_state(&state_of(N, K), K);
}

/* Called after the drive clock and the drive's alarm queue were lowered by
 * amount.  The core brings the timers up to the clock before the lowering
 * and may re-arm their alarms there: the queue and the interrupt clocks are
 * lifted back for that moment, so every alarm ends up lowered alike. */
void clk_overflow(uint32_t amount, void *data)
{
    // data is the state pointer that init_state registered together with this callback.
    drive_cia_state *s = static_cast<drive_cia_state *>(data);
    drive_unit *unit = s->unit;
    // For example, with amount 1000 an alarm due at 5200 has already become 4200. It goes back to
    // 5200 while the core works on the old clock, then down to 4200 again, along with whatever the
    // core re-armed. Both shifts must use the same amount, or alarms and interrupt clocks drift
    // away from the drive clock.
    alarm_queue_shift_clocks(unit->queue, amount, 1);
    interrupt_state_shift_clocks(&unit->int_status, amount, 1);
    ciacore_clk_overflow(&s->core, amount);
    alarm_queue_shift_clocks(unit->queue, amount, -1);
    interrupt_state_shift_clocks(&unit->int_status, amount, -1);
}

// K selects the port functions and N the interrupt and reset functions. The names are pointers
// into the state itself, so the state must stay at its address for as long as the core uses the
// hooks.
template <int N, int K>
void fill_hooks(drive_cia_state *s)
{
    cia_hooks &h = s->hooks;
    h.name = s->module_name;
    h.ta_name = s->ta_name;
    h.tb_name = s->tb_name;
    h.tod_name = s->tod_name;
    h.icr_read_blocks_next_cycle = 1;
    h.set_line = set_line<N>;
    h.reload_line = reload_line<N>;
    h.port_a_changed = K == KIND_1571 ? port_1571_changed : port_a_1581_changed;
    h.port_b_changed = K == KIND_1571 ? port_1571_changed : port_b_1581_changed;
    h.prb_written = nullptr;
    h.read_port_a = K == KIND_1571 ? read_1571_port_a : read_1581_port_a;
    h.read_port_b = K == KIND_1571 ? read_1571_port_b : read_1581_port_b;
    // A peek of port B goes through the same function as a read, so anything added to the read
    // hook also happens when the port is only peeked at.
    h.peek_port_b = h.read_port_b;
    h.before_icr_read = nullptr;
    h.restore_ports = K == KIND_1571 ? restore_1571_ports : restore_1581_ports;
    h.reset = reset_hook<N, K>;
}

void init_state(drive_unit *unit, int kind)
{
    // The table is shared by all drive CIAs, so only the first of the calls for the two chips of
    // each unit builds it.
    static bool table_built;
    if (!table_built) {
        cia_timer_build_table();
        table_built = true;
    }
    drive_cia_state *s = &state_of(unit->index, kind);
    s->unit = unit;
    s->bus_block = nullptr;
    const char *model = kind == KIND_1571 ? "1571" : "1581";
    // The mask keeps the number to one digit, which the name buffers rely on: "CIA1571D0" takes 10
    // of 12 bytes and "CIA1571D0_TOD" 14 of 16, terminators included.
    const int index = unit->index & 1;
    snprintf(s->module_name, sizeof s->module_name, "CIA%sD%d", model, index);
    snprintf(s->ta_name, sizeof s->ta_name, "CIA%sD%d_TA", model, index);
    snprintf(s->tb_name, sizeof s->tb_name, "CIA%sD%d_TB", model, index);
    snprintf(s->tod_name, sizeof s->tod_name, "CIA%sD%d_TOD", model, index);
    // The runtime index is turned into a template argument here. Each pairing needs its own
    // instantiation because the hooks carry the unit in their type.
    if (unit->index == 0) {
        if (kind == KIND_1571)
            fill_hooks<0, KIND_1571>(s);
        else
            fill_hooks<0, KIND_1581>(s);
    } else {
        if (kind == KIND_1571)
            fill_hooks<1, KIND_1571>(s);
        else
            fill_hooks<1, KIND_1581>(s);
    }
    // The hooks are filled before the core receives them. The alarm queue and clock guard must
    // exist already: drivecpu_prepare_unit allocates them and drivecpu_setup initialises them
    // before it calls the chip set-up.
    ciacore_init_on(&s->core, &s->hooks, unit->clk_ptr, unit->queue, &unit->rmw_flag);
    s->core.serial_out = serial_out;
    overflow_guard_add_callback(unit->clk_guard, clk_overflow, s);
}

/* The chip's module read and checked; one that is missing is named in the
 * log. */
int snapshot_get(drive_cia_state *cia, snapshot *s, cia_snapshot_state *state)
{
    // This lookup only tests that the module is there. It is closed again at once, because
    // ciacore_snapshot_get is given the whole snapshot and not this module.
    snapshot_module *m = snapshot_module_find(s, cia->module_name, nullptr, nullptr);
    if (!m) {
        log_err(cia->core.log, "Could not find snapshot module %s", cia->module_name);
        return -1;
    }
    snapshot_module_end(m);
    return ciacore_snapshot_get(&cia->core, s, state);
}

} // namespace

/* ------------------------------------------------------------------------ */
/* The 1571 */

void cia1571_init(drive_unit *unit) { init_state(unit, KIND_1571); }
void cia1571_reset(drive_unit *unit) { reset_state(&unit->cia1571, KIND_1571); }
uint8_t cia1571_read(drive_unit *unit, uint16_t address) { return ciacore_read(&unit->cia1571.core, address); }
uint8_t cia1571_peek(drive_unit *unit, uint16_t address) { return ciacore_peek(&unit->cia1571.core, address); }
void cia1571_store(drive_unit *unit, uint16_t address, uint8_t value)
{
    ciacore_store(&unit->cia1571.core, address, value);
}
void cia1571_set_flag(drive_unit *unit) { ciacore_set_flag(&unit->cia1571.core); }
void cia1571_set_sdr(drive_unit *unit, uint8_t byte) { ciacore_set_sdr(&unit->cia1571.core, byte); }
int cia1571_snapshot_write_module(drive_unit *unit, snapshot *s)
{
    return ciacore_snapshot_write(&unit->cia1571.core, s);
}
int cia1571_snapshot_read_module(drive_unit *unit, snapshot *s)
{
    return ciacore_snapshot_read(&unit->cia1571.core, s);
}
// First half of a two-step load: it fills the caller's record and reports failure with its return
// value. cia1571_snapshot_apply returns nothing, so a failure has to be dealt with before that
// call.
int cia1571_snapshot_get(drive_unit *unit, snapshot *s, cia_snapshot_state *state)
{
    return snapshot_get(&unit->cia1571, s, state);
}
void cia1571_snapshot_apply(drive_unit *unit, const cia_snapshot_state *state)
{
    ciacore_snapshot_apply(&unit->cia1571.core, state);
}

/* ------------------------------------------------------------------------ */
/* The 1581 */

void cia1581_init(drive_unit *unit) { init_state(unit, KIND_1581); }
// Besides resetting the core, this connects the shared serial bus, so a 1581 needs a reset after
// its init before its port B uses that bus.
void cia1581_reset(drive_unit *unit) { reset_state(&unit->cia1581, KIND_1581); }
uint8_t cia1581_read(drive_unit *unit, uint16_t address) { return ciacore_read(&unit->cia1581.core, address); }
uint8_t cia1581_peek(drive_unit *unit, uint16_t address) { return ciacore_peek(&unit->cia1581.core, address); }
void cia1581_store(drive_unit *unit, uint16_t address, uint8_t value)
{
    ciacore_store(&unit->cia1581.core, address, value);
}
void cia1581_set_flag(drive_unit *unit) { ciacore_set_flag(&unit->cia1581.core); }
void cia1581_set_sdr(drive_unit *unit, uint8_t byte) { ciacore_set_sdr(&unit->cia1581.core, byte); }
int cia1581_snapshot_write_module(drive_unit *unit, snapshot *s)
{
    return ciacore_snapshot_write(&unit->cia1581.core, s);
}
int cia1581_snapshot_read_module(drive_unit *unit, snapshot *s)
{
    return ciacore_snapshot_read(&unit->cia1581.core, s);
}
// Works as the 1571's counterpart does, but looks for the module under the 1581's name, so the
// snapshots of the two chips do not mix.
int cia1581_snapshot_get(drive_unit *unit, snapshot *s, cia_snapshot_state *state)
{
    return snapshot_get(&unit->cia1581, s, state);
}
void cia1581_snapshot_apply(drive_unit *unit, const cia_snapshot_state *state)
{
    ciacore_snapshot_apply(&unit->cia1581.core, state);
}
