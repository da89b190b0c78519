/* SEAM: the WD1770 is not built yet. */
#include "drive/wd1770.h"

int wd1770_attach_image(disk_image *, unsigned int)
{
    return -1;
}

int wd1770_detach_image(disk_image *, unsigned int)
{
    return -1;
}

void wd1770_init(drive_unit *) {}
void wd1770_reset(drive_unit *) {}
uint8_t wd1770_read(drive_unit *, uint16_t address) { return static_cast<uint8_t>(address >> 8); }
void wd1770_store(drive_unit *, uint16_t, uint8_t) {}
void wd1770_run_job(drive_unit *) {}
void wd1770_update_led(void) {}
