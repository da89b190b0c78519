/* The floppy controller of the IEEE-488 drives.
 *
 * SEAM: its side of attach and detach.  No true drive is built, so the
 * controller takes no image: both answer -1. */
#ifndef MERO_DRIVE_FDC_H
#define MERO_DRIVE_FDC_H

struct disk_image;

int fdc_attach_image(disk_image *image, unsigned int unit);
int fdc_detach_image(disk_image *image, unsigned int unit);

#endif
