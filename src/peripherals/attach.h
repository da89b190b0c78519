/* Attach and detach of disk units 8 to 11.
 *
 * SEAM: the calls start-up and the machine make; nothing can be attached
 * until the disk layers are built. */
#ifndef MERO_PERIPHERALS_ATTACH_H
#define MERO_PERIPHERALS_ATTACH_H

int attach_add_resources(void);
int attach_add_options(void);
void attach_setup(void);
/* -1: the image cannot be attached. */
int attach_disk(int unit, const char *file_name);
void attach_shutdown(void);

#endif
