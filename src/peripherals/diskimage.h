/* Disk image access.
 *
 * SEAM: the set-up call start-up makes. */
#ifndef MERO_PERIPHERALS_DISKIMAGE_H
#define MERO_PERIPHERALS_DISKIMAGE_H

void disk_image_open_log(void);

#endif
