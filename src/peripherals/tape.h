/* Tape images and the Kernal tape traps.
 *
 * SEAM: the attach and detach calls start-up and the machine make. */
#ifndef MERO_PERIPHERALS_TAPE_H
#define MERO_PERIPHERALS_TAPE_H

int tape_attach_image(const char *file_name);
int tape_detach_image(void);

#endif
