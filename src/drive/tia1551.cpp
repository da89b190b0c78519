/* SEAM: the 1551's TIA and processor-port glue are not built yet. */
#include "drive/tia1551.h"

#include "drive/drive.h"

void tia1551_init(drive_unit *) {}
void tia1551_reset(drive_unit *) {}
uint8_t tia1551_read(drive_unit *, uint16_t address) { return static_cast<uint8_t>(address >> 8); }
void tia1551_store(drive_unit *, uint16_t, uint8_t) {}

void glue1551_init(drive_unit *) {}
void glue1551_reset(drive_unit *) {}
uint8_t glue1551_read_zero_page(drive_unit *unit, uint16_t address) { return unit->ram[address & 0xff]; }
void glue1551_store_zero_page(drive_unit *unit, uint16_t address, uint8_t value) { unit->ram[address & 0xff] = value; }
