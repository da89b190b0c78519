/* The main CPU: the 6510 instruction set of cpu6502.h on the C64's memory
 * map, and the loop around it. */
#include "c64/maincpu.h"

#include "c64/keyboard.h"
#include "c64/machine.h"
#include "c64/mem.h"
#include "c64/traps.h"
#include "core/log.h"
#include "core/misc.h"
#include "core/snapshot.h"
#include "monitor/monitor.h"

uint32_t maincpu_clock;
uint32_t maincpu_pc;
uint32_t maincpu_opcode_info;
int32_t maincpu_rmw_pending;
interrupt_state maincpu_interrupt_state;
alarm_queue *maincpu_alarm_queue;
overflow_guard maincpu_overflow_guard;
uint8_t *maincpu_bank_base;
int32_t maincpu_bank_limit = -1;
cpu_registers maincpu_regs;

/* BRK 3, JSR 2, PHP and PHA 1, every store 1, every read-modify-write
 * instruction on memory 2, everything else 0. */
int maincpu_opcode_write_cycles[256] = {
    /*        0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F */
    /* 0x */ 3, 0, 0, 2, 0, 0, 2, 2, 1, 0, 0, 0, 0, 0, 2, 2,
    /* 1x */ 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 2, 0, 0, 2, 2,
    /* 2x */ 2, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 2, 2,
    /* 3x */ 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 2, 0, 0, 2, 2,
    /* 4x */ 0, 0, 0, 2, 0, 0, 2, 2, 1, 0, 0, 0, 0, 0, 2, 2,
    /* 5x */ 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 2, 0, 0, 2, 2,
    /* 6x */ 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 2, 2,
    /* 7x */ 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 2, 0, 0, 2, 2,
    /* 8x */ 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1,
    /* 9x */ 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1,
    /* Ax */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* Bx */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /* Cx */ 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 2, 2,
    /* Dx */ 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 2, 0, 0, 2, 2,
    /* Ex */ 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 2, 2,
    /* Fx */ 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 2, 0, 0, 2, 2,
};

static cpu_registers maincpu_brk(cpu_registers r);
static cpu_registers maincpu_jam(cpu_registers r);

/* ------------------------------------------------------------------------ */
/* The bus of the main CPU */

struct maincpu_bus {
    static CPU6502_INLINE uint32_t &clock() { return maincpu_clock; }
    static CPU6502_INLINE int read(uint32_t address)
    {
        return mem_current_read_table[address >> 8](static_cast<uint16_t>(address));
    }
    static CPU6502_INLINE void store(uint32_t address, uint8_t value)
    {
        mem_current_store_table[address >> 8](static_cast<uint16_t>(address), value);
    }
    static CPU6502_INLINE void store_zero_page(uint8_t address, uint8_t value) { mem_store_zero_page(address, value); }
    static CPU6502_INLINE uint8_t *zero_page() { return mem_ram; }
    static CPU6502_INLINE uint8_t *stack_page() { return mem_ram + 0x100; }
    static CPU6502_INLINE uint8_t *bank_base() { return maincpu_bank_base; }
    static CPU6502_INLINE int32_t bank_limit() { return maincpu_bank_limit; }
    static CPU6502_INLINE void set_pc(uint32_t pc) { maincpu_pc = pc; }
    static CPU6502_INLINE void window(uint32_t pc)
    {
        uint32_t page = pc >> 8;
        uint8_t *base = mem_current_base_table[page];
        maincpu_bank_base = base ? base - (pc & 0xFF00) : nullptr;
        maincpu_bank_limit = mem_current_limit_table[page];
        mem_window_pc = pc;
    }
    static CPU6502_INLINE uint32_t &opcode_info() { return maincpu_opcode_info; }
    static CPU6502_INLINE void set_rmw(int32_t value) { maincpu_rmw_pending = value; }
    static CPU6502_INLINE void brk(cpu_registers &r) { r = maincpu_brk(r); }
    static CPU6502_INLINE void jam(cpu_registers &r) { r = maincpu_jam(r); }
    static CPU6502_INLINE void overflow_sync(cpu_registers &) {}
    static CPU6502_INLINE void overflow_cleared() {}
};

using maincpu_core = cpu6502<maincpu_bus>;

/* ------------------------------------------------------------------------ */
/* Export, import, reset */

/* Takes the registers from maincpu_regs and puts the fetch window on the
 * (possibly new) PC. */
static cpu_registers maincpu_import(void)
{
    cpu_registers r = maincpu_regs;
    r.pc &= 0xFFFF;
    maincpu_pc = r.pc;
    maincpu_bus::window(r.pc);
    return r;
}

static void maincpu_reset_steps(void)
{
    interrupt_clear_reset(&maincpu_interrupt_state);
    bool monitor = (maincpu_interrupt_state.pending & IK_MONITOR) != 0;
    log_info(LOG_PLAIN, "Main CPU: RESET.");
    interrupt_state_init(&maincpu_interrupt_state, MAINCPU_INTERRUPT_SOURCES, &maincpu_opcode_info);
    if (monitor)
        interrupt_raise_monitor(&maincpu_interrupt_state);
    maincpu_clock = 6;
    machine_reset();
}

void maincpu_reset(void) { maincpu_reset_steps(); }

/* The registers other than PC keep their values. */
static void maincpu_reset_sequence(cpu_registers &r)
{
    maincpu_reset_steps();
    maincpu_core::load_vector(r, 0xFFFC);
}

/* ------------------------------------------------------------------------ */
/* Out-of-line parts of instructions */

__attribute__((noinline)) static cpu_registers maincpu_brk(cpu_registers r)
{
    maincpu_clock += 7;
    maincpu_regs = r;
    if (mem_kernal_trap_allowed(static_cast<uint16_t>(r.pc)) && traps_handle_brk() == 0)
        return maincpu_import();
    maincpu_core::brk_sequence(r);
    return r;
}

__attribute__((noinline)) static cpu_registers maincpu_jam(cpu_registers r)
{
    maincpu_regs = r;
    switch (machine_jam("   Main CPU: JAM at $%04X   ", static_cast<unsigned int>(r.pc & 0xFFFF))) {
    case MACHINE_JAM_RESET:
        maincpu_reset_sequence(r);
        break;
    case MACHINE_JAM_HARD_RESET:
        mem_fill_powerup_pattern();
        maincpu_reset_sequence(r);
        break;
    case MACHINE_JAM_MONITOR:
        mon_caller_space = MON_SPACE_COMPUTER;
        mon_enter(static_cast<uint16_t>(r.pc));
        r = maincpu_import();
        break;
    default:
        /* PC stays on the opcode: the question comes again. */
        maincpu_clock += 1;
        break;
    }
    return r;
}

/* ------------------------------------------------------------------------ */
/* The requests served between two instructions */

/* The cycles a request waits before it is taken at an instruction boundary:
 * one more after a taken branch that stays in its page. */
static uint32_t maincpu_interrupt_delay(uint32_t opcode_info)
{
    return (opcode_info & CPU6502_OPINFO_DELAYS_INTERRUPT) ? 3 : 2;
}

static void maincpu_take_interrupt(cpu_registers &r, int pending)
{
    uint32_t delay = maincpu_interrupt_delay(maincpu_opcode_info);
    uint32_t vector;

    if ((pending & IK_NMI) && maincpu_clock >= maincpu_interrupt_state.nmi_clock + delay) {
        maincpu_interrupt_state.pending &= ~IK_NMI;
        vector = 0xFFFA;
    } else if ((pending & IK_IRQ)
               && (!(r.p & CPU6502_FLAG_I) || (maincpu_opcode_info & CPU6502_OPINFO_DISABLES_IRQ))
               && maincpu_clock >= maincpu_interrupt_state.irq_clock + delay
               && !(maincpu_opcode_info & CPU6502_OPINFO_ENABLES_IRQ)) {
        vector = 0xFFFE;
    } else {
        return;
    }
    if (mon_memspace_traps[MON_SPACE_COMPUTER] & 4)
        mon_count_interrupt();
    maincpu_core::interrupt(r, vector);
}

static void maincpu_monitor_hooks(cpu_registers &r)
{
    mon_caller_space = MON_SPACE_COMPUTER;
    if (mon_fetch_registers_changed(MON_SPACE_COMPUTER))
        r = maincpu_import();
    int traps = mon_memspace_traps[MON_SPACE_COMPUTER];
    if (traps)
        maincpu_regs = r;
    if ((traps & 1)
        && mon_checkpoint_check(MON_SPACE_COMPUTER, static_cast<uint16_t>(r.pc), mon_breakpoints[MON_SPACE_COMPUTER])) {
        mon_enter(static_cast<uint16_t>(r.pc));
        r = maincpu_import();
    }
    traps = mon_memspace_traps[MON_SPACE_COMPUTER];
    if (traps & 4) {
        mon_step_check(static_cast<uint16_t>(r.pc));
        r = maincpu_import();
    }
    traps = mon_memspace_traps[MON_SPACE_COMPUTER];
    if (traps & 2) {
        mon_watch_check(static_cast<uint16_t>(r.pc));
        r = maincpu_import();
    }
}

/* Steps 3 to 8 of a pass, taken when the pending word is not 0.  The
 * registers are exported before every call that may look at them or leave
 * by an exception. */
__attribute__((noinline)) static cpu_registers maincpu_serve_requests(cpu_registers r)
{
    int pending = maincpu_interrupt_state.pending;

    if (pending & (IK_NMI | IK_IRQ))
        maincpu_take_interrupt(r, pending);
    if (pending & IK_TRAP) {
        maincpu_regs = r;
        interrupt_run_trap(&maincpu_interrupt_state, r.pc & 0xFFFF);
        r = maincpu_import();
        /* A trap that requests a reset gets it in this same pass. */
        if (maincpu_interrupt_state.pending & IK_RESET)
            pending |= IK_RESET;
    }
    if (pending & IK_RESET)
        maincpu_reset_sequence(r);
    if (pending & IK_MONITOR)
        maincpu_monitor_hooks(r);
    if (pending & IK_SPARE) {
        maincpu_regs = r;
        interrupt_clear_spare(&maincpu_interrupt_state);
        r = maincpu_import();
    }
    alarm_queue_dispatch(maincpu_alarm_queue, &maincpu_clock);
    return r;
}

/* ------------------------------------------------------------------------ */
/* The loop */

[[noreturn]] static void maincpu_run(void)
{
    cpu_registers r = maincpu_import();

    for (;;) {
        if (keyboard_pending.load(std::memory_order_acquire)) [[unlikely]]
            keyboard_poll();
        alarm_queue_dispatch(maincpu_alarm_queue, &maincpu_clock);
        if (maincpu_interrupt_state.pending) [[unlikely]]
            r = maincpu_serve_requests(r);
        maincpu_core::step(r);
    }
}

void maincpu_loop(void)
{
    maincpu_regs = cpu_registers{};
    mem_register_cpu_bank_pointers(&maincpu_bank_base, &maincpu_bank_limit);
    interrupt_raise_reset(&maincpu_interrupt_state);
    log_info(LOG_PLAIN, "Main CPU: starting at ($FFFC).");
    maincpu_run();
}

void maincpu_resume(void) { maincpu_run(); }

/* ------------------------------------------------------------------------ */
/* Set-up, clock guard, snapshot */

void maincpu_setup(void)
{
    maincpu_alarm_queue = static_cast<alarm_queue *>(xmalloc(sizeof(alarm_queue)));
    alarm_queue_init(maincpu_alarm_queue, "MainCPU");
    overflow_guard_init(&maincpu_overflow_guard, &maincpu_clock, OVERFLOW_GUARD_LIMIT);
    overflow_guard_add_callback(&maincpu_overflow_guard, maincpu_clk_overflow_callback, nullptr);
}

void maincpu_clk_overflow_callback(uint32_t amount, void *)
{
    alarm_queue_shift_clocks(maincpu_alarm_queue, amount, -1);
    interrupt_state_shift_clocks(&maincpu_interrupt_state, amount, -1);
}

static const char maincpu_snapshot_name[] = "MAINCPU";
constexpr uint8_t MAINCPU_SNAPSHOT_MAJOR = 1;
constexpr uint8_t MAINCPU_SNAPSHOT_MINOR = 0;

int maincpu_snapshot_save(snapshot *s)
{
    snapshot_module *m = snapshot_module_begin(s, maincpu_snapshot_name, MAINCPU_SNAPSHOT_MAJOR,
                                               MAINCPU_SNAPSHOT_MINOR);
    if (!m)
        return -1;
    const cpu_registers &r = maincpu_regs;
    if (snapshot_module_put_dword(m, maincpu_clock) < 0 || snapshot_module_put_byte(m, r.a) < 0
        || snapshot_module_put_byte(m, r.x) < 0 || snapshot_module_put_byte(m, r.y) < 0
        || snapshot_module_put_byte(m, r.sp) < 0
        || snapshot_module_put_word(m, static_cast<uint16_t>(r.pc)) < 0
        || snapshot_module_put_byte(m, cpu6502_status(r)) < 0
        || snapshot_module_put_dword(m, maincpu_opcode_info) < 0
        || interrupt_state_write(&maincpu_interrupt_state, m) < 0) {
        snapshot_module_end(m);
        return -1;
    }
    return snapshot_module_end(m);
}

int maincpu_snapshot_get(snapshot *s, maincpu_snapshot_state *state)
{
    uint8_t major, minor;
    snapshot_module *m = snapshot_module_find(s, maincpu_snapshot_name, &major, &minor);
    if (!m)
        return -1;

    maincpu_snapshot_state st;
    int result = 0;
    if (snapshot_module_get_dword(m, &st.clock) < 0 || snapshot_module_get_byte(m, &st.a) < 0
        || snapshot_module_get_byte(m, &st.x) < 0 || snapshot_module_get_byte(m, &st.y) < 0
        || snapshot_module_get_byte(m, &st.sp) < 0 || snapshot_module_get_word(m, &st.pc) < 0
        || snapshot_module_get_byte(m, &st.status) < 0 || snapshot_module_get_dword(m, &st.opcode_info) < 0
        || interrupt_state_get_clocks(m, &st.clocks) < 0) {
        log_err(LOG_PLAIN, "Snapshot module %s is truncated or damaged.", maincpu_snapshot_name);
        result = -1;
    }
    if (snapshot_module_end(m) < 0)
        result = -1;
    if (result == 0)
        *state = st;
    return result;
}

void maincpu_snapshot_apply(const maincpu_snapshot_state *state)
{
    /* No stale double write: the next chip store is a plain one. */
    maincpu_rmw_pending = 0;

    maincpu_clock = state->clock;
    maincpu_opcode_info = state->opcode_info;
    maincpu_regs.a = state->a;
    maincpu_regs.x = state->x;
    maincpu_regs.y = state->y;
    maincpu_regs.sp = state->sp;
    maincpu_regs.pc = state->pc;
    cpu6502_set_status(maincpu_regs, state->status);
    interrupt_state_restore(&maincpu_interrupt_state, &state->clocks);
    /* A snapshot is written at an instruction boundary after the loop has
     * taken what was due there, so an NMI edge younger than the delay had
     * not been taken yet: it is pending again.  A line that went low before
     * that was taken already and comes back from its chip as a level only,
     * without an edge that would take it a second time. */
    if (state->clock < state->clocks.nmi_clock + maincpu_interrupt_delay(state->opcode_info))
        maincpu_interrupt_state.pending |= IK_NMI;
}

int maincpu_snapshot_load(snapshot *s)
{
    maincpu_snapshot_state state;
    if (maincpu_snapshot_get(s, &state) < 0)
        return -1;
    maincpu_snapshot_apply(&state);
    return 0;
}
