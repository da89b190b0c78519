/* The 6525 TPI of the IEEE-488 interface cartridge: eight registers at
 * $DF00-$DF07, repeated through I/O 2 (the cartridge passes address AND 7).
 *
 * Port A carries the bus's control lines (bit 0 device mode: the computer
 * leaves ATN alone and reads it in bit 3; bit 1 output mode: it talks,
 * driving DAV, EOI and the data lines, else it listens, driving NRFD and
 * NDAC; bit 3 ATN, 4 DAV, 5 EOI, 6 NDAC, 7 NRFD; a 0 pulls the line), port B
 * the data lines, port C bit 3 the cartridge's EXROM line (1 makes the
 * cartridge ROM visible).  With control register bit 0 set, port C is the
 * 6525's interrupt latch and its direction register the interrupt mask.  The
 * bus is peripherals/parallel.h; the TPI raises no interrupt of the CPU. */
#ifndef MERO_C64_TPI_H
#define MERO_C64_TPI_H

#include <cstdint>

struct snapshot;

/* Opens the log channel "TPI" (machine set-up). */
void tpi_setup(void);
void tpi_reset(void);
void tpi_store(uint16_t reg, uint8_t value);
uint8_t tpi_read(uint16_t reg);
/* Interrupt input line 0-4 changed to level (0 or 1). */
void tpi_set_int(int line, int level);
/* Module "TPI"; 0, or -1. */
int tpi_snapshot_write(snapshot *s);
int tpi_snapshot_read(snapshot *s);

#endif
