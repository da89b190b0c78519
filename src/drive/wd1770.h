/* The WD1770 floppy controller of the 1581 ($6000, four registers repeated
 * every 4 bytes; the 1571's $2000 window reaches the same model).
 *
 * Only the registers are modelled, so that the DOS's housekeeping sees
 * plausible answers: the status with a busy time after each register write,
 * the motor with its spin-up, an index pulse after SEEK, the write-protect
 * sense, and READ ADDRESS handing out one fixed sector address.  A command
 * given while no disk is in the drive is answered "not ready" (status bit 7)
 * and does nothing else.  The sector transfers bypass the controller: the
 * 1581 DOS's job loop is trapped at $C0BE, where wd1770_run_job carries out
 * the pending jobs directly on the attached D81 image.  The LED follows the
 * last job for half a second.  Messages go to the log channel "WD1770". */
#ifndef MERO_DRIVE_WD1770_H
#define MERO_DRIVE_WD1770_H

#include <cstdint>

struct disk_image;
struct drive_unit;

/* Unit number 8 or 9 and a D81 image; 0, or -1. */
int wd1770_attach_image(disk_image *image, unsigned int unit);
int wd1770_detach_image(disk_image *image, unsigned int unit);

void wd1770_init(drive_unit *unit);
void wd1770_reset(drive_unit *unit);
uint8_t wd1770_read(drive_unit *unit, uint16_t address);
void wd1770_store(drive_unit *unit, uint16_t address, uint8_t value);
/* The 1581 DOS's job queue (nine slots: code $0002 + i, track $000B + 2i,
 * sector $000C + 2i, buffer $0300 + 256i): read $80 and write $90 jobs are
 * done on the D81; each code becomes its result (0 done, 2 failed or no
 * disk). */
void wd1770_run_job(drive_unit *unit);
/* Once per frame: the 1581's LED. */
void wd1770_update_led(void);

#endif
