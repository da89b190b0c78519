/* SEAM: the floppy controller of the IEEE-488 drives is not built yet. */
#include "drive/fdc.h"

int fdc_attach_image(disk_image *, unsigned int)
{
    return -1;
}

int fdc_detach_image(disk_image *, unsigned int)
{
    return -1;
}

void fdc_init(int, uint8_t *, uint8_t *) {}
void fdc_reset(int, int) {}
int fdc_snapshot_write_module(snapshot *, int) { return -1; }
int fdc_snapshot_read_module(snapshot *, int) { return -1; }
