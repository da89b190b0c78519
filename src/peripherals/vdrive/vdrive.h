/* The virtual CBM drive.
 *
 * SEAM: the set-up call start-up makes. */
#ifndef MERO_PERIPHERALS_VDRIVE_VDRIVE_H
#define MERO_PERIPHERALS_VDRIVE_VDRIVE_H

void vdrive_setup(void);

#endif
