/* The job-level floppy controller of the IEEE-488 drives (2040, 3040, 4040,
 * 1001, 8050, 8250).
 *
 * Their DOS hands work to a second processor through shared RAM (drive
 * address $1000 on, offsets below): a job code per buffer (3 + i, bit 7
 * pending, bit 0 the drive), a header per buffer ($21 + 8i: disk ID, track,
 * sector) and the data buffers (256 x (i + 1)); the controller replaces the
 * job code by its result.  That processor is not emulated: a per-unit alarm
 * answers the DOS's start-up handshake and then, every 30000 drive cycles,
 * carries out the pending jobs (read, write, verify, seek, bump, execute,
 * format) directly on the attached image.  A dual drive serves two disks:
 * drive 0 is the image attached to unit 8, drive 1 the one on unit 9.
 * Messages go to the log channel "fdc". */
#ifndef MERO_DRIVE_FDC_H
#define MERO_DRIVE_FDC_H

#include <cstdint>

struct disk_image;
struct snapshot;

/* Unit number 8 or 9; 0, or -1 for another unit or an image the drive
 * type cannot take. */
int fdc_attach_image(disk_image *image, unsigned int unit);
int fdc_detach_image(disk_image *image, unsigned int unit);

/* unit 0 or 1; buffers: the drive RAM from offset 256 on; rom: the DOS ROM
 * image from drive address $C000 on. */
void fdc_init(int unit, uint8_t *buffers, uint8_t *rom);
/* A drive reset: the controller starts over for the type (an IEEE-488 type
 * starts the handshake; any other stops it) and keeps the attached disks. */
void fdc_reset(int unit, int drive_type);
/* Module "FDC%i"; 0, or -1. */
int fdc_snapshot_write_module(snapshot *s, int unit);
int fdc_snapshot_read_module(snapshot *s, int unit);
/* The module as it lies in the file: get reads and checks it without
 * touching the controller, apply takes it over at the drive clock. */
struct fdc_snapshot_state {
    uint8_t state, track, sector;
    uint32_t delta; /* drive cycles to the next pass */
};
int fdc_snapshot_get(snapshot *s, int unit, fdc_snapshot_state *state);
void fdc_snapshot_apply(int unit, const fdc_snapshot_state *state);

#endif
