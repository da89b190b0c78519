/* The main CPU (the 6510 of the C64): its interpreter loop, which drives the
 * whole emulation, its set-up, the "MAINCPU" snapshot module and the
 * clock-overflow callback.
 *
 * The loop runs the due alarms of maincpu_alarm_queue and serves the
 * requests of maincpu_interrupt_state (NMI, IRQ, trap, reset, monitor)
 * before every instruction, then fetches and executes one instruction.  The
 * registers live in the loop; maincpu_regs holds them only while they are
 * exported: inside trap functions, Kernal traps, monitor calls and the JAM
 * question, and after the loop was left by an exception thrown from a trap
 * function. */
#ifndef MERO_C64_MAINCPU_H
#define MERO_C64_MAINCPU_H

#include <cstdint>

#include "c64/cpu6502.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/overflow_guard.h"

struct snapshot;

/* Number of interrupt sources of the main CPU. */
constexpr int MAINCPU_INTERRUPT_SOURCES = 16;

extern uint32_t maincpu_clock;
/* The program counter; during an instruction it holds the address of the
 * next instruction before any store through a page writer. */
extern uint32_t maincpu_pc;
/* Bits 0-7 the opcode being executed (0 during an interrupt sequence), and
 * the CPU6502_OPINFO_* bits of cpu6502.h. */
extern uint32_t maincpu_opcode_info;
/* 1 while the final store of a read-modify-write instruction is made. */
extern int32_t maincpu_rmw_pending;
/* Write cycles of each opcode, for the chips that place stolen cycles. */
extern int maincpu_opcode_write_cycles[256];
extern interrupt_state maincpu_interrupt_state;
extern alarm_queue *maincpu_alarm_queue;
extern overflow_guard maincpu_overflow_guard;
/* The opcode-fetch window: while maincpu_pc < maincpu_bank_limit (signed),
 * maincpu_bank_base + PC addresses the four bytes at PC in host memory.  The
 * memory map rewrites both when the configuration changes. */
extern uint8_t *maincpu_bank_base;
extern int32_t maincpu_bank_limit;
extern cpu_registers maincpu_regs;

/* Creates the alarm queue "MainCPU" and the clock guard; once, before any
 * chip sets up its alarms. */
void maincpu_setup(void);
/* The guard lowered maincpu_clock by amount: moves the alarms and the
 * interrupt clocks back by the same amount. */
void maincpu_clk_overflow_callback(uint32_t amount, void *data);
/* 0 on success, -1 on failure. */
int maincpu_snapshot_save(snapshot *s);
/* A "MAINCPU" module as read from a snapshot, not yet taken over. */
struct maincpu_snapshot_state {
    uint32_t clock;
    uint8_t a, x, y, sp, status;
    uint16_t pc;
    uint32_t opcode_info;
    interrupt_state_clocks clocks;
};
/* Reads the whole module into *state and changes nothing else; -1 when it
 * is missing or ends early. */
int maincpu_snapshot_get(snapshot *s, maincpu_snapshot_state *state);
/* Takes a module read by maincpu_snapshot_get over: clock, registers (in
 * maincpu_regs), opcode information and the interrupt clocks, with every
 * request line cleared for the chips to restore theirs. */
void maincpu_snapshot_apply(const maincpu_snapshot_state *state);
/* Both: a module that cannot be read whole leaves the CPU as it was. */
int maincpu_snapshot_load(snapshot *s);
/* The reset sequence without the vector fetch. */
void maincpu_reset(void);

/* Starts the CPU (registers 0, a reset requested) and runs it; never
 * returns. */
[[noreturn]] void maincpu_loop(void);
/* Runs the CPU on from the registers in maincpu_regs, without the start
 * steps; never returns.  The headless runner leaves the loop by throwing
 * from a trap function and comes back here. */
[[noreturn]] void maincpu_resume(void);

#endif
