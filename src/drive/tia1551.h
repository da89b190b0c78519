/* The 1551: its triport interface (TIA) at $4000-$7EFF (registers by the low
 * three address bits) and the glue around the 6510T: the processor port at
 * $00/$01, which moves the head, switches the motor and the LED and reads
 * the write-protect sense, and a periodic interrupt (active for 50 of every
 * 100000 drive cycles).
 *
 * The TIA's three ports form the parallel link to the computer (port A the
 * data byte, port C bits 0-1, 3 and 7 the handshake; bit 5 reads the unit,
 * bit 6 SYNC).  Nothing on the computer side drives or reads that link, so
 * the 1551 has no working data path and cannot be chosen as a drive type;
 * its registers and glue are here for completeness. */
#ifndef MERO_DRIVE_TIA1551_H
#define MERO_DRIVE_TIA1551_H

#include <cstdint>

struct drive_unit;

/* The link bytes of one unit. */
struct tia1551_link {
    uint8_t data_out, c_out, handshake_out; /* handshake: bit 7 = PC3, bit 6 = PC7 */
    uint8_t data_in, c_in, handshake_in;
};

void tia1551_init(drive_unit *unit);
void tia1551_reset(drive_unit *unit);
uint8_t tia1551_read(drive_unit *unit, uint16_t address);
void tia1551_store(drive_unit *unit, uint16_t address, uint8_t value);
tia1551_link *tia1551_get_link(int unit);

void glue1551_init(drive_unit *unit);
void glue1551_reset(drive_unit *unit);
/* Page 0 of a 1551: $00 and $01 are the processor port (direction and
 * data, kept in drive RAM), the rest is RAM. */
uint8_t glue1551_read_zero_page(drive_unit *unit, uint16_t address);
void glue1551_store_zero_page(drive_unit *unit, uint16_t address, uint8_t value);

#endif
