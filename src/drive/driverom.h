/* The drives' DOS ROM images: loaded along the system-file search path at
 * start-up and whenever a file-name resource changes, copied into a unit's
 * 32 KB image when the unit gets its type, and patched there for the idle
 * traps the drive CPU serves.  Messages go to the log channel "DriveROM". */
#ifndef MERO_DRIVE_DRIVEROM_H
#define MERO_DRIVE_DRIVEROM_H

void driverom_open_log(void);
/* Loads every image; -1 when not one was found. */
int driverom_load_all(void);
int driverom_load_1541(void);
int driverom_load_1541ii(void);
int driverom_load_1551(void);
int driverom_load_1571(void);
int driverom_load_1581(void);
int driverom_load_2031(void);
int driverom_load_2040(void);
int driverom_load_3040(void);
int driverom_load_4040(void);
int driverom_load_1001(void);
/* The loader of the ROM named by a "DosName..." resource parameter. */
int driverom_load_by_index(int rom);
int driverom_check_1541_sum(void);
void driverom_copy_for_type(int unit);
/* 0 when the type's ROM is loaded (every known type before the drive
 * module's set-up), else -1. */
int driverom_check_loaded(int type);
void driverom_patch_traps(int unit);

/* Byte `offset` of the DOS ROM image loaded for a drive type, as the
 * virtual drive's memory-read command sees it: 1541, 2040 and 1001 as
 * 16 KB images (offset 0-16383, the 1541's top 16 KB, the 2040's 8 KB
 * repeated), 1571 and 1581 as 32 KB images.  -1 when that type's ROM is not
 * loaded or the type has none. */
int driverom_peek(int drive_type, unsigned int offset);

/* The ROMs by index, in the order of their resources. */
enum {
    DRIVEROM_1541,
    DRIVEROM_1541II,
    DRIVEROM_1551,
    DRIVEROM_1571,
    DRIVEROM_1581,
    DRIVEROM_2031,
    DRIVEROM_2040,
    DRIVEROM_3040,
    DRIVEROM_4040,
    DRIVEROM_1001,
    DRIVEROM_COUNT
};
/* The file-name strings, owned by the resource setters. */
extern char *driverom_names[DRIVEROM_COUNT];

#endif
