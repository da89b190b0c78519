/* SEAM: the monitor is not built yet. */
#include "monitor/monitor.h"

int mon_memspace_traps[5];
