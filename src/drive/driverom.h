/* The drives' DOS ROM images.
 *
 * SEAM: what the virtual drive's memory-read command needs of them.  No ROM
 * is loaded until true drive emulation is built, so every peek answers -1. */
#ifndef MERO_DRIVE_DRIVEROM_H
#define MERO_DRIVE_DRIVEROM_H

/* Byte `offset` of the DOS ROM image loaded for a drive type: 1541, 2040 and
 * 1001 are 16384-byte images (offset 0-16383), 1571 and 1581 32768-byte
 * images (offset 0-32767).  -1 when that type's ROM is not loaded or the
 * type has none. */
int driverom_peek(int drive_type, unsigned int offset);

#endif
