/* The WD1770 floppy controller of the 1581.
 *
 * SEAM: its side of attach and detach.  No true drive is built, so the
 * controller takes no image: both answer -1. */
#ifndef MERO_DRIVE_WD1770_H
#define MERO_DRIVE_WD1770_H

struct disk_image;

int wd1770_attach_image(disk_image *image, unsigned int unit);
int wd1770_detach_image(disk_image *image, unsigned int unit);

#endif
