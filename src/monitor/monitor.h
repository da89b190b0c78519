/* The machine-language monitor.
 *
 * SEAM: the globals and calls the CPU loops and the memory map use, and the
 * memory-space record a CPU offers; the monitor itself is not built yet, so
 * it never has checks to run and is never entered. */
#ifndef MERO_MONITOR_MONITOR_H
#define MERO_MONITOR_MONITOR_H

#include <cstdint>

struct cpu_registers;
struct interrupt_state;
struct mem_io_region;

/* Memory spaces: 0 default, 1 computer, 2 drive 8, 3 drive 9, 4 none. */
constexpr int MON_SPACE_COUNT = 5;
constexpr int MON_SPACE_COMPUTER = 1;

/* What a CPU offers the monitor, in slot order. */
struct mon_memspace {
    cpu_registers *registers;
    void *reserved;
    interrupt_state *interrupts;
    uint32_t *clock;
    int current_bank;
    const char *const *(*bank_names)(void);
    int (*bank_by_name)(const char *name);
    int (*read)(int bank, uint16_t address);
    int (*peek)(int bank, uint16_t address);
    void (*write)(int bank, uint16_t address, uint8_t value);
    mem_io_region *(*io_regions)(void);
    void (*select_watch_tables)(int on);
    void (*set_bank_base)(void);
};

struct mon_cpu_type {
    int unused;
};

/* Per memory space: bit 0 breakpoints, bit 1 watchpoints, bit 2 stepping. */
extern int mon_memspace_traps[MON_SPACE_COUNT];
extern int mon_caller_space;
/* Checkpoint lists per memory space; null while empty. */
extern void *mon_breakpoints[MON_SPACE_COUNT];
extern void *mon_load_watchpoints[MON_SPACE_COUNT];
extern void *mon_store_watchpoints[MON_SPACE_COUNT];

int mon_fetch_registers_changed(int space);
int mon_checkpoint_check(int space, uint16_t address, void *list);
void mon_enter(uint16_t address);
void mon_step_check(uint16_t address);
void mon_watch_check(uint16_t address);
void mon_count_interrupt(void);
void mon_queue_load_addr(uint16_t address, int space);
void mon_queue_store_addr(uint16_t address, int space);

void mon6502_init(mon_cpu_type *cpu_type);
void mon_init(mon_memspace *computer, mon_memspace *drive8, mon_memspace *drive9, mon_cpu_type **cpu_types);

#endif
