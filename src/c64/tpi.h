/* The 6525 TPI of the IEEE-488 cartridge.
 *
 * SEAM: the calls the machine makes. */
#ifndef MERO_C64_TPI_H
#define MERO_C64_TPI_H

void tpi_open_log(void);
void tpi_reset(void);

#endif
