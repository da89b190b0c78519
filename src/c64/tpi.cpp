/* The TPI of the IEEE-488 interface cartridge: see tpi.h. */
#include "c64/tpi.h"

#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/log.h"
#include "core/snapshot.h"
#include "peripherals/parallel.h"

namespace {

// Models a port chip on the IEEE-488 bus as eight register bytes plus what was last driven. Stores
// pass through store_register, which turns ports A and B into bus line calls and port C into
// either the EXROM line or an interrupt latch. Reads mix register bits with live bus levels, and
// reading or writing TPI_AIR also moves interrupt state. tpi_set_int feeds edges into the same
// latch, and a snapshot load drives the bus again from the restored registers. Port A decides the
// direction that port B obeys, so port A is applied first there.
enum { TPI_PA, TPI_PB, TPI_PC, TPI_DDRA, TPI_DDRB, TPI_DDRC, TPI_CR, TPI_AIR };

/* The interface's holder bit on the bus and its release mask. */
constexpr uint8_t CPU = 2;
constexpr uint8_t CPU_OFF = 0xfd;

constexpr uint8_t TPI_SNAPSHOT_MAJOR = 1;
constexpr uint8_t TPI_SNAPSHOT_MINOR = 0;

/* The interrupt-latch steps are logged only with this switch on. */
constexpr bool tpi_debug = false;

uint8_t tpi_regs[8];
// Enabled interrupt bits still to be served; set_latch_bit adds to it and a read of TPI_AIR takes
// from it.
uint8_t tpi_irq_stack;
// Last level of each input line, one bit per line; starting high makes a first change to low count
// as an edge.
uint8_t tpi_irq_previous = 0xff;
// Effective outputs, with undriven pins as 1. The port B value is kept even while listening, so a
// switch to output mode can put it on the bus.
uint8_t tpi_last_pa = 0xff, tpi_last_pb = 0xff, tpi_last_pc = 0xff;
// Only zero or nonzero matters: 1, 0x10, 0x40 and 0x80 are all stored here as "high".
uint8_t tpi_ca, tpi_cb;
int tpi_device_mode = 1;
// Tested for nonzero only: reset stores 1, drive_port_a stores 0 or 2.
uint8_t tpi_output_mode = 1;
uint8_t tpi_last_read;
log_channel tpi_log = LOG_NONE;

// In interrupt mode the port C byte is the latch and its direction byte the mask, so both are
// references into tpi_regs.
uint8_t &latch() { return tpi_regs[TPI_PC]; }
uint8_t &mask() { return tpi_regs[TPI_DDRC]; }
bool interrupt_mode() { return tpi_regs[TPI_CR] & 0x01; }
bool priority() { return tpi_regs[TPI_CR] & 0x02; }

// Five lines exist, so the search starts at 0x10; 0x0a gives 0x08, and no bits give 0.
uint8_t highest_bit(uint8_t bits)
{
    for (uint8_t b = 0x10; b; b >>= 1) {
        if (bits & b)
            return b;
    }
    return 0;
}

// Latches an interrupt even when masked, but only an enabled one can become active or enter the
// stack.
void set_latch_bit(uint8_t b)
{
    if (tpi_debug)
        log_info(tpi_log, "set_latch_bit(%02x, mask=%02x)", b, mask());
    latch() |= b;
    if (!(mask() & b))
        return;
    if (priority()) {
        // With priority, b becomes active only above every other latched bit: 0x10 beats a latched
        // 0x04, while 0x04 arriving under a latched 0x10 just waits in the stack.
        if (b > (latch() & ~b))
            tpi_regs[TPI_AIR] = b;
    } else if (tpi_regs[TPI_AIR] == 0) {
        tpi_regs[TPI_AIR] = b;
    }
    tpi_irq_stack |= b;
}

/* The port A lines; atn: how the ATN output is put on the bus. */
void drive_port_a(uint8_t pa, void (*atn)(int level))
{
    tpi_device_mode = pa & 0x01;
    tpi_output_mode = static_cast<uint8_t>(pa & 0x02);
    // Uses the mode set just above: listening releases the data lines with 0xff so that others can
    // drive them.
    cpu_set_bus(tpi_output_mode ? tpi_last_pb : 0xff);
    if (tpi_output_mode) {
        clr_ndac(CPU_OFF);
        clr_nrfd(CPU_OFF);
        (pa & 0x10) ? clr_dav(CPU_OFF) : set_dav(CPU);
        (pa & 0x20) ? clr_eoi(CPU_OFF) : set_eoi(CPU);
    } else {
        (pa & 0x80) ? clr_nrfd(CPU_OFF) : set_nrfd(CPU);
        (pa & 0x40) ? clr_ndac(CPU_OFF) : set_ndac(CPU);
        clr_dav(CPU_OFF);
        clr_eoi(CPU_OFF);
    }
    // As a device the interface lets ATN go; otherwise a 0 in bit 3 gives level 1, which pulls the
    // line.
    atn(tpi_device_mode ? 0 : !(pa & 0x08));
}

// Stands in for parallel_cpu_put_atn when drive_port_a runs from a snapshot load.
void restore_atn(int level)
{
    if (level)
        parallel_restore_atn_low(CPU);
    else
        parallel_restore_atn_high(CPU_OFF);
}

void drive_port_b(void)
{
    // Pins set as inputs count as 1, which releases the line: direction 0xf0 with data 0x5a gives
    // 0x5f.
    const uint8_t pb = static_cast<uint8_t>(~tpi_regs[TPI_DDRB] | tpi_regs[TPI_PB]);
    cpu_set_bus(tpi_output_mode ? pb : 0xff);
    tpi_last_pb = pb;
    if (!(tpi_regs[TPI_CR] & 0x80))
        tpi_cb = (tpi_regs[TPI_CR] & 0xc0) == 0x40;
}

void store_register(int reg, uint8_t value)
{
    // Must be read before the store below, which overwrites the same byte when reg is TPI_PC.
    const uint8_t old_latch = latch();
    // A store to TPI_AIR is a command to restore the previous interrupt; its value is not kept.
    if (reg != TPI_AIR)
        tpi_regs[reg] = value;
    switch (reg) {
    case TPI_PA:
    case TPI_DDRA: {
        const uint8_t pa = static_cast<uint8_t>(~tpi_regs[TPI_DDRA] | tpi_regs[TPI_PA]);
        // The bus is touched only when the effective value changes, so rewriting the same port or
        // direction bits has no effect on it.
        if (pa != tpi_last_pa) {
            drive_port_a(pa, parallel_cpu_put_atn);
            tpi_last_pa = pa;
        }
        break;
    }
    case TPI_PB:
    case TPI_DDRB: drive_port_b(); break;
    case TPI_PC:
    case TPI_DDRC:
        if (interrupt_mode()) {
            if (reg == TPI_PC) {
                /* A 0 bit acknowledges its interrupt. */
                latch() = static_cast<uint8_t>(old_latch & value);
            } else {
                // A new mask may enable interrupts latched earlier. Going from the highest bit
                // down lets 0x10 become active before 0x04 when both wait and nothing is active.
                for (uint8_t b = 0x10; b; b >>= 1) {
                    if (latch() & mask() & b)
                        set_latch_bit(b);
                }
            }
        } else {
            const uint8_t pc = static_cast<uint8_t>(~tpi_regs[TPI_DDRC] | tpi_regs[TPI_PC]);
            mem_set_exrom((pc & 0x08) ? 0 : 1);
            tpi_last_pc = pc;
        }
        break;
    case TPI_CR:
        if (tpi_debug)
            log_info(tpi_log, "write %02x to CREG", value);
        // Bit 5 set makes the line follow bit 4; bit 5 clear with bit 4 set raises it; both clear
        // leave it alone. Bits 7 and 6 do the same for tpi_cb.
        if (value & 0x20)
            tpi_ca = value & 0x10;
        else if (value & 0x10)
            tpi_ca = 1;
        if (value & 0x80)
            tpi_cb = value & 0x40;
        else if (value & 0x40)
            tpi_cb = 1;
        break;
    case TPI_AIR:
        if (tpi_debug)
            log_info(tpi_log, "pop_irq_state(latches=%02x, stack=%02x, active=%02x)", latch(), tpi_irq_stack,
                     tpi_regs[TPI_AIR]);
        // Ends the service of one interrupt: the highest one left in the stack becomes active
        // again. Without priority, or with an empty stack, nothing changes.
        if (priority() && tpi_irq_stack)
            tpi_regs[TPI_AIR] = highest_bit(tpi_irq_stack);
        break;
    default: break;
    }
}

uint8_t read_register(int reg)
{
    switch (reg) {
    case TPI_PA: {
        // The drives must reach the current clock first, or the lines sampled below would be out
        // of date.
        parallel_drives_catch_up(maincpu_clock);
        uint8_t in = 0xff;
        // A talker sees the listeners' handshake, a listener sees DAV and EOI. A pulled line reads
        // 0: NRFD and NDAC both pulled give 0x3f.
        if (tpi_output_mode) {
            if (parallel_nrfd)
                in = 0x7f;
            if (parallel_ndac)
                in &= static_cast<uint8_t>(~0x40);
        } else {
            if (parallel_dav)
                in = 0xef;
            if (parallel_eoi)
                in &= static_cast<uint8_t>(~0x20);
        }
        if (tpi_device_mode && parallel_atn)
            in &= static_cast<uint8_t>(~0x08);
        // Input pins show the bus, output pins the stored register bit.
        const uint8_t value = static_cast<uint8_t>((in & ~tpi_regs[TPI_DDRA]) | (tpi_regs[TPI_PA] & tpi_regs[TPI_DDRA]));
        if (!(tpi_regs[TPI_CR] & 0x20))
            tpi_ca = (tpi_regs[TPI_CR] & 0x30) == 0x10;
        return value;
    }
    case TPI_PB: {
        parallel_drives_catch_up(maincpu_clock);
        const uint8_t in = tpi_output_mode ? 0xff : parallel_bus;
        return static_cast<uint8_t>((in & ~tpi_regs[TPI_DDRB]) | (tpi_regs[TPI_PB] & tpi_regs[TPI_DDRB]));
    }
    case TPI_PC:
        // Bits 0-4 are the latch, bit 5 tells that an interrupt is active and bits 6-7 read 1;
        // latch 0x04 while active reads 0xe4.
        if (interrupt_mode())
            return static_cast<uint8_t>((latch() & 0x1f) | 0xc0 | (tpi_regs[TPI_AIR] ? 0x20 : 0));
        return static_cast<uint8_t>(~tpi_regs[TPI_DDRC] | tpi_regs[TPI_PC]);
    case TPI_AIR: {
        if (tpi_debug)
            log_info(tpi_log, "push_irq_state(latches=%02x, act=%02x, stack=%02x mask=%02x).", latch(),
                     tpi_regs[TPI_AIR], tpi_irq_stack, mask());
        const uint8_t value = tpi_regs[TPI_AIR];
        // Reading acknowledges: the active bit leaves both latch and stack, so the read cannot be
        // repeated for the same answer.
        latch() &= static_cast<uint8_t>(~value);
        tpi_irq_stack &= static_cast<uint8_t>(~value);
        tpi_regs[TPI_AIR] = 0;
        // Without priority, all waiting bits become active together: active 0x04 with stack 0x0c
        // returns 0x04 and leaves 0x08 active. With priority, TPI_AIR stays 0 until a store or a
        // new interrupt.
        if (!priority()) {
            tpi_regs[TPI_AIR] = tpi_irq_stack;
            tpi_irq_stack = 0;
        }
        return value;
    }
    default: return tpi_regs[reg];
    }
}

} // namespace

void tpi_setup(void)
{
    if (tpi_log == LOG_NONE)
        tpi_log = log_channel_open("TPI");
}

void tpi_reset(void)
{
    for (uint8_t &r : tpi_regs)
        r = 0;
    tpi_irq_stack = 0;
    tpi_ca = tpi_cb = 0;
    tpi_irq_previous = 0xff;
    // Matches cleared direction registers, where every pin counts as 1, and the released lines
    // below.
    tpi_last_pa = tpi_last_pb = tpi_last_pc = 0xff;
    parallel_cpu_put_atn(0);
    clr_ndac(CPU_OFF);
    clr_nrfd(CPU_OFF);
    clr_dav(CPU_OFF);
    clr_eoi(CPU_OFF);
    cpu_set_bus(0xff);
    tpi_device_mode = 1;
    tpi_output_mode = 1;
}

void tpi_store(uint16_t reg, uint8_t value)
{
    reg &= 7;
    if (maincpu_rmw_pending) {
        /* A read-modify-write instruction first writes back what it read. */
        maincpu_rmw_pending = 0;
        // The write-back belongs to the cycle before the final store, so the clock is stepped back
        // around it.
        maincpu_clock--;
        store_register(reg, tpi_last_read);
        maincpu_clock++;
    }
    store_register(reg, value);
}

uint8_t tpi_read(uint16_t reg)
{
    // Kept for the write-back in tpi_store.
    tpi_last_read = read_register(reg & 7);
    return tpi_last_read;
}

void tpi_set_int(int line, int level)
{
    if (line < 0 || line > 4)
        return;
    const uint8_t bit = static_cast<uint8_t>(1 << line);
    const uint8_t now = level ? bit : 0;
    // Only a change of level counts; repeating the same level latches nothing.
    if ((tpi_irq_previous & bit) == now)
        return;
    tpi_irq_previous = static_cast<uint8_t>((tpi_irq_previous & ~bit) | now);
    bool latches;
    if (line == 3)
        latches = (tpi_regs[TPI_CR] & 0x04) ? level != 0 : level == 0;
    else if (line == 4)
        latches = (tpi_regs[TPI_CR] & 0x08) ? level != 0 : level == 0;
    else
        latches = level == 0;
    if (!latches)
        return;
    set_latch_bit(bit);
    if (line == 3 && (tpi_regs[TPI_CR] & 0x30) == 0)
        tpi_ca = 1;
    if (line == 4 && (tpi_regs[TPI_CR] & 0xc0) == 0)
        tpi_cb = 1;
}

int tpi_snapshot_write(snapshot *s)
{
    snapshot_module *m = snapshot_module_begin(s, "TPI", TPI_SNAPSHOT_MAJOR, TPI_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    int fail = snapshot_module_put_bytes(m, tpi_regs, 8);
    fail |= snapshot_module_put_byte(m, tpi_irq_stack);
    fail |= snapshot_module_put_byte(m, static_cast<uint8_t>((tpi_ca ? 0x80 : 0) | (tpi_cb ? 0x40 : 0)));
    // The module is ended even after a failed put, and either failure gives -1.
    if (snapshot_module_end(m) < 0 || fail)
        return -1;
    return 0;
}

int tpi_snapshot_read(snapshot *s)
{
    uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_module_find(s, "TPI", &major, &minor);
    if (!m)
        return -1;
    // Read into locals first, so a short module or another major version leaves the registers
    // untouched.
    uint8_t regs[8], stack, lines;
    if (major != TPI_SNAPSHOT_MAJOR || snapshot_module_get_bytes(m, regs, 8) < 0
        || snapshot_module_get_byte(m, &stack) < 0 || snapshot_module_get_byte(m, &lines) < 0) {
        snapshot_module_end(m);
        return -1;
    }
    for (int i = 0; i < 8; i++)
        tpi_regs[i] = regs[i];
    tpi_irq_stack = stack;
    tpi_ca = lines & 0x80;
    tpi_cb = lines & 0x40;
    const uint8_t pa = static_cast<uint8_t>(~tpi_regs[TPI_DDRA] | tpi_regs[TPI_PA]);
    // Sets the output mode that drive_port_b needs; the data lines get their restored value only
    // in that second call.
    drive_port_a(pa, restore_atn);
    tpi_last_pa = pa;
    drive_port_b();
    if (!interrupt_mode())
        tpi_last_pc = static_cast<uint8_t>(~tpi_regs[TPI_DDRC] | tpi_regs[TPI_PC]);
    return snapshot_module_end(m) < 0 ? -1 : 0;
}
