/* The 6522 VIA core shared by the drives' four VIAs: see via.h.
 *
 * Clock arithmetic is unsigned 32-bit; c is the drive clock of an access and
 * w = c - 1 the cycle in which a store takes effect.  Counter values are
 * taken modulo 65536. */
#include "drive/via.h"

#include <cstdio>
#include <cstring>

#include "core/alarm.h"
#include "core/misc.h"
#include "core/overflow_guard.h"
#include "core/snapshot.h"
#include "drive/drive.h"

namespace {

// Emulates a 6522 on the drive clock without stepping it each cycle. A register store or read
// turns stored clock values into counter values, and the T1 and T2 alarms raise the interrupt
// flags when the underflow clocks come. Flag changes at run time end in one routine that derives
// the interrupt line from ifr and ier, while the port pins are reached through the wiring
// callbacks. PB7's timer output is worked out lazily, so code that changes the T1 latch or mode
// first catches it up. Setup must precede init, which makes the alarms that timer stores and
// snapshot loading use.
constexpr uint8_t VIA_SNAPSHOT_MAJOR = 1;
constexpr uint8_t VIA_SNAPSHOT_MINOR = 0;

uint32_t via_clock(const via_state *via) { return *via->unit->clk_ptr; }

// The line is a level: it stays active while an enabled flag is set, so it has to be recomputed
// after a change to ifr or ier that can alter their overlap.
void via_update_irq(via_state *via)
{
    interrupt_set_irq(&via->unit->int_status, via->irq_source, (via->ifr & via->ier & 0x7f) != 0, via_clock(via));
}

uint32_t via_new_t1_latch(const via_state *via)
{
    return via->reg_file[VIA_T1LL] | (static_cast<uint32_t>(via->reg_file[VIA_T1LH]) << 8);
}

/* Brings the PB7 toggle and the T1 reference point up to t, then takes the
 * new latch. */
void via_t1_catch_up(via_state *via, uint32_t t)
{
    // Both marks describe only the cycle t of this call, so they are cleared before being worked
    // out again.
    via->pb7_at_zero = 0;
    via->pb7_at_reload = 0;
    if (t > via->t1_zero_clk) {
        const uint32_t latch = via->t1_latch;
        const uint32_t zero = via->t1_zero_clk;
        // n counts the underflows whose zero clock lies before t. With latch 10 and zero clock
        // 112, t = 113 gives 12 / 12 = 1, t = 124 gives 23 / 12 = 1 and t = 125 gives 24 / 12 = 2.
        const uint32_t n = (latch + 1 + t - zero) / (latch + 2);
        if (!(via->reg_file[VIA_ACR] & 0x40)) {
            // In one-shot mode an underflow with pb7 low ends the pulse, and the output is then
            // held high until T1CH is written again or an ACR store drops the hold. pb7_saved
            // discounts an underflow that fell on the cycle of the last ACR store. The signed cast
            // matters when n is 0 and pb7_saved is 1: the difference must be -1, not a huge
            // unsigned number.
            if (static_cast<int32_t>(n - static_cast<uint32_t>(via->pb7_saved)) > 1 || via->pb7 == 0) {
                via->pb7_oneshot_high = 1;
                via->pb7_saved = 0;
            }
        }
        via->pb7 ^= static_cast<int>(n & 1);
        // Moves the reference to the first zero clock at or after t. With latch 10 and zero clock
        // 112, both t = 113 and t = 124 give 124. At t = 113 the counter has just been reloaded,
        // which the next test records in pb7_at_reload.
        via->t1_zero_clk = latch + 1 + t - ((t - zero - 1) % (latch + 2));
        if (t == via->t1_zero_clk - latch - 1)
            via->pb7_at_reload = 1;
    }
    // An underflow exactly at t is not yet counted in pb7, so readers of the output XOR this mark
    // in.
    if (via->t1_zero_clk == t)
        via->pb7_at_zero = 1;
    // The new latch is taken last because the cycles up to t ran with the old one. Callers
    // therefore write reg_file first and then call this function.
    via->t1_latch = via_new_t1_latch(via);
}

uint16_t via_t1_at(const via_state *via, uint32_t c)
{
    // Up to and including the zero clock the counter runs down in a straight line: with zero clock
    // 112 it reads 0 at clock 111 and $FFFF at 112.
    if (c < via->t1_zero_clk + 1)
        return static_cast<uint16_t>(via->t1_zero_clk - c - 1);
    // Past the zero clock the counter reloads, with a period of latch + 2 because $FFFF takes a
    // cycle of its own. With latch 10 and zero clock 112 it reads 10 at clock 113, 0 at 123 and
    // $FFFF at 124.
    return static_cast<uint16_t>(via->t1_latch - ((c - via->t1_zero_clk - 1) % (via->t1_latch + 2)));
}

void via_t1_underflow(via_state *via)
{
    // One-shot mode interrupts once per T1CH store, so nothing stays pending. Free-running mode
    // steps from the previous due clock rather than from the current one, so a late call does not
    // shift the later interrupts: 112 with latch 10 is followed by 124.
    if (!(via->reg_file[VIA_ACR] & 0x40)) {
        alarm_cancel(via->t1_alarm);
        via->t1_irq_clk = 0;
    } else {
        via->t1_irq_clk += via->t1_latch + 2;
        alarm_set(via->t1_alarm, via->t1_irq_clk);
    }
    via->ifr |= VIA_IM_T1;
    via_update_irq(via);
}

// T2 has no reload: it interrupts once per T2CH store while its counter keeps running through
// 65536 values.
void via_t2_underflow(via_state *via)
{
    alarm_cancel(via->t2_alarm);
    via->t2_irq_clk = 0;
    via->ifr |= VIA_IM_T2;
    via_update_irq(via);
}

void via_t1_alarm(int32_t, void *context) { via_t1_underflow(static_cast<via_state *>(context)); }
void via_t2_alarm(int32_t, void *context) { via_t2_underflow(static_cast<via_state *>(context)); }
void via_overflow_callback(uint32_t amount, void *context) { via_clk_overflow(static_cast<via_state *>(context), amount); }

void via_store_port_a(via_state *via, int data_register)
{
    // Pins set as inputs count as high in the output byte: PRA $00 with DDRA $0F gives $F0. old_pa
    // is updated after the callback, so the wiring can compare the two bytes.
    uint8_t pa = static_cast<uint8_t>(via->reg_file[VIA_PRA] | ~via->reg_file[VIA_DDRA]);
    via->wiring->store_pa(via->unit, via, pa, via->old_pa, data_register);
    via->old_pa = pa;
}

void via_store_port_b(via_state *via)
{
    uint8_t pb = static_cast<uint8_t>(via->reg_file[VIA_PRB] | ~via->reg_file[VIA_DDRB]);
    via->wiring->store_pb(via->unit, via, pb, via->old_pb);
    via->old_pb = pb;
}

/* Port B with the PB7 timer output, at the read clock rc. */
uint8_t via_port_b_value(via_state *via, uint32_t rc, bool catch_up)
{
    uint8_t in = via->wiring->read_pb(via->unit, via);
    uint8_t value = static_cast<uint8_t>((in & ~via->reg_file[VIA_DDRB]) | (via->reg_file[VIA_PRB] & via->reg_file[VIA_DDRB]));
    // With ACR bit 7 set, the timer drives PB7 whatever DDRB says. Catching up changes the toggle
    // state, so a caller that must not disturb it passes catch_up as false and gets the state of
    // the last catch-up.
    if (via->reg_file[VIA_ACR] & 0x80) {
        if (catch_up)
            via_t1_catch_up(via, rc);
        bool high = (via->pb7 ^ via->pb7_at_zero) || via->pb7_oneshot_high;
        value = static_cast<uint8_t>((value & 0x7f) | (high ? 0x80 : 0));
    }
    return value;
}

/* The port halves of PCR: CA1/CA2 in bits 0-3, CB1/CB2 in bits 4-7, each
 * taken here as bits 0-3 (bit 0 the active edge of line 1, bits 1-3 line
 * 2's mode). */
int via_control_a(const via_state *via) { return via->reg_file[VIA_PCR] & 0x0f; }
int via_control_b(const via_state *via) { return via->reg_file[VIA_PCR] >> 4; }

/* An access to a port's data register clears the line 1 flag and, unless
 * line 2 is an independent input, the line 2 flag.  handshake is the port's
 * line 2 output where the access may pulse or lower it (port A's reads and
 * writes, port B's writes), nullptr elsewhere. */
void via_port_access(via_state *via, int control, int im1, int im2, int *handshake)
{
    via->ifr &= ~im1;
    if ((control & 0x0a) != 0x02)
        via->ifr &= ~im2;
    if (handshake && (control & 0x0c) == 0x08)
        *handshake = (control & 0x02) ? 1 : 0;
    // Flags that are not enabled cannot affect the interrupt line, so the update is skipped for
    // them.
    if (via->ier & (im1 | im2))
        via_update_irq(via);
}

/* An edge on a port's line 1 (CA1, CB1): the active one sets its flag and
 * ends a handshake in progress on line 2. */
void via_signal_line1(via_state *via, int control, int edge, int im1, int *handshake)
{
    if ((edge ? 1 : 0) != (control & 0x01))
        return;
    if ((control & 0x0e) == 0x08 && *handshake == 0)
        *handshake = 1;
    via->ifr |= im1;
    via_update_irq(via);
}

/* An edge on a port's line 2 (CA2, CB2) while it is an input. */
void via_signal_line2(via_state *via, int control, int edge, int im2)
{
    if (control & 0x08)
        return;
    // Bit 2 of the control nibble picks the active edge, 1 for rising and 0 for falling.
    if ((edge & 1) == ((control >> 2) & 1))
        via->ifr |= im2;
    via_update_irq(via);
}

// Carries out a store at cycle w. T1 stores put the value in reg_file before catching up, whereas
// an ACR store catches up first, because the elapsed cycles must be judged by the old mode.
void via_store_register(via_state *via, int r, uint8_t value)
{
    const uint32_t w = via_clock(via) - 1;
    uint8_t *reg = via->reg_file;
    switch (r) {
    case VIA_PRB:
        via_port_access(via, via_control_b(via), VIA_IM_CB1, VIA_IM_CB2, &via->cb2_state);
        [[fallthrough]];
    case VIA_DDRB:
        reg[r] = value;
        via_store_port_b(via);
        break;
    case VIA_PRA:
        via_port_access(via, via_control_a(via), VIA_IM_CA1, VIA_IM_CA2, &via->ca2_state);
        [[fallthrough]];
    case VIA_PRA_NHS:
        // Registers 1 and 15 share one output latch, so both copies are kept equal; register 15
        // merely leaves out the flag and handshake effects.
        reg[VIA_PRA_NHS] = value;
        reg[VIA_PRA] = value;
        via_store_port_a(via, 1);
        break;
    case VIA_DDRA:
        reg[VIA_DDRA] = value;
        via_store_port_a(via, 0);
        break;
    // Both addresses write the low half of the latch. The running counter is untouched until T1CH
    // is written or the timer reloads.
    case VIA_T1CL:
    case VIA_T1LL:
        reg[VIA_T1LL] = value;
        via_t1_catch_up(via, w);
        break;
    case VIA_T1CH:
        reg[VIA_T1LH] = value;
        via_t1_catch_up(via, w);
        // Starts the count so that the next cycle reads the full latch: with w = 100 and latch 10
        // the zero clock is 112, clock 101 reads 10, and the interrupt falls on the $FFFF cycle,
        // 112.
        via->t1_zero_clk = via->t1_irq_clk = w + via->t1_latch + 2;
        alarm_set(via->t1_alarm, via->t1_irq_clk);
        via->ifr &= ~VIA_IM_T1;
        // Loading the counter starts a new pulse, so PB7 goes low and any one-shot hold is
        // dropped.
        via->pb7 = 0;
        via->pb7_oneshot_high = 0;
        via_update_irq(via);
        break;
    // Unlike T1CH, this leaves the count in progress and its interrupt clock alone. The new latch
    // counts from the next reload, but the T1 flag is cleared at once.
    case VIA_T1LH:
        reg[VIA_T1LH] = value;
        via_t1_catch_up(via, w);
        via->ifr &= ~VIA_IM_T1;
        via_update_irq(via);
        break;
    case VIA_T2CL:
        reg[VIA_T2CL] = value;
        via->t2_latch = reg[VIA_T2CL] | (static_cast<uint32_t>(reg[VIA_T2CH]) << 8);
        break;
    case VIA_T2CH:
        reg[VIA_T2CH] = value;
        via->t2_latch = reg[VIA_T2CL] | (static_cast<uint32_t>(value) << 8);
        // T2's zero clock is one later than its interrupt clock because its counter is read as
        // zero clock - clock - 2. With w = 100 and latch 10 they are 113 and 112: clock 101 reads
        // 10 and clock 112 reads $FFFF.
        via->t2_zero_clk = w + via->t2_latch + 3;
        via->t2_irq_clk = w + via->t2_latch + 2;
        alarm_set(via->t2_alarm, via->t2_irq_clk);
        via->ifr &= ~VIA_IM_T2;
        via_update_irq(via);
        break;
    case VIA_SR: reg[VIA_SR] = value; break;
    case VIA_ACR: {
        via_t1_catch_up(via, w);
        uint8_t old = reg[VIA_ACR];
        uint8_t changed = old ^ value;
        // Turning the PB7 output on makes it start high. The XOR cancels pb7_at_zero, which
        // readers of the output apply again.
        if ((changed & 0x80) && (value & 0x80))
            via->pb7 = 1 ^ via->pb7_at_zero;
        if (changed & 0x40) {
            via->pb7 ^= via->pb7_saved;
            // Entering free-running mode right on the zero or reload cycle is a special case. With
            // a nonzero latch the output is held high. With latch 0 the period is just two cycles,
            // so the hold is dropped and, if the output was already on, the store is treated as
            // falling on the zero cycle with pb7 flipped.
            if ((value & 0x40) && (via->pb7_at_zero || via->pb7_at_reload)) {
                if (via->t1_latch != 0) {
                    via->pb7_oneshot_high = 1;
                } else {
                    via->pb7_oneshot_high = 0;
                    if (old & 0x80) {
                        via->pb7_at_zero = 1;
                        via->pb7_at_reload = 0;
                        via->pb7 ^= 1;
                    }
                }
            }
        }
        // Remembers whether this store hit the zero cycle, so that the next one-shot catch-up or
        // mode change can allow for that underflow.
        via->pb7_saved = via->pb7_at_zero;
        reg[VIA_ACR] = value;
        break;
    }
    case VIA_PCR: {
        int ca2 = (value >> 1) & 7, cb2 = (value >> 5) & 7;
        // Mode 6 (110) is the fixed low output; in the other modes the line starts out high, and a
        // handshake mode lowers it at a later port access.
        via->ca2_state = ca2 == 6 ? 0 : 1;
        via->cb2_state = cb2 == 6 ? 0 : 1;
        // The callback runs before the register changes, so it is handed both the new and the old
        // value.
        if (via->wiring->store_pcr)
            via->wiring->store_pcr(via->unit, via, value, reg[VIA_PCR]);
        reg[VIA_PCR] = value;
        break;
    }
    case VIA_IFR:
        // Writing a 1 clears that flag, and zero bits leave theirs alone.
        via->ifr &= ~value;
        via_update_irq(via);
        break;
    case VIA_IER:
        // Bit 7 chooses between setting and clearing the enable bits given as 1: $C0 enables the
        // T1 interrupt and $40 disables it.
        if (value & 0x80)
            via->ier |= value & 0x7f;
        else
            via->ier &= ~value;
        via_update_irq(via);
        break;
    default: break;
    }
}

} // namespace

void via_run_due_underflows(via_state *via)
{
    uint32_t c = via_clock(via);
    // 0 stands for nothing pending and has to be tested first, since 0 <= c would otherwise hold
    // at any clock.
    if (via->t1_irq_clk && via->t1_irq_clk <= c)
        via_t1_underflow(via);
    if (via->t2_irq_clk && via->t2_irq_clk <= c)
        via_t2_underflow(via);
}

uint16_t via_t1_counter(const via_state *via) { return via_t1_at(via, via_clock(via)); }
uint16_t via_t2_counter(const via_state *via) { return static_cast<uint16_t>(via->t2_zero_clk - via_clock(via) - 2); }

// Binds the chip to its unit and wiring and builds its names from the unit index. It has to run
// before via_init, which uses the queue, the alarm prefix and the module name. The log is marked
// unopened so that via_init opens it.
void via_setup(via_state *via, drive_unit *unit, const via_wiring *wiring, int irq_source, const char *prefix_format,
               const char *module_format)
{
    via->unit = unit;
    via->wiring = wiring;
    snprintf(via->alarm_prefix, sizeof via->alarm_prefix, prefix_format, unit->index);
    snprintf(via->module_name, sizeof via->module_name, module_format, unit->index);
    via->read_clk = 0;
    via->read_offset = 0;
    via->last_read = 0;
    via->log = LOG_NONE;
    via->irq_source = irq_source;
    via->ieee_talk = 1;
    via->bus_block = nullptr;
}

void via_init(via_state *via)
{
    if (via->log == LOG_NONE)
        via->log = log_channel_open(via->module_name);
    char name[20];
    // The alarms and the overflow callback are made once, so t1_alarm must be null before the
    // first call. They keep the via pointer as their context, which means the state must not move
    // afterwards.
    if (!via->t1_alarm) {
        via->t1_alarm = static_cast<struct alarm *>(xmalloc(sizeof(struct alarm)));
        via->t2_alarm = static_cast<struct alarm *>(xmalloc(sizeof(struct alarm)));
        snprintf(name, sizeof name, "%sT1", via->alarm_prefix);
        alarm_setup(via->t1_alarm, via->unit->queue, name, via_t1_alarm, via);
        snprintf(name, sizeof name, "%sT2", via->alarm_prefix);
        alarm_setup(via->t2_alarm, via->unit->queue, name, via_t2_alarm, via);
        overflow_guard_add_callback(via->unit->clk_guard, via_overflow_callback, via);
    }
}

// Clears the ports, control registers, flags and pending interrupts, while SR (register 10) keeps
// its value. The counters restart from the current clock.
void via_reset(via_state *via)
{
    uint8_t *reg = via->reg_file;
    for (int i = 0; i < 4; i++)
        reg[i] = 0;
    for (int i = 4; i < 10; i++)
        reg[i] = 0xff;
    for (int i = 11; i < 16; i++)
        reg[i] = 0;
    via->t1_latch = via->t2_latch = 0;
    via->read_clk = 0;
    via->ier = via->ifr = 0;
    via->t1_irq_clk = via->t2_irq_clk = 0;
    via->t1_zero_clk = via->t2_zero_clk = via_clock(via);
    // The alarms do not exist before via_init, so a reset that comes earlier skips them.
    if (via->t1_alarm) {
        alarm_cancel(via->t1_alarm);
        alarm_cancel(via->t2_alarm);
    }
    via_update_irq(via);
    // With the port and direction registers at 0, all pins are inputs and the output byte is $FF,
    // so the remembered bytes must match that.
    via->old_pa = via->old_pb = 0xff;
    via->ca2_state = via->cb2_state = 1;
    // The wiring goes last so that it sees the core already in its reset state.
    via->wiring->reset(via->unit, via);
}

void via_store(via_state *via, uint16_t address, uint8_t value)
{
    drive_unit *unit = via->unit;
    if (unit->rmw_flag) {
        /* A read-modify-write instruction writes the old value one cycle
         * before the new one. */
        unit->rmw_flag = 0;
        (*unit->clk_ptr)--;
        // last_read is the value the instruction fetched from the chip. This first write has real
        // effects: for an instruction that read $40 from IFR, writing $40 back clears the T1 flag
        // before the new value arrives.
        via_store_register(via, address & 15, via->last_read);
        (*unit->clk_ptr)++;
    }
    via_store_register(via, address & 15, value);
}

uint8_t via_read(via_state *via, uint16_t address)
{
    const int r = address & 15;
    const uint32_t c = via_clock(via);
    uint32_t rc;
    // Repeated reads at one drive clock are given successive cycles for the PB7 output: three
    // reads at clock 200 use rc 200, 201 and 202. The counters themselves are read at c.
    if (c <= via->read_clk) {
        rc = via->read_clk + static_cast<uint32_t>(via->read_offset) + 1;
        via->read_offset++;
    } else {
        via->read_clk = c;
        via->read_offset = 0;
        rc = c;
    }
    // A due underflow must raise its flag before the register is read. Otherwise a T1CL or T2CL
    // read would clear nothing and the alarm would set the flag afterwards. The port registers do
    // not depend on the timer flags.
    if (r >= VIA_T1CL && r <= VIA_IER)
        via_run_due_underflows(via);

    uint8_t *reg = via->reg_file;
    uint8_t value;
    switch (r) {
    case VIA_PRB:
        via_port_access(via, via_control_b(via), VIA_IM_CB1, VIA_IM_CB2, nullptr);
        value = via_port_b_value(via, rc, true);
        via->last_pb_in = value;
        break;
    case VIA_PRA:
        via_port_access(via, via_control_a(via), VIA_IM_CA1, VIA_IM_CA2, &via->ca2_state);
        value = via->wiring->read_pa(via->unit, via, 1);
        via->last_pa_in = value;
        break;
    case VIA_PRA_NHS:
        value = via->wiring->read_pa(via->unit, via, 0);
        via->last_pa_in = value;
        break;
    case VIA_T1CL:
        // Reading the low byte acknowledges the interrupt; reading the high byte does not.
        via->ifr &= ~VIA_IM_T1;
        via_update_irq(via);
        value = static_cast<uint8_t>(via_t1_at(via, c));
        break;
    case VIA_T1CH: value = static_cast<uint8_t>(via_t1_at(via, c) >> 8); break;
    case VIA_T2CL:
        via->ifr &= ~VIA_IM_T2;
        via_update_irq(via);
        value = static_cast<uint8_t>(via->t2_zero_clk - c - 2);
        break;
    case VIA_T2CH: value = static_cast<uint8_t>((via->t2_zero_clk - c - 2) >> 8); break;
    // Bit 7 is not stored in ifr but derived here, as the sign that some enabled flag is set.
    case VIA_IFR: value = static_cast<uint8_t>(via->ifr | ((via->ifr & via->ier) ? 0x80 : 0)); break;
    case VIA_IER: value = static_cast<uint8_t>(via->ier | 0x80); break;
    default: value = reg[r]; break;
    }
    via->last_read = value;
    return value;
}

// Reads a register without the side effects of a drive access: the ports clear no flags, run no
// handshake and leave PB7's toggle state alone, and the low counter bytes acknowledge nothing.
// Underflows already due are still carried out.
uint8_t via_peek(via_state *via, uint16_t address)
{
    const int r = address & 15;
    const uint32_t c = via_clock(via);
    via_run_due_underflows(via);
    switch (r) {
    case VIA_PRB: return via_port_b_value(via, c, false);
    case VIA_PRA:
    case VIA_PRA_NHS: return via->wiring->read_pa(via->unit, via, 0);
    case VIA_T1CL: return static_cast<uint8_t>(via_t1_at(via, c));
    case VIA_T2CL: return static_cast<uint8_t>(via->t2_zero_clk - c - 2);
    default: {
        // The remaining registers have no read effect beyond this bookkeeping, so they go through
        // via_read and the fields are put back. A changed last_read would spoil the first write of
        // a read-modify-write instruction.
        uint8_t saved = via->last_read;
        uint32_t read_clk = via->read_clk;
        int offset = via->read_offset;
        uint8_t value = via_read(via, address);
        via->last_read = saved;
        via->read_clk = read_clk;
        via->read_offset = offset;
        return value;
    }
    }
}

void via_signal(via_state *via, int line, int edge)
{
    switch (line) {
    case VIA_SIG_CA1: via_signal_line1(via, via_control_a(via), edge, VIA_IM_CA1, &via->ca2_state); break;
    case VIA_SIG_CA2: via_signal_line2(via, via_control_a(via), edge, VIA_IM_CA2); break;
    case VIA_SIG_CB1: via_signal_line1(via, via_control_b(via), edge, VIA_IM_CB1, &via->cb2_state); break;
    case VIA_SIG_CB2: via_signal_line2(via, via_control_b(via), edge, VIA_IM_CB2); break;
    default: break;
    }
}

// Shifts the stored clocks after the drive clock has been lowered by amount, so amount + c is the
// clock before the change. The masks put each zero clock 0 to 65535 cycles ahead of c: with amount
// 1000000, c = 500 and a zero clock of 1000600, the result is 600.
void via_clk_overflow(via_state *via, uint32_t amount)
{
    const uint32_t c = via_clock(via);
    via->t1_zero_clk = c + ((via->t1_zero_clk - (amount + c)) & 0xffff);
    via->t2_zero_clk = c + ((via->t2_zero_clk - (amount + c)) & 0xffff);
    // 0 means no interrupt is pending and must stay 0, so the subtraction is skipped.
    if (via->t1_irq_clk)
        via->t1_irq_clk -= amount;
    if (via->t2_irq_clk)
        via->t2_irq_clk -= amount;
    // Clamped at 0 because a wrapped, huge value would make via_read take later reads for repeats
    // at the same clock.
    via->read_clk = via->read_clk > amount ? via->read_clk - amount : 0;
}

int via_snapshot_write_module(via_state *via, snapshot *s)
{
    // Due underflows are carried out first so that the saved flags and pending bits agree with the
    // saved counters.
    via_run_due_underflows(via);
    snapshot_module *m = snapshot_module_begin(s, via->module_name, VIA_SNAPSHOT_MAJOR, VIA_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    const uint32_t c = via_clock(via);
    const uint8_t *reg = via->reg_file;
    // Saves the level that PB7's timer output has, folding the toggle and its modifiers into one
    // bit. The order of the fields below must match via_snapshot_get.
    bool pb7 = (via->pb7 ^ via->pb7_at_zero) || via->pb7_oneshot_high;
    snapshot_module_put_byte(m, reg[VIA_PRA]);
    snapshot_module_put_byte(m, reg[VIA_DDRA]);
    snapshot_module_put_byte(m, reg[VIA_PRB]);
    snapshot_module_put_byte(m, reg[VIA_DDRB]);
    snapshot_module_put_word(m, static_cast<uint16_t>(via->t1_latch));
    snapshot_module_put_word(m, via_t1_at(via, c));
    snapshot_module_put_byte(m, reg[VIA_T2CL]);
    snapshot_module_put_word(m, static_cast<uint16_t>(via->t2_zero_clk - c - 2));
    snapshot_module_put_byte(m, static_cast<uint8_t>((via->t1_irq_clk ? 0x80 : 0) | (via->t2_irq_clk ? 0x40 : 0)));
    snapshot_module_put_byte(m, reg[VIA_SR]);
    snapshot_module_put_byte(m, reg[VIA_ACR]);
    snapshot_module_put_byte(m, reg[VIA_PCR]);
    snapshot_module_put_byte(m, static_cast<uint8_t>(via->ifr));
    snapshot_module_put_byte(m, static_cast<uint8_t>(via->ier));
    snapshot_module_put_byte(m, pb7 ? 0x80 : 0);
    snapshot_module_put_byte(m, 0);
    snapshot_module_put_byte(m, static_cast<uint8_t>((via->ca2_state ? 0x80 : 0) | (via->cb2_state ? 0x40 : 0)));
    snapshot_module_put_byte(m, via->last_pa_in);
    snapshot_module_put_byte(m, via->last_pb_in);
    snapshot_module_end(m);
    return 0;
}

int via_snapshot_get(const via_state *via, snapshot *s, via_snapshot_state *state)
{
    uint8_t major, minor;
    snapshot_module *m = snapshot_module_find(s, via->module_name, &major, &minor);
    if (!m) {
        log_err(via->log, "Could not find snapshot module %s", via->module_name);
        return -1;
    }
    // A different major version is refused, while any minor version is accepted.
    if (major != VIA_SNAPSHOT_MAJOR) {
        log_err(via->log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, VIA_SNAPSHOT_MAJOR,
                VIA_SNAPSHOT_MINOR);
        snapshot_module_end(m);
        return -1;
    }
    via_snapshot_state f;
    uint8_t unused;
    // Errors are gathered so that the module is closed on this path too; *state is written only
    // after every field has been read.
    int fail = 0;
    fail |= snapshot_module_get_byte(m, &f.pra);
    fail |= snapshot_module_get_byte(m, &f.ddra);
    fail |= snapshot_module_get_byte(m, &f.prb);
    fail |= snapshot_module_get_byte(m, &f.ddrb);
    fail |= snapshot_module_get_word(m, &f.t1_latch);
    fail |= snapshot_module_get_word(m, &f.t1_counter);
    fail |= snapshot_module_get_byte(m, &f.t2_latch_low);
    fail |= snapshot_module_get_word(m, &f.t2_counter);
    fail |= snapshot_module_get_byte(m, &f.timer_irqs);
    fail |= snapshot_module_get_byte(m, &f.sr);
    fail |= snapshot_module_get_byte(m, &f.acr);
    fail |= snapshot_module_get_byte(m, &f.pcr);
    fail |= snapshot_module_get_byte(m, &f.ifr);
    fail |= snapshot_module_get_byte(m, &f.ier);
    fail |= snapshot_module_get_byte(m, &f.pb7);
    fail |= snapshot_module_get_byte(m, &unused);
    fail |= snapshot_module_get_byte(m, &f.control_lines);
    fail |= snapshot_module_get_byte(m, &f.last_pa_in);
    fail |= snapshot_module_get_byte(m, &f.last_pb_in);
    if (snapshot_module_end(m) < 0)
        fail = -1;
    if (fail) {
        log_err(via->log, "Snapshot module %s is truncated or damaged.", via->module_name);
        return -1;
    }
    *state = f;
    return 0;
}

// Rebuilds the chip from checked data relative to the current drive clock, so the clock must be
// set beforehand and via_init must have made the alarms. Old interrupts are cancelled before the
// new ones are set.
void via_snapshot_apply(via_state *via, const via_snapshot_state *state)
{
    const via_snapshot_state &f = *state;
    const uint32_t c = via_clock(via);
    alarm_cancel(via->t1_alarm);
    alarm_cancel(via->t2_alarm);
    via->t1_irq_clk = via->t2_irq_clk = 0;

    uint8_t *reg = via->reg_file;
    reg[VIA_PRA] = f.pra;
    reg[VIA_DDRA] = f.ddra;
    reg[VIA_PRB] = f.prb;
    reg[VIA_DDRB] = f.ddrb;
    reg[VIA_PRA_NHS] = reg[VIA_PRA];
    via->wiring->restore_ports(via->unit, via);

    via->t1_latch = f.t1_latch;
    reg[VIA_T1LL] = static_cast<uint8_t>(f.t1_latch);
    reg[VIA_T1LH] = static_cast<uint8_t>(f.t1_latch >> 8);
    // Inverts the counter formula of via_t1_at: at c = 1000 a saved counter of 50 gives zero clock
    // 1051, which reads as 50 again.
    via->t1_zero_clk = via->t1_irq_clk = c + f.t1_counter + 1;
    // The low latch byte is enough, because a T2CH store supplies the high byte and recomputes
    // t2_latch before using it.
    reg[VIA_T2CL] = f.t2_latch_low;
    via->t2_zero_clk = c + f.t2_counter + 2;
    via->t2_irq_clk = c + f.t2_counter + 1;

    // The interrupt clocks above were set provisionally; a timer with nothing pending goes back to
    // 0 and gets no alarm.
    if (f.timer_irqs & 0x80)
        alarm_set(via->t1_alarm, via->t1_irq_clk);
    else
        via->t1_irq_clk = 0;
    if (f.timer_irqs & 0x40)
        alarm_set(via->t2_alarm, via->t2_irq_clk);
    else
        via->t2_irq_clk = 0;

    reg[VIA_SR] = f.sr;
    reg[VIA_ACR] = f.acr;
    reg[VIA_PCR] = f.pcr;
    via->ifr = f.ifr & 0x7f;
    via->ier = f.ier & 0x7f;
    // The interrupt level is not in the snapshot; it follows from the restored flags and enables.
    interrupt_reload_irq(&via->unit->int_status, via->irq_source, (via->ifr & via->ier & 0x7f) ? 1 : 0);

    via->pb7 = f.pb7 ? 1 : 0;
    // The saved level already includes these modifiers, so leaving them set would apply them
    // twice.
    via->pb7_at_zero = via->pb7_oneshot_high = 0;
    via->ca2_state = (f.control_lines & 0x80) ? 1 : 0;
    via->cb2_state = (f.control_lines & 0x40) ? 1 : 0;
    // Called once PCR and the CA2/CB2 states are in place, so the wiring can read them.
    if (via->wiring->restore_pcr)
        via->wiring->restore_pcr(via->unit, via);

    via->last_pa_in = f.last_pa_in;
    via->last_pb_in = f.last_pb_in;
}

// A failed read returns before anything is applied, so the chip keeps its state.
int via_snapshot_read_module(via_state *via, snapshot *s)
{
    via_snapshot_state state;
    if (via_snapshot_get(via, s, &state) < 0)
        return -1;
    via_snapshot_apply(via, &state);
    return 0;
}
