/* SEAM: no IEEE-488 bus yet; the registers read back what was stored. */
#include "c64/tpi.h"

static uint8_t tpi_regs[8];

void tpi_open_log(void) {}
void tpi_reset(void)
{
    for (uint8_t &r : tpi_regs)
        r = 0;
}
int tpi_read(int reg) { return tpi_regs[reg & 7]; }
void tpi_store(int reg, uint8_t value) { tpi_regs[reg & 7] = value; }
