/* The machine-language monitor.
 *
 * SEAM: nothing reaches the monitor yet; its interface comes with the CPU
 * loop that calls it. */
#ifndef MERO_MONITOR_MONITOR_H
#define MERO_MONITOR_MONITOR_H

/* Per memory space: bit 0 breakpoints, bit 1 watchpoints, bit 2 stepping. */
extern int mon_memspace_traps[5];

#endif
