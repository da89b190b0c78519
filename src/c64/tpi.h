/* The 6525 TPI of the IEEE-488 cartridge.
 *
 * SEAM: the calls the machine makes, and the register access the cartridge
 * port passes on from I/O 2 (register = address AND 7). */
#ifndef MERO_C64_TPI_H
#define MERO_C64_TPI_H

#include <cstdint>

void tpi_open_log(void);
void tpi_reset(void);
int tpi_read(int reg);
void tpi_store(int reg, uint8_t value);

#endif
