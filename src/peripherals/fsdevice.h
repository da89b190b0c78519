/* The file-system drive.
 *
 * SEAM: the registration calls start-up makes. */
#ifndef MERO_PERIPHERALS_FSDEVICE_H
#define MERO_PERIPHERALS_FSDEVICE_H

int fsdevice_add_resources(void);
int fsdevice_add_options(void);

#endif
