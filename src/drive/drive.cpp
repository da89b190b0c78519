/* SEAM: true drive emulation is not built yet. */
#include "drive/drive.h"

drive_unit drive_units[2];

void drive_build_units(void)
{
    for (int i = 0; i < 2; i++)
        drive_units[i].index = i;
}

int drive_add_resources(void) { return 0; }
int drive_add_options(void) { return 0; }
void drivecpu_setup(drive_unit *) {}
