/* SEAM: no IEEE-488 cartridge yet. */
#include "c64/tpi.h"

void tpi_open_log(void) {}
void tpi_reset(void) {}
