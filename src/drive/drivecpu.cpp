/* The drive CPUs: the 6502 instruction set of cpu6502.h on each unit's page
 * tables, the loop that runs a unit up to a main-CPU clock, reset, JAM, the
 * idle traps, the monitor hooks, the clock synchronisation and the snapshot
 * module "DRIVECPU%d". */
#include <cstdio>
#include <cstring>
#include <memory>

#include "c64/machine.h"
#include "c64/maincpu.h"
#include "c64/mem.h"
#include "core/alarm.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/overflow_guard.h"
#include "core/snapshot.h"
#include "drive/drive.h"
#include "drive/fdc.h"
#include "drive/tia1551.h"
#include "drive/wd1770.h"
#include "monitor/monitor.h"

namespace {

/* A drive that fell this far behind after having run this long does not
 * catch up. */
constexpr uint32_t DRIVECPU_BACKLOG_MAIN = 0xffffff;
constexpr uint32_t DRIVECPU_BACKLOG_DRIVE = 0xe42ef;

// A BRK executed at one of the two TRAP addresses is handled by drivecpu_brk instead of the normal
// BRK sequence, and execution goes on at the matching RESUME address.
constexpr uint16_t DRIVECPU_IDLE_TRAP = 0xec9b;
constexpr uint16_t DRIVECPU_IDLE_RESUME = 0xebff;
constexpr uint16_t DRIVECPU_1581_JOB_TRAP = 0xc0be;
constexpr uint16_t DRIVECPU_1581_JOB_RESUME = 0xc197;

// One entry per unit, filled by drivecpu_prepare_unit. It holds pointers into the unit, so the
// monitor sees live registers and clock.
mon_memspace drivecpu_memspaces[2];

// Both take the registers by value and return the new ones. The run loop's copy changes only
// through that return value.
cpu_registers drivecpu_brk(drive_unit *unit, cpu_registers r);
cpu_registers drivecpu_jam(drive_unit *unit, cpu_registers r);

/* The bus of unit N: the template's accesses land on fixed addresses. */
template <int N>
struct drivecpu_bus {
    static CPU6502_INLINE drive_unit &u() { return drive_units[N]; }
    static CPU6502_INLINE uint32_t &clock() { return drive_clk[N]; }
    // The high byte of the address picks the handler, so addresses must stay below 0x10000.
    static CPU6502_INLINE int read(uint32_t address)
    {
        return u().read_func[address >> 8](&u(), static_cast<uint16_t>(address));
    }
    static CPU6502_INLINE void store(uint32_t address, uint8_t value)
    {
        u().store_func[address >> 8](&u(), static_cast<uint16_t>(address), value);
    }
    // Zero-page writes still pass through the handler of page 0, although zero_page() exposes the
    // RAM directly. A drive type whose low memory is not plain RAM can therefore react to them.
    static CPU6502_INLINE void store_zero_page(uint8_t address, uint8_t value)
    {
        u().store_func[0](&u(), address, value);
    }
    static CPU6502_INLINE uint8_t *zero_page() { return u().ram; }
    static CPU6502_INLINE uint8_t *stack_page() { return u().stack_page; }
    static CPU6502_INLINE uint8_t *bank_base() { return u().bank_base; }
    static CPU6502_INLINE int32_t bank_limit() { return u().bank_limit; }
    // Nothing is exported per instruction. unit->regs is brought up to date when a run ends or
    // before code outside the core needs it.
    static CPU6502_INLINE void set_pc(uint32_t) {}
    // Called with a new PC to switch to that page's fetch window. A null base with limit -1 means
    // the page has no window.
    static CPU6502_INLINE void window(uint32_t pc)
    {
        u().bank_base = u().fetch_base[pc >> 8];
        u().bank_limit = u().fetch_limit[pc >> 8];
    }
    static CPU6502_INLINE uint32_t &opcode_info() { return u().last_opcode_info; }
    static CPU6502_INLINE void set_rmw(int32_t value) { u().rmw_flag = value; }
    static CPU6502_INLINE void brk(cpu_registers &r) { r = drivecpu_brk(&u(), r); }
    static CPU6502_INLINE void jam(cpu_registers &r) { r = drivecpu_jam(&u(), r); }
    /* The disk controller's byte-ready signal on the set-overflow input. */
    static CPU6502_INLINE void overflow_sync(cpu_registers &r)
    {
        // The rotation is brought up to the present before byte_ready is read, since otherwise a
        // byte that has just passed would be missed. V is only ever set here, and nothing happens
        // while the disk is not turning.
        drive_state *d = u().drive;
        if (d->rotation_flags == DRIVE_ROTATION_TURNING) {
            drive_advance_rotation(d);
            if (d->byte_ready)
                r.p |= CPU6502_FLAG_V;
        }
    }
    static CPU6502_INLINE void overflow_cleared() { u().drive->byte_ready = 0; }
};

using core0 = cpu6502<drivecpu_bus<0>>;
using core1 = cpu6502<drivecpu_bus<1>>;

// The core type depends on the unit at compile time, so code that has only a unit pointer branches
// on the index here.
void drivecpu_load_vector(drive_unit *unit, cpu_registers &r, uint16_t vector)
{
    if (unit->index == 0)
        core0::load_vector(r, vector);
    else
        core1::load_vector(r, vector);
}

void drivecpu_take_interrupt(drive_unit *unit, cpu_registers &r, uint16_t vector)
{
    if (unit->index == 0)
        core0::interrupt(r, vector);
    else
        core1::interrupt(r, vector);
}

/* The fetch window of the page PC is on; the page tables themselves change
 * only with the memory map (drivecpu_update_fast_fetch). */
void drivecpu_window_on_pc(drive_unit *unit)
{
    uint32_t pc = unit->regs.pc & 0xffff;
    unit->bank_base = unit->fetch_base[pc >> 8];
    unit->bank_limit = unit->fetch_limit[pc >> 8];
}

/* Registers from the exported record, with the fetch window on PC. */
cpu_registers drivecpu_import(drive_unit *unit)
{
    // Used after anything that may have changed unit->regs, such as the monitor, a trap or a disk
    // job. PC is cut to 16 bits because its high byte indexes the page tables, and without the new
    // window the next fetch could use that of the old page.
    unit->regs.pc &= 0xffff;
    drivecpu_window_on_pc(unit);
    return unit->regs;
}

// Every chip of every drive type is reset, whether the unit carries it or not. Each reset function
// has to cope with that, as the CIA ones do by checking the type.
void drivecpu_reset_chips(drive_unit *unit)
{
    via1d_reset(unit);
    via2d_reset(unit);
    cia1571_reset(unit);
    cia1581_reset(unit);
    wd1770_reset(unit);
    riot1_reset(unit);
    riot2_reset(unit);
    fdc_reset(unit->index, unit->drive->type);
    tia1551_reset(unit);
    glue1551_reset(unit);
}

void drivecpu_reset_sequence(drive_unit *unit, cpu_registers &r)
{
    interrupt_clear_reset(&unit->int_status);
    // The monitor request is read before the interrupt state is initialised and raised again after
    // the chips are reset, so monitoring of this unit survives a reset.
    bool monitor = (unit->int_status.pending & IK_MONITOR) != 0;
    log_info(unit->drive->log, "RESET.");
    interrupt_state_init(&unit->int_status, DRIVECPU_INTERRUPT_SOURCES, &unit->last_opcode_info);
    *unit->clk_ptr = 6;
    // The chips are reset after the clock has its new value, and the reset vector is loaded last.
    drivecpu_reset_chips(unit);
    if (monitor)
        interrupt_raise_monitor(&unit->int_status);
    drivecpu_load_vector(unit, r, 0xfffc);
}

// The trap bits are handled in the order checkpoint (1), step (4), watch (2). The registers are
// exported first and imported after each stage, because the monitor may change them and the next
// stage must see the new PC.
void drivecpu_monitor_hooks(drive_unit *unit, cpu_registers &r)
{
    int space = unit->monspace;
    mon_caller_space = space;
    unit->regs = r;
    mon_fetch_registers_changed(space);
    r = drivecpu_import(unit);
    if ((mon_memspace_traps[space] & 1)
        && mon_checkpoint_check(space, static_cast<uint16_t>(r.pc), mon_breakpoints[space])) {
        mon_enter(static_cast<uint16_t>(r.pc));
        r = drivecpu_import(unit);
    }
    if (mon_memspace_traps[space] & 4) {
        mon_step_check(static_cast<uint16_t>(r.pc));
        r = drivecpu_import(unit);
    }
    if (mon_memspace_traps[space] & 2) {
        mon_watch_check(static_cast<uint16_t>(r.pc));
        r = drivecpu_import(unit);
    }
}

/* The requests served between two instructions, taken when the pending
 * word is not 0. */
__attribute__((noinline)) cpu_registers drivecpu_serve_requests(drive_unit *unit, cpu_registers r)
{
    interrupt_state *is = &unit->int_status;
    // The decisions below use this copy, so a request raised while another is being served waits
    // for the next pass. A reset requested by a trap is the one exception.
    int pending = is->pending;
    uint32_t clk = *unit->clk_ptr;
    // The number of cycles a request must have been standing before it is taken. With delay 2 a
    // request from clock 100 is served from clock 102 on; after an opcode that delays interrupts,
    // from 103 on.
    uint32_t delay = (unit->last_opcode_info & CPU6502_OPINFO_DELAYS_INTERRUPT) ? 3 : 2;

    if ((pending & IK_NMI) && clk >= is->nmi_clock + delay) {
        if (mon_memspace_traps[unit->monspace] & 4)
            mon_count_interrupt();
        // The NMI request is used up when it is taken, while the IRQ branch leaves its pending bit
        // alone. NMI comes first, and at most one of the two is taken in a pass.
        is->pending &= ~IK_NMI;
        drivecpu_take_interrupt(unit, r, 0xfffa);
    } else if ((pending & IK_IRQ) && (!(r.p & CPU6502_FLAG_I) || (unit->last_opcode_info & CPU6502_OPINFO_DISABLES_IRQ))
               && clk >= is->irq_clock + delay && !(unit->last_opcode_info & CPU6502_OPINFO_ENABLES_IRQ)) {
        if (mon_memspace_traps[unit->monspace] & 4)
            mon_count_interrupt();
        drivecpu_take_interrupt(unit, r, 0xfffe);
    }
    // The trap may read and replace the registers, so they are exported before and imported after.
    // If it asks for a reset, that is added to the local copy and served in this same pass.
    if (pending & IK_TRAP) {
        unit->regs = r;
        interrupt_run_trap(is, r.pc & 0xffff);
        r = drivecpu_import(unit);
        if (is->pending & IK_RESET)
            pending |= IK_RESET;
    }
    if (pending & IK_RESET)
        drivecpu_reset_sequence(unit, r);
    if (pending & IK_MONITOR)
        drivecpu_monitor_hooks(unit, r);
    if (pending & IK_SPARE) {
        interrupt_clear_spare(is);
        unit->regs = r;
        r = drivecpu_import(unit);
    }
    // The interrupt sequence, a trap or a reset may have moved the clock, so alarms that are due
    // by now run before the next instruction does.
    alarm_queue_dispatch(unit->queue, unit->clk_ptr);
    return r;
}

/* Runs instructions while the drive clock is below stop. */
template <int N>
void drivecpu_run(uint32_t stop)
{
    using core = cpu6502<drivecpu_bus<N>>;
    drive_unit *unit = &drive_units[N];
    uint32_t &clk = drive_clk[N];
    // The loop works on its own copy, so unit->regs is stale until the end of the run, except
    // where a request or hook exports it.
    cpu_registers r = unit->regs;
    while (clk < stop) {
        // Alarms run before the pending word is read, so an interrupt raised by an alarm due now
        // is already seen ahead of this instruction.
        alarm_queue_dispatch(unit->queue, &clk);
        const int pending = unit->int_status.pending;
        /* An IRQ held while I is set has nothing to serve: the DOS spends
         * long stretches so. */
        if (pending && ((pending & ~IK_IRQ) || !(r.p & CPU6502_FLAG_I)
                        || (unit->last_opcode_info & CPU6502_OPINFO_DISABLES_IRQ))) [[unlikely]]
            r = drivecpu_serve_requests(unit, r);
        // The last instruction may end past stop. The caller measures by how much and takes it off
        // the next slice.
        core::step(r);
    }
    unit->regs = r;
}

__attribute__((noinline)) cpu_registers drivecpu_brk(drive_unit *unit, cpu_registers r)
{
    // The 7 cycles are counted before the address is looked at, so the traps cost them too. With
    // idle method 2, a BRK at the idle trap at clock 1000 and the next alarm at 1500, the clock
    // goes to 1007 and then straight to 1500. With another method, or with no later alarm queued,
    // only the 7 cycles pass.
    uint32_t &clk = *unit->clk_ptr;
    clk += 7;
    switch (r.pc) {
    case DRIVECPU_IDLE_TRAP:
        /* The patched idle loop: nothing happens until the next chip
         * event. */
        if (unit->drive->idle_method == 2 && unit->queue->next_index >= 0 && unit->queue->next_clock > clk)
            clk = unit->queue->next_clock;
        r.pc = DRIVECPU_IDLE_RESUME;
        break;
    case DRIVECPU_1581_JOB_TRAP:
        // The job works on unit->regs, so the registers are stored before it and fetched again
        // after it. PC is then overwritten, whatever the job left there.
        unit->regs = r;
        wd1770_run_job(unit);
        r = unit->regs;
        r.pc = DRIVECPU_1581_JOB_RESUME;
        break;
    default:
        // A genuine BRK. The registers are returned directly, because unit->regs was not updated
        // on this path and importing it would bring back old values.
        if (unit->index == 0)
            core0::brk_sequence(r);
        else
            core1::brk_sequence(r);
        return r;
    }
    // Both traps moved PC, so the import places the fetch window on the page of the resume
    // address.
    unit->regs = r;
    return drivecpu_import(unit);
}

const char *drivecpu_model_text(int type)
{
    switch (type) {
    case DRIVE_TYPE_1541: return "  1541";
    case DRIVE_TYPE_1541II: return "1541-II";
    case DRIVE_TYPE_1551: return "  1551";
    case DRIVE_TYPE_1571: return "  1571";
    case DRIVE_TYPE_1581: return "  1581";
    case DRIVE_TYPE_2031: return "  2031";
    case DRIVE_TYPE_1001: return "  1001";
    case DRIVE_TYPE_2040: return "  2040";
    case DRIVE_TYPE_3040: return "  3040";
    case DRIVE_TYPE_4040: return "  4040";
    case DRIVE_TYPE_8050: return "  8050";
    case DRIVE_TYPE_8250: return "  8250";
    default: return "  Drive";
    }
}

__attribute__((noinline)) cpu_registers drivecpu_jam(drive_unit *unit, cpu_registers r)
{
    // Exported so that the monitor shows the jammed CPU's state and every answer that imports
    // starts from it.
    unit->regs = r;
    switch (machine_jam("%s CPU: JAM at $%04X  ", drivecpu_model_text(unit->drive->type),
                        static_cast<unsigned int>(r.pc & 0xffff))) {
    case MACHINE_JAM_HARD_RESET:
        mem_fill_powerup_pattern();
        [[fallthrough]];
    case MACHINE_JAM_RESET:
        // The reset is requested from the main CPU, not from this unit's own interrupt state.
        // Until it arrives the unit goes on from this address and not from the jammed opcode. A
        // hard reset differs only in refilling memory first.
        unit->regs.pc = 0xeaa0;
        interrupt_raise_reset(&maincpu_interrupt_state);
        return drivecpu_import(unit);
    case MACHINE_JAM_MONITOR:
        mon_caller_space = unit->monspace;
        mon_enter(static_cast<uint16_t>(r.pc));
        return drivecpu_import(unit);
    // Counting a cycle lets the run loop still reach its stop when the jam is left standing.
    default:
        /* PC stays on the opcode: the question comes again. */
        *unit->clk_ptr += 1;
        return r;
    }
}

// Moving last_main_clk up to the present drops the time the unit owes without touching the drive
// clock. Both limits must be exceeded, so a drive whose own clock is still low catches up in full.
void drivecpu_backlog_test(drive_unit *unit)
{
    if (maincpu_clock - unit->last_main_clk > DRIVECPU_BACKLOG_MAIN && *unit->clk_ptr > DRIVECPU_BACKLOG_DRIVE) {
        log_info(unit->drive->log, "Skipping cycles.");
        unit->last_main_clk = maincpu_clock;
    }
}

} // namespace

/* ------------------------------------------------------------------------ */
/* Set-up */

void drivecpu_prepare_unit(drive_unit *unit)
{
    // Must run before drivecpu_setup, which initialises the queue and guard allocated here.
    // unit->clk_ptr has to be set already, since the monitor interface copies it.
    unit->queue = static_cast<alarm_queue *>(xcalloc(1, sizeof(alarm_queue)));
    unit->clk_guard = static_cast<overflow_guard *>(xcalloc(1, sizeof(overflow_guard)));
    unit->rmw_flag = 0;
    unit->bank_base = nullptr;
    unit->bank_limit = -1;
    unit->stack_page = unit->ram + 0x100;
    // No page has a fetch window until drivecpu_update_fast_fetch has filled the tables.
    for (int page = 0; page < 256; page++) {
        unit->fetch_base[page] = nullptr;
        unit->fetch_limit[page] = -1;
    }
    snprintf(unit->snapshot_name, sizeof unit->snapshot_name, "DRIVECPU%d", unit->index & 1);
    // Named by device number: unit 0 becomes "DRIVE#8" and unit 1 "DRIVE#9".
    snprintf(unit->alarm_queue_name, sizeof unit->alarm_queue_name, "DRIVE#%d", (unit->index & 1) + 8);
    mon_memspace *m = &drivecpu_memspaces[unit->index];
    *m = mon_memspace{};
    m->registers = &unit->regs;
    m->reserved = nullptr;
    m->int_status = &unit->int_status;
    m->clk = unit->clk_ptr;
    m->current_bank = 0;
    m->bank_list = nullptr;
    m->bank_from_name = nullptr;
    drive_map_fill_monitor_interface(unit, m);
    unit->monitor_interface = m;
    // This number indexes the monitor's trap and breakpoint tables, so each unit needs its own.
    unit->monspace = unit->index == 0 ? 2 : 3;
    interrupt_state_init(&unit->int_status, DRIVECPU_INTERRUPT_SOURCES, &unit->last_opcode_info);
}

void drivecpu_setup(drive_unit *unit)
{
    // The guard and the queue come before the chips, because chip set-up registers overflow
    // callbacks and uses the queue, as the CIA code shows. set_up is raised last, since
    // drivecpu_execute runs nothing while it is 0.
    overflow_guard_init(unit->clk_guard, unit->clk_ptr, OVERFLOW_GUARD_LIMIT);
    alarm_queue_init(unit->queue, unit->alarm_queue_name);
    via1d_init(unit);
    via2d_init(unit);
    cia1571_init(unit);
    cia1581_init(unit);
    wd1770_init(unit);
    riot1_init(unit);
    riot2_init(unit);
    fdc_init(unit->index, unit->ram + 0x100, unit->drive->rom + 0x4000);
    tia1551_init(unit);
    glue1551_init(unit);
    unit->set_up = 1;
}

// The memory map is built first, because the reset vector will be read through it.
void drivecpu_init_type(drive_unit *unit, int type)
{
    drive_map_build(unit, type);
    drivecpu_reset(unit);
}

// Only requests the reset. The chips are reset and the vector is loaded by drivecpu_reset_sequence
// when the unit next runs.
void drivecpu_reset(drive_unit *unit)
{
    *unit->clk_ptr = 0;
    /* The disk's reference clock follows the drive clock back to 0. */
    unit->drive->rotation_clk = 0;
    unit->overshoot = 0;
    // The unit owes no time after a reset: it counts from the present main clock.
    unit->last_main_clk = maincpu_clock;
    bool monitor = (unit->int_status.pending & IK_MONITOR) != 0;
    interrupt_state_init(&unit->int_status, DRIVECPU_INTERRUPT_SOURCES, &unit->last_opcode_info);
    if (monitor)
        interrupt_raise_monitor(&unit->int_status);
    interrupt_raise_reset(&unit->int_status);
}

// Forgets both the time owed and the cycles run ahead, while the drive clock and the fraction in
// sync_frac stay as they are.
void drivecpu_resync(drive_unit *unit)
{
    unit->last_main_clk = maincpu_clock;
    unit->overshoot = 0;
}

void drivecpu_on_enable(drive_unit *unit) { drivecpu_backlog_test(unit); }
void drivecpu_on_disable(drive_unit *) {}

// factor is the number of drive cycles per main cycle in 16.16 fixed point. With 0x18000, which is
// 1.5, n = 3 gives 0x48000: 4 whole cycles and a fraction of 0x8000. The loop includes
// DRIVECPU_SYNC_STEPS itself, so the tables need one entry more than that, and the 64-bit product
// keeps large factors from overflowing.
void drivecpu_fill_sync_tables(drive_unit *unit, uint32_t factor)
{
    for (uint32_t n = 0; n <= DRIVECPU_SYNC_STEPS; n++) {
        uint64_t product = static_cast<uint64_t>(n) * factor;
        unit->clk_conv[n] = static_cast<uint32_t>(product >> 16);
        unit->clk_frac[n] = static_cast<uint32_t>(product & 0xffff);
    }
}

/* Recomputes every page's fetch window for the unit's type and expansions,
 * then the window of the current PC. */
void drivecpu_update_fast_fetch(drive_unit *unit)
{
    drive_state *d = unit->drive;
    const bool ieee_low = drive_type_has_riots(d->type);
    const bool expandable = d->type == DRIVE_TYPE_1541 || d->type == DRIVE_TYPE_1541II;
    const bool none = d->type == DRIVE_TYPE_NONE;
    for (int page = 0; page < 256; page++) {
        uint8_t *base = nullptr;
        int32_t limit = -1;
        uint32_t address = static_cast<uint32_t>(page) << 8;
        if (ieee_low || none) {
            /* Their low memory is not plain RAM. */
        } else if (address < 0x2000) {
            base = unit->ram;
            // Each limit lies three bytes before the end of its memory, which leaves room for the
            // longest 6502 instruction: 0x07fd to 0x07ff. Addresses from 0x0800 to 0x1fff share
            // this limit but lie above it, so the window does not cover them.
            limit = 0x07fd;
        } else if (address >= d->rom_start) {
            /* The window ends where a RAM expansion above it begins. */
            int k = (address - 0x2000) / 0x2000;
            // k counts 8 KB blocks from 0x2000: page 0x80 gives 3 and page 0xc0 gives 5, which is
            // past the five expansion slots. A page inside an active expansion gets no window.
            bool expanded = expandable && k < 5 && d->ram_expansion_enabled[k] && d->ram_expansion[k];
            if (!expanded) {
                /* The CPU adds the address back; the window's base lies
                 * before the image, so it is formed without pointer
                 * arithmetic. */
                base = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(d->rom) - 0x8000);
                // The default covers everything up to the top of memory. The loop finds the first
                // active expansion above this page: for page 0x80 with slot 4 active, the limit is
                // 0x2000 + 0x8000 - 3 = 0x9ffd.
                limit = 0xfffd;
                for (int e = k + 1; e < 5 && expandable; e++) {
                    if (d->ram_expansion_enabled[e] && d->ram_expansion[e]) {
                        limit = 0x2000 + 0x2000 * e - 3;
                        break;
                    }
                }
            }
        }
        unit->fetch_base[page] = base;
        unit->fetch_limit[page] = limit;
    }
    // The current window may come from the old tables, so it is looked up again at once.
    drivecpu_window_on_pc(unit);
}

/* ------------------------------------------------------------------------ */
/* Running */

void drivecpu_execute(drive_unit *unit, uint32_t main_clock)
{
    // Before set-up the time is merely noted as passed, so the unit does not try to catch up on it
    // later.
    if (!unit->set_up) {
        unit->last_main_clk = main_clock;
        return;
    }
    drivecpu_backlog_test(unit);
    // A main clock at or before the last one leaves nothing to run, instead of wrapping round to a
    // huge count.
    uint32_t remaining = main_clock > unit->last_main_clk ? main_clock - unit->last_main_clk : 0;
    uint32_t &clk = *unit->clk_ptr;
    while (remaining) {
        // The conversion tables reach only up to DRIVECPU_SYNC_STEPS, so longer spans are run in
        // slices.
        uint32_t n = remaining > DRIVECPU_SYNC_STEPS ? DRIVECPU_SYNC_STEPS : remaining;
        remaining -= n;
        // Cycles already run too far are taken off. With clk 1000, 4 converted cycles and an
        // overshoot of 2, stop is 1002. If the overshoot is the larger, say 3 against 1, stop is
        // 998: nothing runs and an overshoot of 2 is carried on.
        uint32_t stop = clk + unit->clk_conv[n] - unit->overshoot;
        // Fractions add up across slices and calls, so no time is lost to rounding. With a
        // fraction of 0x8000 every second slice gets one extra cycle.
        unit->sync_frac += unit->clk_frac[n];
        if (unit->sync_frac > 0xffff) {
            unit->sync_frac -= 0x10000;
            stop++;
        }
        if (unit->index == 0)
            drivecpu_run<0>(stop);
        else
            drivecpu_run<1>(stop);
        unit->overshoot = clk - stop;
    }
    unit->last_main_clk = main_clock;
}

// Called with the main clock already lowered by amount, so maincpu_clock + amount is its value
// from before. The result is what the unit's own clock guard reports, or 0 if the unit is not set
// up.
uint32_t drivecpu_prevent_clk_overflow(drive_unit *unit, uint32_t amount)
{
    if (amount) {
        if (!unit->drive->enable) {
            // A disabled drive does not run, so it simply takes over the present clock.
            unit->last_main_clk = maincpu_clock;
        } else {
            if (unit->last_main_clk < amount) {
                // Subtracting amount from a smaller last_main_clk would wrap. The enabled drives
                // are therefore first run up to the old clock: with amount 1000, last_main_clk 800
                // and a main clock now at 50, the unit runs to 1050 and ends at 50.
                for (int i = 0; i < 2; i++) {
                    if (drive[i].enable)
                        drivecpu_execute(&drive_units[i], maincpu_clock + amount);
                }
            }
            unit->last_main_clk -= amount;
        }
    }
    return unit->set_up ? overflow_guard_check(unit->clk_guard) : 0;
}

/* ------------------------------------------------------------------------ */
/* Snapshot "DRIVECPU%d" */

namespace {

constexpr uint8_t DRIVECPU_SNAPSHOT_MAJOR = 0;
constexpr uint8_t DRIVECPU_SNAPSHOT_MINOR = 0;

// Decides how many bytes of RAM the module holds, so saving and loading must use the same drive
// type.
int drivecpu_ram_size(int type)
{
    if (type == DRIVE_TYPE_1581)
        return 0x2000;
    return drive_type_has_riots(type) ? 0x1100 : 0x800;
}

} // namespace

int drivecpu_snapshot_save(drive_unit *unit, snapshot *s)
{
    snapshot_module *m = snapshot_module_begin(s, unit->snapshot_name, DRIVECPU_SNAPSHOT_MAJOR,
                                               DRIVECPU_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    const cpu_registers &r = unit->regs;
    // The order and widths here are the module's format and must match the reads in
    // drivecpu_snapshot_get. The chain stops at the first failure, and the module is still ended
    // then.
    if (snapshot_module_put_dword(m, *unit->clk_ptr) < 0 || snapshot_module_put_byte(m, r.a) < 0
        || snapshot_module_put_byte(m, r.x) < 0 || snapshot_module_put_byte(m, r.y) < 0
        || snapshot_module_put_byte(m, r.sp) < 0 || snapshot_module_put_word(m, static_cast<uint16_t>(r.pc)) < 0
        || snapshot_module_put_byte(m, cpu6502_status(r)) < 0 || snapshot_module_put_dword(m, unit->last_opcode_info) < 0
        || snapshot_module_put_dword(m, unit->last_main_clk) < 0 || snapshot_module_put_dword(m, unit->sync_frac) < 0
        || snapshot_module_put_dword(m, unit->overshoot) < 0 || interrupt_state_write(&unit->int_status, m) < 0
        || snapshot_module_put_bytes(m, unit->ram, drivecpu_ram_size(unit->drive->type)) < 0) {
        snapshot_module_end(m);
        return -1;
    }
    return snapshot_module_end(m);
}

// Reads into the caller's record and leaves the unit unchanged. type is passed in because the RAM
// size depends on the drive the snapshot describes, which need not be the unit's present one.
// After -1 the record may be partly filled.
int drivecpu_snapshot_get(const drive_unit *unit, snapshot *s, int type, drivecpu_snapshot_state *state)
{
    snapshot_module *m = snapshot_module_find(s, unit->snapshot_name, nullptr, nullptr);
    // A unit without a log channel of its own reports through the plain log.
    const log_channel log = unit->drive->log == LOG_NONE ? LOG_PLAIN : unit->drive->log;
    if (!m) {
        log_err(log, "Could not find snapshot module %s", unit->snapshot_name);
        return -1;
    }
    drivecpu_snapshot_state &f = *state;
    f.ram_size = drivecpu_ram_size(type);
    bool ok = snapshot_module_get_dword(m, &f.clock) == 0 && snapshot_module_get_byte(m, &f.a) == 0
              && snapshot_module_get_byte(m, &f.x) == 0 && snapshot_module_get_byte(m, &f.y) == 0
              && snapshot_module_get_byte(m, &f.sp) == 0 && snapshot_module_get_word(m, &f.pc) == 0
              && snapshot_module_get_byte(m, &f.status) == 0 && snapshot_module_get_dword(m, &f.last_opcode_info) == 0
              && snapshot_module_get_dword(m, &f.last_main_clk) == 0 && snapshot_module_get_dword(m, &f.sync_frac) == 0
              && snapshot_module_get_dword(m, &f.overshoot) == 0 && interrupt_state_get_clocks(m, &f.interrupts) == 0
              && snapshot_module_get_bytes(m, f.ram, f.ram_size) == 0;
    // The module is ended first in this test, so it is closed even when a read has failed.
    if (snapshot_module_end(m) < 0 || !ok) {
        log_err(log, "Snapshot module %s is truncated or damaged.", unit->snapshot_name);
        return -1;
    }
    return 0;
}

// Expects a record that drivecpu_snapshot_get filled successfully. The clock and registers are set
// first, so the chips are reset on the restored clock.
void drivecpu_snapshot_apply(drive_unit *unit, const drivecpu_snapshot_state *state)
{
    const drivecpu_snapshot_state &f = *state;
    *unit->clk_ptr = f.clock;
    unit->rmw_flag = 0;
    unit->last_opcode_info = f.last_opcode_info;
    unit->last_main_clk = f.last_main_clk;
    // drivecpu_execute subtracts 0x10000 at most once per slice, which is enough only while the
    // stored fraction is below that: 0xffff + 0xffff = 0x1fffe still leaves 0xfffe.
    unit->sync_frac = f.sync_frac & 0xffff;
    unit->overshoot = f.overshoot;
    cpu_registers &r = unit->regs;
    r.a = f.a;
    r.x = f.x;
    r.y = f.y;
    r.sp = f.sp;
    r.pc = f.pc;
    cpu6502_set_status(r, f.status);

    log_info(unit->drive->log, "RESET (For undump).");
    interrupt_state_init(&unit->int_status, DRIVECPU_INTERRUPT_SOURCES, &unit->last_opcode_info);
    drivecpu_reset_chips(unit);

    // Restored after the chip resets, since those may change the interrupt lines and would
    // otherwise spoil the saved state.
    interrupt_state_restore(&unit->int_status, &f.interrupts);
    memcpy(unit->ram, f.ram, static_cast<size_t>(f.ram_size));
    // Comes last, because it also places the window of the restored PC.
    drivecpu_update_fast_fetch(unit);
}

int drivecpu_snapshot_load(drive_unit *unit, snapshot *s)
{
    /* The record is as large as the drive's RAM. */
    std::unique_ptr<drivecpu_snapshot_state> state(new drivecpu_snapshot_state);
    // The whole module is read before anything is applied, so a missing or damaged one leaves the
    // unit as it was.
    if (drivecpu_snapshot_get(unit, s, unit->drive->type, state.get()) < 0)
        return -1;
    drivecpu_snapshot_apply(unit, state.get());
    return 0;
}

mon_memspace *drivecpu0_mon_memspace(void) { return &drivecpu_memspaces[0]; }
mon_memspace *drivecpu1_mon_memspace(void) { return &drivecpu_memspaces[1]; }
