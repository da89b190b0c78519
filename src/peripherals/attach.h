/* Attach and detach of disk units 8 to 11.
 *
 * Each unit is at any moment a file-system drive serving a host directory,
 * an empty CBM drive, or a CBM drive serving the disk image attached to it.
 * Units 8 and 9 hand their image to the true drive's mechanism and floppy
 * controllers as well.  Messages go to the log channel "Attach". */
#ifndef MERO_PERIPHERALS_ATTACH_H
#define MERO_PERIPHERALS_ATTACH_H

struct vdrive;

constexpr int ATTACH_FIRST_UNIT = 8;
constexpr int ATTACH_LAST_UNIT = 11;

/* "AttachDevice8Readonly" .. "AttachDevice11Readonly" (0) and
 * "FileSystemDevice8" .. "FileSystemDevice11" (1). */
int attach_add_resources(void);
/* "-attach8ro", "-attach8rw" .. "-attach11ro", "-attach11rw". */
int attach_add_options(void);

/* Allocates the unit records and registers each unit as file-system drive
 * or as empty CBM drive. */
void attach_setup(void);
/* 0, or -1: the image cannot be attached. */
int attach_disk(int unit, const char *file_name);
/* Detaches the unit's image (a negative unit: all four units) and
 * registers the unit again as file-system drive or empty CBM drive. */
void attach_eject_disk(int unit);
/* Detaches and closes every image without registering the units again. */
void attach_shutdown(void);
/* The attached image's file name, or null. */
const char *attach_disk_name(int unit);
/* The unit's vdrive record; null (and "Wrong unit for vdrive") outside
 * 8-11. */
vdrive *attach_get_vdrive(unsigned int unit);

#endif
