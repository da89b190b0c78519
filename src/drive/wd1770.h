/* The WD1770 floppy controller of the 1571 ($2000) and the 1581 ($6000).
 *
 * SEAM: not built yet.  Its side of attach and detach answers -1 (it takes
 * no image); its registers read as unmapped memory; the drive CPU's 1581
 * job shortcut and the per-frame LED update call in here with the shape
 * they keep. */
#ifndef MERO_DRIVE_WD1770_H
#define MERO_DRIVE_WD1770_H

#include <cstdint>

struct disk_image;
struct drive_unit;

int wd1770_attach_image(disk_image *image, unsigned int unit);
int wd1770_detach_image(disk_image *image, unsigned int unit);

void wd1770_init(drive_unit *unit);
void wd1770_reset(drive_unit *unit);
uint8_t wd1770_read(drive_unit *unit, uint16_t address);
void wd1770_store(drive_unit *unit, uint16_t address, uint8_t value);
/* The 1581 DOS's job queue, served at its patched BRK. */
void wd1770_run_job(drive_unit *unit);
/* Once per frame: the 1581's LED. */
void wd1770_update_led(void);

#endif
