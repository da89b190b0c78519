/* The job-level floppy controller of the IEEE-488 drives.
 *
 * SEAM: not built yet.  Its side of attach and detach answers -1 (it takes
 * no image); the drive CPU's set-up and reset and the drive snapshot call in
 * here with the shape they keep. */
#ifndef MERO_DRIVE_FDC_H
#define MERO_DRIVE_FDC_H

#include <cstdint>

struct disk_image;
struct snapshot;

int fdc_attach_image(disk_image *image, unsigned int unit);
int fdc_detach_image(disk_image *image, unsigned int unit);

/* unit 0 or 1; buffers: the drive RAM from offset 256 on; rom: the DOS ROM
 * image from drive address $C000 on. */
void fdc_init(int unit, uint8_t *buffers, uint8_t *rom);
void fdc_reset(int unit, int drive_type);
int fdc_snapshot_write_module(snapshot *s, int unit);
int fdc_snapshot_read_module(snapshot *s, int unit);

#endif
