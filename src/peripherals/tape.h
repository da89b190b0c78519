/* Tape images and the Kernal tape traps.
 *
 * SEAM: the calls start-up and the machine make, and the Kernal trap
 * handlers. */
#ifndef MERO_PERIPHERALS_TAPE_H
#define MERO_PERIPHERALS_TAPE_H

#include <cstdint>

struct kernal_trap;

struct tape_kernal_addresses {
    uint16_t buffer_pointer, status, verify_flag, irq_save, irq_value, start, end, keyboard_buffer, key_count;
};

int tape_setup(const tape_kernal_addresses *addresses, const kernal_trap *trap_table);
int tape_attach_image(const char *file_name);
int tape_detach_image(void);
/* SEAM: the attached tape image's file name, or null. */
const char *tape_get_file_name(void);

/* Kernal trap handlers: they work on the exported CPU registers. */
void tape_find_header_trap(void);
void tape_receive_trap(void);

#endif
