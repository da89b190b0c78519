/* SEAM: no virtual devices yet; the trap handlers do nothing. */
#include "peripherals/serial.h"

int serial_setup(const kernal_trap *, uint16_t) { return 0; }
void serial_reset(void) {}

void serial_listen_trap(void) {}
void serial_send_byte_trap(void) {}
void serial_receive_byte_trap(void) {}
void serial_ready_trap(void) {}
