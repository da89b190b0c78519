/* SEAM: the IEEE-488 bus is not built yet; every line reads released. */
#include "drive/ieeelines.h"

bool ieee_line_atn(void) { return false; }
bool ieee_line_eoi(void) { return false; }
bool ieee_line_dav(void) { return false; }
bool ieee_line_ndac(void) { return false; }
bool ieee_line_nrfd(void) { return false; }
uint8_t ieee_data_bus(void) { return 0xff; }
void ieee_drive_set_line(int, int, int) {}
void ieee_drive_set_data(int, uint8_t) {}
