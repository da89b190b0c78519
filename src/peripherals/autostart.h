/* Autostart of disk images, tape images, snapshots and program files.
 *
 * SEAM: the calls start-up and the machine make; nothing is recognised yet. */
#ifndef MERO_PERIPHERALS_AUTOSTART_H
#define MERO_PERIPHERALS_AUTOSTART_H

#include <cstdint>

int autostart_setup(uint32_t start_delay, int handle_true_drive, uint16_t blink_address, uint16_t line_pointer,
                    uint16_t column, uint16_t line_length);
int autostart_recognize(const char *image_name, const char *program_name, int index, int mode);
/* SEAM: the autostart calls of the menus.  name: the program (PETSCII) or
 * null; number: the n-th file of the directory (0: the first).  0, or -1
 * when the autostart cannot begin; unit 1 is the tape, 8 the disk. */
int autostart_disk(const char *file_name, const char *program_name, unsigned int number, int load_only);
int autostart_tape(const char *file_name, const char *program_name, unsigned int number, int load_only);
int autostart_device(int unit);
void autostart_step(void);
void autostart_reset(void);

#endif
