/* SEAM: the monitor is not built yet. */
#include "monitor/monitor.h"

int mon_memspace_traps[MON_SPACE_COUNT];
int mon_caller_space;
void *mon_breakpoints[MON_SPACE_COUNT];
void *mon_load_watchpoints[MON_SPACE_COUNT];
void *mon_store_watchpoints[MON_SPACE_COUNT];

int mon_fetch_registers_changed(int) { return 0; }
int mon_checkpoint_check(int, uint16_t, void *) { return 0; }
void mon_enter(uint16_t) {}
void mon_step_check(uint16_t) {}
void mon_watch_check(uint16_t) {}
void mon_count_interrupt(void) {}
void mon_queue_load_addr(uint16_t, int) {}
void mon_queue_store_addr(uint16_t, int) {}
void mon6502_init(mon_cpu_type *) {}
void mon_init(mon_memspace *, mon_memspace *, mon_memspace *, mon_cpu_type **) {}
