/* The IEEE-488 bus as the true drives see it: see ieeelines.h. */
#include "drive/ieeelines.h"

#include <initializer_list>

#include "peripherals/parallel.h"

// Gives the true drives a yes-or-no view of the bus lines and turns their pulls and releases into
// calls on the parallel bus, where a line counts as active while its variable is nonzero.
bool ieee_line_atn(void) { return parallel_atn != 0; }
bool ieee_line_eoi(void) { return parallel_eoi != 0; }
bool ieee_line_dav(void) { return parallel_dav != 0; }
bool ieee_line_ndac(void) { return parallel_ndac != 0; }
bool ieee_line_nrfd(void) { return parallel_nrfd != 0; }
uint8_t ieee_data_bus(void) { return parallel_bus; }

void ieee_drive_set_line(int line, int holder, int pulled)
{
    // Pulling passes the holder's own bit, releasing passes its complement: holder 4 gives 0x04
    // and 0xfb.
    const uint8_t mask = static_cast<uint8_t>(holder);
    const uint8_t off = static_cast<uint8_t>(~holder);
    switch (line) {
    case IEEE_LINE_EOI: pulled ? set_eoi(mask) : clr_eoi(off); break;
    case IEEE_LINE_DAV: pulled ? set_dav(mask) : clr_dav(off); break;
    case IEEE_LINE_NDAC: pulled ? set_ndac(mask) : clr_ndac(off); break;
    case IEEE_LINE_NRFD: pulled ? set_nrfd(mask) : clr_nrfd(off); break;
    default: break;
    }
}

void ieee_drive_set_data(int unit, uint8_t byte)
{
    if (unit == 0)
        drv0_set_bus(byte);
    else
        drv1_set_bus(byte);
}

void ieee_drive_release(int unit)
{
    const int holder = unit == 0 ? 4 : 8;
    // ATN is not in the list, since the drives have no call here that pulls it.
    for (int line : {IEEE_LINE_EOI, IEEE_LINE_DAV, IEEE_LINE_NDAC, IEEE_LINE_NRFD})
        ieee_drive_set_line(line, holder, 0);
    ieee_drive_set_data(unit, 0xff);
}
