/* The 1551: its triport interface (TIA) at $4000-$7EFF and the glue of the
 * 6510T's processor port at $00/$01, which carries the disk controller.
 *
 * SEAM: not built yet.  The memory map installs these page functions, the
 * drive CPU calls init and reset; the TIA reads as unmapped memory and the
 * processor port as plain zero page. */
#ifndef MERO_DRIVE_TIA1551_H
#define MERO_DRIVE_TIA1551_H

#include <cstdint>

struct drive_unit;

void tia1551_init(drive_unit *unit);
void tia1551_reset(drive_unit *unit);
uint8_t tia1551_read(drive_unit *unit, uint16_t address);
void tia1551_store(drive_unit *unit, uint16_t address, uint8_t value);

void glue1551_init(drive_unit *unit);
void glue1551_reset(drive_unit *unit);
/* Page 0 of a 1551: $00 and $01 are the processor port. */
uint8_t glue1551_read_zero_page(drive_unit *unit, uint16_t address);
void glue1551_store_zero_page(drive_unit *unit, uint16_t address, uint8_t value);

#endif
