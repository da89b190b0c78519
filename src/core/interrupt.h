/* The interrupt lines of one emulated CPU: numbered sources (the chips)
 * raise and release NMI and IRQ requests; the record keeps the clock of each
 * request and the other requests the CPU loop serves between two instructions
 * (reset, a trap function, the monitor).  IRQ is a level, NMI an edge.  It also
 * books bus cycles stolen from the CPU, so that a request made while the CPU
 * is stalled counts from the end of the stall. */
#ifndef MERO_CORE_INTERRUPT_H
#define MERO_CORE_INTERRUPT_H

#include <cstdint>

struct snapshot_module;

constexpr int INTERRUPT_MAX_SOURCES = 256;

/* Flags of interrupt_state.pending. */
enum {
    IK_NONE = 0,
    IK_NMI = 0x01,     /* an NMI edge not yet taken */
    IK_IRQ = 0x02,     /* some source holds IRQ */
    IK_RESET = 0x04,
    IK_TRAP = 0x08,
    IK_MONITOR = 0x10,
    IK_SPARE = 0x20    /* reserved: nothing sets it, the CPU loop clears it */
};

/* Flags of a source's word in interrupt_state.requests. */
enum { INTERRUPT_REQUEST_NMI = 0x01, INTERRUPT_REQUEST_IRQ = 0x02 };

typedef void (*interrupt_trap_function_t)(uint16_t address, void *data);
typedef void (*interrupt_hook_t)(void);

struct interrupt_state {
    int source_count;
    unsigned int requests[INTERRUPT_MAX_SOURCES];
    int irq_count;
    uint32_t irq_clock; /* clock at which a source last started to request IRQ */
    int nmi_count;
    uint32_t nmi_clock; /* clock of the last NMI edge */
    interrupt_trap_function_t trap_function;
    void *trap_data;
    uint32_t *opcode_info; /* the CPU's last-opcode information word */
    uint32_t stolen_count; /* length of the last run of stolen cycles */
    uint32_t stolen_clock; /* clock at which that run ended */
    int pending;           /* IK_* flags */
    interrupt_hook_t nmi_hook;
    interrupt_hook_t reset_hook;
};

/* Clears everything, hooks included (source_count is at most
 * INTERRUPT_MAX_SOURCES). */
void interrupt_state_init(struct interrupt_state *status, int source_count, uint32_t *opcode_info);

void interrupt_raise_reset(struct interrupt_state *status);
void interrupt_clear_reset(struct interrupt_state *status);
void interrupt_raise_trap(struct interrupt_state *status, interrupt_trap_function_t function, void *data);
/* Clears the trap flag, then calls the trap function with address & 0xFFFF. */
void interrupt_run_trap(struct interrupt_state *status, uint32_t address);
void interrupt_raise_monitor(struct interrupt_state *status);
void interrupt_clear_monitor(struct interrupt_state *status);
void interrupt_clear_spare(struct interrupt_state *status);
void interrupt_set_nmi_hook(struct interrupt_state *status, interrupt_hook_t function);
void interrupt_set_reset_hook(struct interrupt_state *status, interrupt_hook_t function);

/* value nonzero raises, zero releases the source's request at the given clock
 * of the owning CPU. */
void interrupt_set_irq(struct interrupt_state *status, int source, int value, uint32_t clock);
void set_nmi(struct interrupt_state *status, int source, int value, uint32_t clock);
/* value & INTERRUPT_REQUEST_NMI through set_nmi, then value & INTERRUPT_REQUEST_IRQ
 * through interrupt_set_irq. */
void interrupt_set_requests(struct interrupt_state *status, int source, int value, uint32_t clock);
/* Restore a source's request after a snapshot was read: no clock stamp, no
 * hook, no message.  A restored NMI request is a line already low, not an
 * edge: it sets no pending NMI (the CPU's snapshot reader restores an edge
 * it had not taken yet). */
void interrupt_reload_irq(struct interrupt_state *status, int source, int value);
void interrupt_reload_nmi(struct interrupt_state *status, int source, int value, uint32_t clock);
/* Books cycles a chip takes from the CPU at the given clock; the caller
 * advances the CPU clock by the same number. */
void interrupt_steal_cycles(struct interrupt_state *status, uint32_t clock, uint32_t cycles);

/* direction > 0 adds, < 0 subtracts (stopping at 0), 0 does nothing. */
void interrupt_state_shift_clocks(struct interrupt_state *status, uint32_t amount, int direction);
/* The four clocks as dwords: irq_clock, nmi_clock, stolen_count, stolen_clock.
 * 0, or -1 when a module operation fails. */
int interrupt_state_write(struct interrupt_state *status, struct snapshot_module *module);
/* The four clocks as a snapshot holds them. */
struct interrupt_state_clocks {
    uint32_t irq_clock, nmi_clock, stolen_count, stolen_clock;
};
/* Reads the four clocks and nothing else; -1 when the module ends first. */
int interrupt_state_get_clocks(struct snapshot_module *module, struct interrupt_state_clocks *clocks);
/* Clears every request and the pending word (also reset, trap and monitor)
 * and takes the clocks. */
void interrupt_state_restore(struct interrupt_state *status, const struct interrupt_state_clocks *clocks);
/* Both of the above; a module that ends before the fourth clock changes
 * nothing. */
int interrupt_state_read(struct interrupt_state *status, struct snapshot_module *module);

#endif
