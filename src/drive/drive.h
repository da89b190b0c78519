/* True drive emulation of units 8 and 9.
 *
 * SEAM: the unit records and the calls start-up makes. */
#ifndef MERO_DRIVE_DRIVE_H
#define MERO_DRIVE_DRIVE_H

/* The CPU-and-chips context of one unit (index 0 = unit 8, 1 = unit 9). */
struct drive_unit {
    int index;
};

extern drive_unit drive_units[2];

void drive_build_units(void);
int drive_add_resources(void);
int drive_add_options(void);
void drivecpu_setup(drive_unit *unit);

#endif
