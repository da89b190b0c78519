/* Kernal serial traps and the virtual device table.
 *
 * SEAM: the set-up and reset calls the machine makes, and the Kernal trap
 * handlers. */
#ifndef MERO_PERIPHERALS_SERIAL_H
#define MERO_PERIPHERALS_SERIAL_H

#include <cstdint>

struct kernal_trap;

int serial_setup(const kernal_trap *trap_table, uint16_t receive_location);
void serial_reset(void);

/* Kernal trap handlers: they work on the exported CPU registers. */
void serial_listen_trap(void);
void serial_send_byte_trap(void);
void serial_receive_byte_trap(void);
void serial_ready_trap(void);

#endif
