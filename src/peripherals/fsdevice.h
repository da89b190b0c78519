/* The file-system drive: a host directory served as a CBM disk unit (8-11).
 *
 * Files of the unit's directory are loaded and saved through the serial
 * traps, "$" lists the directory as a BASIC program, and channel 15 takes
 * the commands cd, md, rd, S:, R: and M-R.  With P00 conversion on, P00 files
 * appear under their CBM names and new files are saved as P00 files.
 *
 * Every name and path given to the unit stays inside the unit's directory:
 * '/', '..', absolute paths and symbolic links that lead out of it are
 * refused with status 62 (FILE NOT FOUND).  Each unit has its own current
 * directory (cd never changes the process's), its own channels and its own
 * status. */
#ifndef MERO_PERIPHERALS_FSDEVICE_H
#define MERO_PERIPHERALS_FSDEVICE_H

#include <cstdint>
#include <cstdio>

struct vdrive;

/* "FSDevice8Dir" .. "FSDevice11Dir", "FSDevice8ConvertP00" ..,
 * "FSDevice8SaveP00" .., "FSDevice8HideCBMFiles" ... */
int fsdevice_add_resources(void);
/* "-fs8" .. "-fs11". */
int fsdevice_add_options(void);

/* Registers the unit as a file-system drive; 0, or 1 when that fails. */
int fsdevice_attach(unsigned int unit, const char *name);
/* Replaces the unit's directory setting (null: empty text). */
void fsdevice_set_host_dir(const char *directory, unsigned int unit);

/* Device functions of the serial layer. */
int fsdevice_open(vdrive *vdrive, const char *name, int length, unsigned int secondary);
int fsdevice_close(vdrive *vdrive, unsigned int secondary);
int fsdevice_read(vdrive *vdrive, uint8_t *byte, unsigned int secondary);
int fsdevice_write(vdrive *vdrive, uint8_t byte, unsigned int secondary);
void fsdevice_flush(vdrive *vdrive, unsigned int secondary);

/* P00 helpers of the drive.  Paths are host paths below the unit's
 * directory; path buffers hold at least FSDEVICE_PATH_MAX bytes. */
constexpr int FSDEVICE_PATH_MAX = 1024;
/* When the host name (a name inside the current directory, replaced in
 * place; buffer of at least 17 bytes) is a P00 file with a valid header:
 * the CBM name from the header, and the channel's file type from the
 * extension. */
void fsdevice_p00_translate_name(vdrive *vdrive, char *name, unsigned int secondary);
/* The P00 file whose header name matches the CBM pattern, opened for
 * reading after its header, with its path; or null. */
FILE *fsdevice_p00_search(vdrive *vdrive, const char *name, int length, char *path);
/* Creates a P00 file for the CBM name; path receives its path.  0 or 1. */
int fsdevice_p00_create(vdrive *vdrive, const char *name, int length, char *path, unsigned int secondary);
/* Replaces path by the first host file (not a P00 file) matching the
 * pattern; path is left alone when none matches. */
void fsdevice_find_wildcard(vdrive *vdrive, const char *pattern, char *path, unsigned int secondary);

#endif
