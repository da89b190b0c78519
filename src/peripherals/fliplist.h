/* Fliplists of units 8 and 9.
 *
 * SEAM: the load call start-up makes. */
#ifndef MERO_PERIPHERALS_FLIPLIST_H
#define MERO_PERIPHERALS_FLIPLIST_H

int fliplist_load(int unit, const char *file_name, int autoattach);

#endif
