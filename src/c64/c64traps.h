/* The C64 Kernal's serial-bus and tape traps.  Machine set-up hands the
 * serial table to the serial layer and the tape table to the tape layer,
 * which add and remove the traps as their devices come and go. */
#ifndef MERO_C64_C64TRAPS_H
#define MERO_C64_C64TRAPS_H

#include "c64/traps.h"

/* Both tables end with a record whose name is null. */
extern const kernal_trap c64_serial_traps[];
extern const kernal_trap c64_tape_traps[];

#endif
