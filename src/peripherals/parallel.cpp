/* SEAM: no IEEE-488 virtual devices yet. */
#include "peripherals/parallel.h"

void parallel_set_emulation(int) {}
